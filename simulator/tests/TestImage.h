// Firmware images for the simulator's tests.
#pragma once

#include "klsim/DeviceModel.h"

#include <cstdint>
#include <vector>

namespace klsim {
namespace testing {

// A whole image whose bytes depend on seed, with version at the version word.
inline std::vector<std::uint8_t> makeImage(std::uint32_t seed, std::uint16_t version)
{
    std::vector<std::uint8_t> image(imageSize);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    image[versionOffset] = static_cast<std::uint8_t>(version >> 8);
    image[versionOffset + 1] = static_cast<std::uint8_t>(version & 0xFF);
    return image;
}

inline std::uint64_t digestOf(const std::vector<std::uint8_t>& bytes)
{
    return fnv1a64(bytes.data(), bytes.size());
}

} // namespace testing
} // namespace klsim
