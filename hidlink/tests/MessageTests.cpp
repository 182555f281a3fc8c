/*
 * Checks the byte images that request messages build. Each request starts as a three-byte header
 * followed by zeros up to reportSize. Data requests copy at most 29 payload bytes after that
 * header, and the settings request fills bytes 8 to 12. The header setters change only their own
 * bits of byte 1. bytesOf and report turn a message and an expected head into whole-report
 * vectors, so every expectation compares the full report, trailing zeros included.
 */
#include "Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace klhid;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes all reportSize bytes from getData, not just the header, so a stray non-zero byte anywhere
// in the report fails the comparison.
Bytes bytesOf(const Message& message)
{
    return Bytes(message.getData(), message.getData() + reportSize);
}

// head, then zeros up to the full report.
Bytes report(Bytes head)
{
    // resize pads a short head with zeros; a head longer than reportSize would be cut to
    // reportSize.
    head.resize(reportSize, 0x00);
    return head;
}

// make builds a fresh request for each case, so the bytes compared are the ones the constructor
// leaves.
struct RequestCase {
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    Bytes expected;
};

} // namespace

TEST(Requests, NewRequestsHoldTheirByteImages)
{
    // Only the settings request starts with bytes 8 to 12 at 0xFF; every other request is its
    // header and then zeros.
    const RequestCase cases[] = {
        {"select", [] { return std::make_unique<VerUpSelectMessage>(); }, report({0xFF, 0xF8, 0x40})},
        {"execute", [] { return std::make_unique<VerUpExecMessage>(); }, report({0xFF, 0xF8, 0x22})},
        {"end of transmission", [] { return std::make_unique<EndOfTransmissionMessage>(); }, report({0xFF, 0xFB, 0x04})},
        {"capability poll", [] { return std::make_unique<PollASIOCapsMessage>(); }, report({0xFF, 0xF1, 0x21})},
        {"start data", [] { return std::make_unique<VerUpStartDataMessage>(); }, report({0xFF, 0xFC, 0x40})},
        {"intermediate data", [] { return std::make_unique<VerUpIntermediateDataMessage>(); }, report({0xFF, 0xFD, 0x40})},
        {"end data", [] { return std::make_unique<VerUpEndDataMessage>(); }, report({0xFF, 0xFE, 0x40})},
        {"settings", [] { return std::make_unique<ASIOSettingMessage>(); },
         report({0xFF, 0xF0, 0x21, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(*c.make()), c.expected);
    }
}

TEST(Requests, PayloadIsCutAt29AndThenPaddedWithZeros)
{
    Bytes source(32);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(0xA0 + i);

    struct PayloadCase {
        int size;
        int expectedCount;
    };
    // Sizes above 29 are cut to 29: 32 and 30 both copy 29 bytes, filling bytes 3 to 31. Smaller
    // sizes copy exactly that many, and 0 copies none.
    const PayloadCase cases[] = {{32, 29}, {30, 29}, {29, 29}, {10, 10}, {1, 1}, {0, 0}};

    std::function<std::unique_ptr<VerUpDataMessageBase>()> makers[] = {
        [] { return std::make_unique<VerUpStartDataMessage>(); },
        [] { return std::make_unique<VerUpIntermediateDataMessage>(); },
        [] { return std::make_unique<VerUpEndDataMessage>(); },
    };
    for (const auto& make : makers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            auto message = make();
            // The header is read before setPayload, so the expectation below also proves that
            // setPayload leaves bytes 0 to 2 alone.
            const Bytes header = Bytes(message->getData(), message->getData() + 3);

            EXPECT_EQ(message->setPayload(source.data(), c.size), c.expectedCount);

            Bytes expected = header;
            expected.insert(expected.end(), source.begin(), source.begin() + c.expectedCount);
            // Everything after the copied bytes must still be zero, for example bytes 13 to 31
            // when 10 bytes were copied.
            expected.resize(reportSize, 0x00);
            EXPECT_EQ(bytesOf(*message), expected);
        }
    }
}

TEST(Requests, NegativePayloadSizeCopiesNothing)
{
    VerUpStartDataMessage message;
    const unsigned char source[1] = {0x55};
    // A negative size gives 0 copied bytes and leaves the report exactly as the constructor made
    // it.
    EXPECT_EQ(message.setPayload(source, -1), 0);
    EXPECT_EQ(bytesOf(message), report({0xFF, 0xFC, 0x40}));
}

TEST(Requests, SettingFillsBytes8To12AndNothingElse)
{
    ASIOSettingMessage message;
    ASIOSetting setting;
    setting.byte8 = 0x12;
    setting.byte9 = 0x34;
    // word10 is stored high byte first: 0xABCD becomes 0xAB in byte 10 and 0xCD in byte 11.
    setting.word10 = 0xABCD;
    setting.byte12 = 0x56;
    message.setSetting(setting);
    EXPECT_EQ(bytesOf(message), report({0xFF, 0xF0, 0x21, 0, 0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD, 0x56}));

    // 16-bit values are unsigned and high byte first.
    message.setWord10(0x8001);
    EXPECT_EQ(message.getData()[10], 0x80);
    EXPECT_EQ(message.getData()[11], 0x01);
}

namespace {
// Exposes the header setters on a request whose byte 1 starts at a chosen value.
struct ProbeMessage : VerUpSelectMessage {
    // Only byte 1 is overwritten, so bytes 0 and 2 keep the select request's 0xFF and 0x40, which
    // the loop below checks after each setter.
    explicit ProbeMessage(unsigned char byte1) { data[1] = byte1; }
};
} // namespace

TEST(Requests, HeaderSettersReplaceOnlyTheirOwnBits)
{
    struct SetterCase {
        const char* name;
        unsigned char before;
        std::function<void(Message&)> set;
        unsigned char after;
    };
    // Byte 1 holds unit in bits 7 to 4, flag in bit 3 and type in bits 2 to 0. For example, unit 2
    // on 0xFB keeps the low nibble 0xB and gives 0x2B, and unit 0x1F keeps only its low four bits
    // 0xF.
    const SetterCase cases[] = {
        {"flag 0", 0xFB, [](Message& m) { m.setFlag(0); }, 0xF3},
        {"flag 1", 0xF3, [](Message& m) { m.setFlag(1); }, 0xFB},
        {"unit 2", 0xFB, [](Message& m) { m.setUnit(2); }, 0x2B},
        {"unit uses its low four bits", 0x0B, [](Message& m) { m.setUnit(0x1F); }, 0xFB},
        {"type 5", 0xF8, [](Message& m) { m.setType(5); }, 0xFD},
        {"type 0", 0xFF, [](Message& m) { m.setType(0); }, 0xF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeMessage message(c.before);
        c.set(message);
        EXPECT_EQ(message.getData()[1], c.after);
        // Bytes 0 and 2 are someone else's.
        EXPECT_EQ(message.getData()[0], 0xFF);
        EXPECT_EQ(message.getData()[2], 0x40);
    }
}

TEST(Requests, SetHeaderSetsAllFiveFields)
{
    ProbeMessage message(0x00);
    // The arguments are byte 0, unit, flag, type and command. Unit 3 gives 0x30, flag 1 gives 0x08
    // and type 6 gives 0x06, so byte 1 is 0x3E.
    message.setHeader(0x12, 0x3, 1, 6, 0x99);
    EXPECT_EQ(bytesOf(message), report({0x12, 0x3E, 0x99}));
}
