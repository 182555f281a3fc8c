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

    // One byte of room more than an image: a file that grew is told apart.
    image.setSize(0);
    juce::MemoryBlock bytes(static_cast<size_t>(imageSize) + 1);
    auto* data = static_cast<char*>(bytes.getData());
    size_t got = 0;
    while (got < bytes.getSize()) {
        DWORD n = 0;
        if (!ReadFile(f.handle, data + got, static_cast<DWORD>(bytes.getSize() - got), &n, nullptr) || n == 0)
            break;
        got += n;
    }
    if (got != static_cast<size_t>(imageSize))
        return ReadResult::readShort;
    bytes.setSize(got);
    image.swapWith(bytes);
    return ReadResult::loaded;
}

} // namespace firmware
