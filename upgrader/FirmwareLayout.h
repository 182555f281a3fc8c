// Where things lie in a firmware image, for code with or without JUCE.
#pragma once

namespace firmware {

constexpr int imageSize = 524288;                 // bytes of every image (0x80000)
constexpr int updaterVersionOffset = 0x7A000;     // big-endian word in the image

} // namespace firmware
