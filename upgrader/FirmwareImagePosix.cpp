// Reading an image file on Linux.
#include "FirmwareImage.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace firmware {

namespace {

// Closes the descriptor it holds when it goes out of scope, so every return from readImageFile
// closes the file; the -1 of a failed open is not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
};

} // namespace

ReadResult readImageFile(const juce::File& file, juce::MemoryBlock& image)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const Descriptor d(::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    // fstat on the opened descriptor checks the very file that will be read, whatever the path
    // names afterwards.
    if (d.fd < 0 || ::fstat(d.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != imageSize)
        return ReadResult::wrongSize;

    return readChecked([&d](char* buffer, size_t size) -> long long {
        for (;;) {
            const ssize_t n = ::read(d.fd, buffer, size);
            // A read cut short by a signal is tried again; any other failure hands readChecked a
            // negative count, which ends its read.
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }, image);
}

} // namespace firmware
