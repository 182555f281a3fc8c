/*
 * Checks how a reply report is classified and read. The tables expect isAcknowledge,
 * isNegativeAcknowledge, isCapabilityReply and isSettingsReply to depend only on the flag and type
 * fields of byte 1 and on the command in byte 2, whatever byte 0 and the unit bits hold.
 * ReceivedData splits the header into its fields. ReceivedASIOCaps copies bytes 0 to 12 into an
 * ASIOCaps record, reading 16-bit values high byte first.
 */
#include "ReceivedData.h"
#include "ReplyForms.h"

#include <gtest/gtest.h>

#include <array>

using namespace klhid;

namespace {

using Reply = std::array<unsigned char, 32>;

// Builds a zeroed 32-byte reply with only the three header bytes set.
Reply reply(unsigned char byte0, unsigned char byte1, unsigned char byte2)
{
    Reply r{};
    r[0] = byte0;
    r[1] = byte1;
    r[2] = byte2;
    return r;
}

} // namespace

TEST(ReplyForms, OnlyFlagTypeAndCommandDecide)
{
    struct FormCase {
        unsigned char byte0, byte1, byte2;
        bool ack, nak, caps, settings;
    };
    // Acknowledge is flag 1, type 3 with command 0x06, and negative acknowledge is the same fields
    // with command 0x15. A capability reply is flag 0, type 4 with command 0x21, and a settings
    // reply is flag 0, type 0 with command 0x21. For example, 0xFB is unit 15, flag 1, type 3, and
    // 0x24 is unit 2, flag 0, type 4.
    const FormCase cases[] = {
        // Acknowledge, whatever the unit bits and byte 0 hold.
        {0x00, 0xFB, 0x06, true, false, false, false},
        {0x00, 0x0B, 0x06, true, false, false, false},
        {0xA5, 0x5B, 0x06, true, false, false, false},
        {0x00, 0x03, 0x06, false, false, false, false},   // flag 0
        {0x00, 0xFC, 0x06, false, false, false, false},   // type 4
        // Negative acknowledge.
        {0x00, 0xFB, 0x15, false, true, false, false},
        {0xFF, 0x0B, 0x15, false, true, false, false},
        {0x00, 0xF3, 0x15, false, false, false, false},   // flag 0
        // Flag 1, type 3 with any other command is neither.
        {0x00, 0xFB, 0x04, false, false, false, false},
        {0x00, 0xFB, 0x21, false, false, false, false},
        {0x00, 0xFB, 0x00, false, false, false, false},
        // Capability reply.
        {0x00, 0x24, 0x21, false, false, true, false},
        {0x77, 0xF4, 0x21, false, false, true, false},
        {0x00, 0x2C, 0x21, false, false, false, false},   // flag 1
        {0x00, 0x24, 0x22, false, false, false, false},   // command
        // Settings reply: low four bits of byte 1 all 0.
        {0x00, 0x50, 0x21, false, false, false, true},
        {0xFF, 0x00, 0x21, false, false, false, true},
        {0x00, 0x51, 0x21, false, false, false, false},   // type 1
        {0x00, 0x58, 0x21, false, false, false, false},   // flag 1
        {0x00, 0x50, 0x06, false, false, false, false},   // command
    };
    for (const auto& c : cases) {
        // The trace shows the three header bytes in hex, so a failing row can be found in the
        // table.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.byte0) << ' ' << int(c.byte1) << ' ' << int(c.byte2));
        const Reply r = reply(c.byte0, c.byte1, c.byte2);
        EXPECT_EQ(isAcknowledge(r.data()), c.ack);
        EXPECT_EQ(isNegativeAcknowledge(r.data()), c.nak);
        EXPECT_EQ(isCapabilityReply(r.data()), c.caps);
        EXPECT_EQ(isSettingsReply(r.data()), c.settings);
    }
}

TEST(ReceivedData, HeaderGettersReadTheirBits)
{
    // 0xFF sets every bit of byte 1, giving the largest value of each field: unit 15, flag 1, type
    // 7.
    const Reply r = reply(0xC3, 0xFF, 0x9A);
    ReceivedData view(r.data());
    EXPECT_EQ(view.getFirstByte(), 0xC3);
    EXPECT_EQ(view.getUnit(), 15);
    EXPECT_EQ(view.getFlag(), 1);
    EXPECT_EQ(view.getType(), 7);
    EXPECT_EQ(view.getCommand(), 0x9A);

    // 0x24 splits into unit 2 (0x20), flag 0 and type 4.
    const Reply low = reply(0x00, 0x24, 0x21);
    ReceivedData lowView(low.data());
    EXPECT_EQ(lowView.getUnit(), 2);
    EXPECT_EQ(lowView.getFlag(), 0);
    EXPECT_EQ(lowView.getType(), 4);
}

TEST(ReceivedASIOCaps, FillSetsEveryFieldFromItsPosition)
{
    Reply r{};
    // Bytes 3 and 4 form softwareVersion 0x0123, bytes 5 to 9 are single bytes, bytes 10 and 11
    // form word10 0xBEEF, and byte 12 is mode.
    const unsigned char head[] = {0x00, 0x24, 0x21, 0x01, 0x23, 0x05, 0x06, 0x07, 0x08, 0x09, 0xBE, 0xEF, 0x02};
    std::copy(std::begin(head), std::end(head), r.begin());
    // 0xEE marks the bytes past 12, so none of the checked fields may come out as 0xEE.
    for (size_t i = 13; i < r.size(); ++i)
        r[i] = 0xEE;   // not read

    ASIOCaps caps;
    // firstByte is preset to a different value so the check below proves that getCaps overwrites
    // it.
    caps.firstByte = 0x99;
    ReceivedASIOCaps(r.data()).getCaps(caps);
    EXPECT_EQ(caps.firstByte, 0x00);
    EXPECT_EQ(caps.unit, 2);
    EXPECT_EQ(caps.softwareVersion, 0x0123);
    EXPECT_EQ(caps.byte5, 0x05);
    EXPECT_EQ(caps.byte6, 0x06);
    EXPECT_EQ(caps.byte7, 0x07);
    EXPECT_EQ(caps.byte8, 0x08);
    EXPECT_EQ(caps.byte9, 0x09);
    EXPECT_EQ(caps.word10, 0xBEEF);
    EXPECT_EQ(caps.mode, 2);

    // Filling the same record again from unit bits 0xF proves that unit is rewritten on each fill
    // rather than kept.
    r[1] = 0xF4;
    ReceivedASIOCaps(r.data()).getCaps(caps);
    EXPECT_EQ(caps.unit, 15);
}

TEST(ReceivedASIOCaps, WordsAreUnsignedBigEndian)
{
    Reply r = reply(0x00, 0x04, 0x21);
    // 0x80 0x01 must read as 32769, which needs the high byte first and no sign extension; 0xFF
    // 0xFE likewise reads as 0xFFFE.
    r[3] = 0x80;
    r[4] = 0x01;
    r[10] = 0xFF;
    r[11] = 0xFE;
    ReceivedASIOCaps view(r.data());
    EXPECT_EQ(view.getSoftwareVersion(), 32769);
    EXPECT_EQ(view.getWord10(), 0xFFFE);
}
