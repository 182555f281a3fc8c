// Reading an image file on Windows.
#include "FirmwareImage.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace firmware {

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    const HANDLE handle;
};

} // namespace

ReadResult readImageFile(const juce::File& file, juce::MemoryBlock& image)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; pipes and
    // character devices open but are no disk file.
    const FileHandle f(CreateFileW(file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (f.handle == INVALID_HANDLE_VALUE || GetFileType(f.handle) != FILE_TYPE_DISK
        || !GetFileSizeEx(f.handle, &size) || size.QuadPart != imageSize)
        return ReadResult::wrongSize;

    return readChecked([&f](char* buffer, size_t size) -> long long {
        DWORD n = 0;
        return ReadFile(f.handle, buffer, static_cast<DWORD>(size), &n, nullptr) ? static_cast<long long>(n) : -1;
    }, image);
}

} // namespace firmware
