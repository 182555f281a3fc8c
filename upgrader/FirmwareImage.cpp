#include "FirmwareImage.h"

namespace firmware {

ReadResult readChecked(const std::function<long long(char* buffer, size_t size)>& readSome,
                       juce::MemoryBlock& image)
{
    // One byte of room more than an image: a file that grew is told apart.
    image.setSize(0);
    juce::MemoryBlock bytes(static_cast<size_t>(imageSize) + 1);
    auto* data = static_cast<char*>(bytes.getData());
    size_t got = 0;
    while (got < bytes.getSize()) {
        const long long n = readSome(data + got, bytes.getSize() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != static_cast<size_t>(imageSize))
        return ReadResult::readShort;
    bytes.setSize(got);
    image.swapWith(bytes);
    return ReadResult::loaded;
}

} // namespace firmware
