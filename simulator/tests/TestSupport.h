// Firmware images and the host's load road for the simulator's tests.
#pragma once

#include "klsim/DeviceModel.h"
#include "klsim/HostLoad.h"

#include "HIDTransmission.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A whole load without its end of transmission; each data request that
// succeeds sends 29 of its bytes, or all of a shorter last piece.
inline int load(klhid::HIDTransmission& t, const std::vector<std::uint8_t>& image)
{
    int offset = 0;
    return sendImage(t, image.data(), offset, [](LoadRequest request, int size, int sent, int result) {
        if (request != LoadRequest::select && result == klhid::resultOk) {
            EXPECT_EQ(std::min(size, 29), sent);
        }
    });
}

// Passes every call on to a device and keeps the codes of that device's own
// write and read. On Linux a hang-up (EIO) and a reply of the wrong form both
// end a transaction with 5; only these codes tell them apart.
class RecordingDevice : public klhid::HIDDevice {
public:
    explicit RecordingDevice(klhid::HIDDevice& inner) : inner(inner) {}

    int write(const unsigned char* data, int size, unsigned timeoutMs) override
    {
        ++writes;
        return lastWrite = inner.write(data, size, timeoutMs);
    }
    int read(unsigned char* buffer, int size, unsigned timeoutMs) override
    {
        ++reads;
        return lastRead = inner.read(buffer, size, timeoutMs);
    }
    int flushInput() override { return inner.flushInput(); }

    klhid::HIDDevice& inner;
    int writes = 0;
    int reads = 0;
    int lastWrite = -1;
    int lastRead = -1;
};

} // namespace testing
} // namespace klsim
