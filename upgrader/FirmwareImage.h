// Reading a firmware image from a file; where things lie in the image is in
// FirmwareLayout.h.
#pragma once

#include "FirmwareLayout.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace firmware {

enum class ReadResult {
    loaded,      // image holds the file's imageSize bytes
    wrongSize,   // not a regular file of imageSize bytes, or it cannot be opened; image untouched
    readShort    // the file gave another number of bytes than its size said; image emptied
};

// Opens the file once, without blocking, checks on that handle that it is a
// regular file of imageSize bytes and reads through the same handle at most
// one byte more than that. A file swapped, grown or replaced by a pipe or a
// device meanwhile is never read without limit and never blocks.
ReadResult readImageFile(const juce::File& file, juce::MemoryBlock& image);

// The read after the checks, shared by the platforms: readSome(buffer, size)
// gives the bytes it read, 0 at the end, or a negative count on failure.
ReadResult readChecked(const std::function<long long(char* buffer, size_t size)>& readSome,
                       juce::MemoryBlock& image);

} // namespace firmware
