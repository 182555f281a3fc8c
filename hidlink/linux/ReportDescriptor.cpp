#include "ReportDescriptor.h"

#include <cstdint>
#include <vector>

namespace klhid {
namespace hidraw {

namespace {

enum ItemType { mainItem = 0, globalItem = 1, localItem = 2 };

enum MainTag { tagInput = 8, tagOutput = 9 };
enum GlobalTag { tagReportSize = 7, tagReportId = 8, tagReportCount = 9, tagPush = 10, tagPop = 11 };

// The kernel refuses descriptors beyond these, so hidraw never shows one.
constexpr std::uint32_t maxReportSizeBits = 256;
constexpr std::uint32_t maxReportCount = 12288;
constexpr std::size_t maxPushDepth = 4;
// Lengths are 16-bit values on Windows; one byte of that goes to the report ID.
constexpr std::uint64_t maxReportBytes = 0xFFFF - 1;

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

std::uint32_t unsignedData(const unsigned char* p, unsigned size)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= std::uint32_t(p[i]) << (8 * i);
    return value;
}

int lengthOf(const std::uint64_t (&bits)[256])
{
    std::uint64_t longest = 0;
    for (std::uint64_t b : bits) {
        std::uint64_t bytes = (b + 7) / 8;
        if (bytes > longest)
            longest = bytes;
    }
    return longest == 0 ? 0 : int(longest + 1);
}

} // namespace

ReportLayout parseReportDescriptor(const unsigned char* data, std::size_t size)
{
    ReportLayout layout;
    if (data == nullptr && size != 0)
        return layout;

    // Bits per report ID (0 = the one report of a device without IDs). An item
    // adds at most 256 x 12288 bits and each sum is checked after the addition,
    // so nothing overflows.
    std::uint64_t inputBits[256] = {};
    std::uint64_t outputBits[256] = {};
    Globals globals;
    std::vector<Globals> stack;

    std::size_t pos = 0;
    while (pos < size) {
        unsigned char prefix = data[pos];
        if (prefix == 0xFE) {
            // Long item: size byte, tag byte, then the data. No long item
            // changes report sizes; skip it whole.
            if (size - pos < 3)
                return layout;
            std::size_t dataSize = data[pos + 1];
            if (size - pos - 3 < dataSize)
                return layout;
            pos += 3 + dataSize;
            continue;
        }
        unsigned itemSize = prefix & 3;
        if (itemSize == 3)
            itemSize = 4;
        unsigned type = (prefix >> 2) & 3;
        unsigned tag = prefix >> 4;
        if (size - pos - 1 < itemSize)
            return layout;
        std::uint32_t value = unsignedData(data + pos + 1, itemSize);
        pos += 1 + itemSize;

        if (type == globalItem) {
            switch (tag) {
            case tagReportSize:
                if (value > maxReportSizeBits)
                    return layout;
                globals.reportSize = value;
                break;
            case tagReportCount:
                if (value > maxReportCount)
                    return layout;
                globals.reportCount = value;
                break;
            case tagReportId:
                if (value == 0 || value > 255)
                    return layout;
                globals.reportId = value;
                layout.usesReportIds = true;
                break;
            case tagPush:
                if (stack.size() >= maxPushDepth)
                    return layout;
                stack.push_back(globals);
                break;
            case tagPop:
                if (stack.empty())
                    return layout;
                globals = stack.back();
                stack.pop_back();
                break;
            default:
                break;   // usage page, logical and physical ranges, units
            }
        } else if (type == mainItem && (tag == tagInput || tag == tagOutput)) {
            std::uint64_t& bits = (tag == tagInput ? inputBits : outputBits)[globals.reportId];
            bits += std::uint64_t(globals.reportSize) * globals.reportCount;
            if (bits > maxReportBytes * 8)
                return layout;
        }
        // Local items (usages, designators, strings, delimiters), collections,
        // features and reserved items do not change input or output sizes.
    }

    layout.inputLength = lengthOf(inputBits);
    layout.outputLength = lengthOf(outputBits);
    layout.valid = true;
    return layout;
}

} // namespace hidraw
} // namespace klhid
