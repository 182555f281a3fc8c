// Report lengths from report descriptors, and that no byte string can make the
// parser read past its input.
#include "../ReportDescriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "FakeTree.h"

namespace {

using klhid::hidraw::parseReportDescriptor;
using klhid::hidraw::ReportLayout;
using fake::Bytes;

ReportLayout parse(const Bytes& d)
{
    return parseReportDescriptor(d.data(), d.size());
}

TEST(ReportDescriptor, LengthsAreTheLongestReportPlusTheIdByte)
{
    struct Case {
        const char* name;
        Bytes descriptor;
        bool usesReportIds;
        int input;
        int output;
    };
    const Case cases[] = {
        {"32-byte vendor reports without IDs", fake::vendorDescriptor32(), false, 33, 33},
        {"32-byte reports with ID 1",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x20,
          0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0},
         true, 33, 33},
        {"several reports: the longest counts",
         {0x75, 0x08,
          0x85, 0x01, 0x95, 0x08, 0x81, 0x02,    // input 1: 8 bytes
          0x85, 0x02, 0x95, 0x3F, 0x81, 0x02,    // input 2: 63 bytes
          0x85, 0x03, 0x95, 0x10, 0x91, 0x02,    // output 3: 16 bytes
          0x85, 0x01, 0x95, 0x04, 0x91, 0x02},   // output 1: 4 bytes
         true, 64, 17},
        {"main items of one report add up, bits round up to bytes",
         {0x75, 0x01, 0x95, 0x03, 0x81, 0x02,    // 3 bits
          0x75, 0x05, 0x95, 0x01, 0x81, 0x03,    // 5 bits of padding
          0x75, 0x10, 0x95, 0x01, 0x81, 0x02,    // 16 bits
          0x75, 0x01, 0x95, 0x01, 0x81, 0x02},   // 1 bit
         false, 5, 0},
        {"push and pop restore size and count",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x10, 0x95, 0x08, 0x81, 0x02, 0xB4, 0x91, 0x02},
         false, 17, 3},
        {"long items are skipped whole",
         {0xFE, 0x03, 0x10, 0x81, 0x91, 0x85, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02},
         false, 5, 0},
        {"four-byte item data",
         {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x02, 0x00, 0x00, 0x00, 0x91, 0x02},
         false, 0, 3},
        {"features and local items change nothing",
         {0x75, 0x08, 0x95, 0x40, 0xB1, 0x02, 0x09, 0x01, 0x19, 0x01, 0x29, 0x05, 0x95, 0x02, 0x81, 0x02},
         false, 3, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLayout layout = parse(c.descriptor);
        ASSERT_TRUE(layout.valid);
        EXPECT_EQ(layout.usesReportIds, c.usesReportIds);
        EXPECT_EQ(layout.inputLength, c.input);
        EXPECT_EQ(layout.outputLength, c.output);
    }
}

TEST(ReportDescriptor, DescriptorsTheKernelWouldRefuseAreInvalid)
{
    const Bytes cases[] = {
        {0x75, 0x08, 0x95},                   // item data cut off
        {0x75, 0x08, 0x97, 0x20, 0x00},       // four-byte data cut off
        {0xFE, 0x04, 0x10, 0x01},             // long item cut off
        {0xFE},
        {0x85, 0x00, 0x81, 0x02},             // report ID 0
        {0x86, 0x00, 0x01},                   // report ID 256
        {0xB4},                               // pop without push
        {0xA4, 0xA4, 0xA4, 0xA4, 0xA4},       // pushed too deep
        {0x76, 0x01, 0x01},                   // report size 257 bits
        {0x75, 0x08, 0x96, 0x01, 0x30},       // report count 12289
    };
    for (const Bytes& d : cases) {
        SCOPED_TRACE(testing::PrintToString(d));
        EXPECT_FALSE(parse(d).valid);
    }
}

TEST(ReportDescriptor, ReportsBeyondSixteenBitLengthsAreInvalid)
{
    // 256 bits x 2048 = 65,536 bytes in one report: no 16-bit length holds it.
    Bytes d = {0x76, 0x00, 0x01, 0x96, 0x00, 0x08, 0x81, 0x02};
    EXPECT_FALSE(parse(d).valid);
    // 65,534 bytes fit, with the ID byte 65,535.
    Bytes fits = {0x75, 0x08, 0x96, 0x00, 0x20, 0x81, 0x02,    // 8192 bytes
            0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02,
            0x96, 0xFE, 0x1F, 0x81, 0x02};               // 7 x 8192 + 8190
    ReportLayout layout = parse(fits);
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(layout.inputLength, 65535);
}

// Bytes placed at the very end of a readable page, with an unreadable page
// behind them: a read past the end faults at once.
class FencedBytes {
public:
    FencedBytes()
    {
        page = std::size_t(::sysconf(_SC_PAGESIZE));
        void* p = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap";
            return;
        }
        base = static_cast<unsigned char*>(p);
        ::mprotect(base + page, page, PROT_NONE);
    }
    ~FencedBytes()
    {
        if (base != nullptr)
            ::munmap(base, 2 * page);
    }
    ReportLayout parse(const unsigned char* data, std::size_t size)
    {
        unsigned char* at = base + page - size;
        std::memcpy(at, data, size);
        return parseReportDescriptor(at, size);
    }

private:
    std::size_t page = 0;
    unsigned char* base = nullptr;
};

TEST(ReportDescriptor, AnyBytesAreSafe)
{
    FencedBytes fence;
    std::mt19937 random(2900);

    // Every cut of real descriptors.
    Bytes numbered = {0x06, 0x00, 0xFF, 0x85, 0x02, 0xA4, 0x77, 0x08, 0x00, 0x00, 0x00,
                      0x95, 0x20, 0x81, 0x02, 0xB4, 0xFE, 0x02, 0x00, 0x01, 0x02, 0x91, 0x02};
    for (const Bytes& d : {fake::vendorDescriptor32(), numbered}) {
        for (std::size_t size = 0; size <= d.size(); ++size)
            fence.parse(d.data(), size);
    }

    // Random bytes, and random bytes drawn mostly from the item prefixes that
    // matter, so that long and four-byte items, IDs and push/pop all occur.
    const unsigned char prefixes[] = {0xFE, 0x75, 0x76, 0x77, 0x85, 0x95, 0x97, 0xA4,
                                      0xB4, 0x81, 0x91, 0xB1, 0xC0, 0xA1, 0x03, 0x0B};
    Bytes buffer(512);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::size_t size = random() % buffer.size();
        const bool itemLike = round % 2 == 1;
        for (std::size_t i = 0; i < size; ++i) {
            unsigned value = random();
            buffer[i] = itemLike && value % 3 == 0 ? prefixes[(value >> 8) % sizeof prefixes]
                                                   : static_cast<unsigned char>(value >> 16);
        }
        ReportLayout layout = fence.parse(buffer.data(), size);
        if (layout.valid) {
            ++valid;
            EXPECT_GE(layout.inputLength, 0);
            EXPECT_LE(layout.inputLength, 0xFFFF);
            EXPECT_GE(layout.outputLength, 0);
            EXPECT_LE(layout.outputLength, 0xFFFF);
        }
    }
    EXPECT_GT(valid, 0) << "the generator should reach the parser's accepting paths too";
}

} // namespace
