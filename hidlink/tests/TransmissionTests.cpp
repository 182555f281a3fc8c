// The nine transactions against a device whose writes and reads are scripted.
#include "HIDTransmission.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

using Report = std::array<unsigned char, 32>;

// The same value as platform::timeoutCode. ReplayingDevice returns it from a read when no reply is
// queued.
constexpr int timeoutCode = 996;

// One recorded device call. bytes is filled only for writes, and size and timeoutMs are what the
// transmission passed in.
struct Call {
    bool isWrite;
    std::vector<unsigned char> bytes;   // what a write was given
    int size;
    unsigned timeoutMs;
    // The flush count at the moment of the call, so 1 on the first write means exactly one flush
    // came before it.
    int flushesBefore = 0;              // flushInput calls made before this one
};

// A queued read result: a non-zero code is a read failure and its bytes are never copied out.
struct Reply {
    int code;
    Report bytes;
};

Report reply(unsigned char byte0, unsigned char byte1, unsigned char byte2)
{
    Report r{};
    r[0] = byte0;
    r[1] = byte1;
    r[2] = byte2;
    return r;
}

// Replays what a test queued and records every call: writes give the queued
// codes (0 when none is queued), reads give the queued replies (a time-out when
// none is queued). The queued replies stand for reports the device sends
// later: a flush leaves them.
class ReplayingDevice : public klhid::HIDDevice {
public:
    // Records a copy of the written report, so the tests can check it after the transmission's own
    // buffer is gone.
    int write(const unsigned char* data, int size, unsigned timeoutMs) override
    {
        calls.push_back({true, std::vector<unsigned char>(data, data + size), size, timeoutMs, flushes});
        if (writeResults.empty())
            return 0;
        int code = writeResults.front();
        writeResults.pop_front();
        return code;
    }

    int read(unsigned char* buffer, int size, unsigned timeoutMs) override
    {
        // A read is recorded whether or not a reply is queued, so the call list shows each read
        // attempt.
        calls.push_back({false, {}, size, timeoutMs, flushes});
        if (replies.empty())
            return timeoutCode;
        Reply r = replies.front();
        replies.pop_front();
        // Only a successful reply is copied, at most 32 bytes, so a failed read leaves the
        // caller's buffer untouched.
        if (r.code == 0)
            std::memcpy(buffer, r.bytes.data(), std::size_t(size < 32 ? size : 32));
        return r.code;
    }

    // Counts the flush but keeps the queued replies, since they stand for reports that arrive
    // after the flush.
    int flushInput() override
    {
        ++flushes;
        return flushResult;
    }

    void queueReply(const Report& bytes) { replies.push_back({0, bytes}); }
    void queueReadFailure(int code) { replies.push_back({code, {}}); }
    // One exchange: the write's code, then the reply (readCode 0) or the
    // read's failure.
    void script(int writeCode, int readCode, const Report& reply)
    {
        // A write code is queued even when it is 0, so in a scripted exchange the write result and
        // the read result stay paired.
        writeResults.push_back(writeCode);
        if (readCode == 0)
            queueReply(reply);
        else
            queueReadFailure(readCode);
    }

    std::vector<Call> calls;
    std::deque<int> writeResults;
    std::deque<Reply> replies;
    int flushes = 0;
    int flushResult = 0;
};

// 0xFB is unit 15, flag 1, type 3; with command 0x06 this is the acknowledge form.
const Report ack = reply(0xFF, 0xFB, 0x06);

// --- Acknowledged exchanges: select, start data, end data, execute ---

struct AckedTransaction {
    const char* name;
    unsigned char byte1;
    unsigned char command;
    unsigned timeoutMs;
    std::function<int(klhid::HIDTransmission&)> run;
};

// The four transactions that write a request and then wait for an acknowledge, each with the byte
// 1, command and time-out its request must carry.
std::vector<AckedTransaction> ackedTransactions()
{
    // Static, so the returned lambdas can use it without capturing it and it outlives every call.
    static const unsigned char piece[3] = {1, 2, 3};
    // Wraps a pointer to a data-send member so that it fits the same run signature as select and
    // execute. On each run it also checks that sent is 3 after success and 0 after any failure.
    auto dataSend = [](int (klhid::HIDTransmission::*send)(const unsigned char*, int, int&)) {
        return [send](klhid::HIDTransmission& t) {
            // sent starts at -1, so a send that never writes it fails the check.
            int sent = -1;
            int result = (t.*send)(piece, 3, sent);
            EXPECT_EQ(sent, result == 0 ? 3 : 0);
            return result;
        };
    };
    return {
        {"select", 0xF8, 0x40, 100, [](klhid::HIDTransmission& t) { return t.sendVerUpSelect(); }},
        {"start data", 0xFC, 0x40, 100, dataSend(&klhid::HIDTransmission::sendVerUpStartData)},
        {"end data", 0xFE, 0x40, 100, dataSend(&klhid::HIDTransmission::sendVerUpEndData)},
        {"execute", 0xF8, 0x22, 3000, [](klhid::HIDTransmission& t) { return t.sendVerUpExec(); }},
    };
}

struct ReplyCase {
    const char* name;
    int writeResult;
    int readResult;   // 0: the reply below is delivered
    Report reply;
    int expected;
};

TEST(HIDTransmission, AcknowledgedExchangesClassifyTheReply)
{
    // Both failed-write rows queue an acknowledge that is never read: the result must be the
    // write's own code, and the reply must still be queued afterwards.
    const ReplyCase cases[] = {
        {"ACK", 0, 0, ack, klhid::resultOk},
        {"ACK, any first byte and unit", 0, 0, reply(0x00, 0x0B, 0x06), klhid::resultOk},
        {"ACK, unit 5", 0, 0, reply(0x12, 0x5B, 0x06), klhid::resultOk},
        {"NAK", 0, 0, reply(0xFF, 0xFB, 0x15), klhid::resultNak},
        {"flag 0", 0, 0, reply(0xFF, 0xF3, 0x06), klhid::resultUnexpectedReply},
        {"type 4", 0, 0, reply(0xFF, 0xFC, 0x06), klhid::resultUnexpectedReply},
        {"command 0x21", 0, 0, reply(0xFF, 0xFB, 0x21), klhid::resultUnexpectedReply},
        {"read times out", 0, timeoutCode, {}, timeoutCode},
        {"read fails", 0, 1167, {}, 1167},
        {"write fails", 31, 0, ack, 31},
        {"write times out", timeoutCode, 0, ack, timeoutCode},
    };
    for (const AckedTransaction& transaction : ackedTransactions()) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(std::string(transaction.name) + ": " + c.name);
            ReplayingDevice device;
            device.script(c.writeResult, c.readResult, c.reply);
            klhid::HIDTransmission transmission(&device);

            EXPECT_EQ(transaction.run(transmission), c.expected);

            ASSERT_GE(device.calls.size(), 1u);
            const Call& write = device.calls[0];
            EXPECT_TRUE(write.isWrite);
            ASSERT_EQ(write.size, 32);
            EXPECT_EQ(write.bytes[0], 0xFF);
            EXPECT_EQ(write.bytes[1], transaction.byte1);
            EXPECT_EQ(write.bytes[2], transaction.command);
            EXPECT_EQ(write.timeoutMs, transaction.timeoutMs);
            // A flushesBefore of 1 on the write proves the flush came before the request, not
            // between the request and its reply.
            EXPECT_EQ(write.flushesBefore, 1) << "queued input is dropped right before the request";
            EXPECT_EQ(device.flushes, 1);
            // After a failed write, the read must not happen at all; the unread queued reply
            // proves it.
            if (c.writeResult != 0) {
                EXPECT_EQ(device.calls.size(), 1u) << "no reply is read after a failed write";
                EXPECT_EQ(device.replies.size(), 1u);
                continue;
            }
            // A successful write is followed by exactly one read, which uses the same 32-byte size
            // and time-out as the write.
            ASSERT_EQ(device.calls.size(), 2u);
            EXPECT_FALSE(device.calls[1].isWrite);
            EXPECT_EQ(device.calls[1].size, 32);
            EXPECT_EQ(device.calls[1].timeoutMs, transaction.timeoutMs);
        }
    }
}

// A flush that returns 5 does not stop the exchange: the write and the read still happen and the
// acknowledge gives resultOk.
TEST(HIDTransmission, AFailedFlushLeavesTheExchangeToTheWriteAndTheRead)
{
    for (const AckedTransaction& transaction : ackedTransactions()) {
        SCOPED_TRACE(transaction.name);
        ReplayingDevice device;
        device.flushResult = 5;
        device.queueReply(ack);
        klhid::HIDTransmission transmission(&device);
        EXPECT_EQ(transaction.run(transmission), klhid::resultOk);
        EXPECT_EQ(device.calls.size(), 2u);
    }
}

TEST(HIDTransmission, OnlyRequestsThatAwaitAReplyFlush)
{
    const unsigned char piece[29] = {};
    ReplayingDevice device;
    klhid::HIDTransmission transmission(&device);
    ASIOCaps caps;
    ASIOSetting setting;
    int sent = 0;
    // With nothing queued, the settings read times out. The three writes that follow expect no
    // reply, so none of the four calls may flush.
    transmission.receiveASIOSetting(setting);
    transmission.sendASIOSetting(setting);
    transmission.sendVerUpIntermediateData(piece, 29, sent);
    transmission.sendEndOfTransmission();
    EXPECT_EQ(device.flushes, 0);

    // The capability poll waits for a reply too: queued input goes first.
    device.calls.clear();
    transmission.pollASIOCaps(caps);
    EXPECT_EQ(device.flushes, 1);
    ASSERT_FALSE(device.calls.empty());
    EXPECT_EQ(device.calls[0].flushesBefore, 1);
}

TEST(HIDTransmission, ExecuteTellsAnAnswerFromAFailedReadOfTheSameNumber)
{
    // sendVerUpExec(bool&) reports through replyRead whether a reply was actually read and
    // classified. This lets the caller tell the device's answer from a failure whose code is the
    // same number.
    struct Case {
        const char* name;
        int writeResult;
        int readResult;   // 0: the reply below is delivered
        Report reply;
        int expected;
        bool replyRead;
    };
    const Case cases[] = {
        {"ACK", 0, 0, ack, klhid::resultOk, true},
        {"NAK", 0, 0, reply(0xFF, 0xFB, 0x15), klhid::resultNak, true},
        {"another form", 0, 0, reply(0xFF, 0xFC, 0x06), klhid::resultUnexpectedReply, true},
        {"read fails with 5 (EIO)", 0, 5, {}, 5, false},
        {"read fails with 3", 0, 3, {}, 3, false},
        {"read times out", 0, timeoutCode, {}, timeoutCode, false},
        {"write fails with 5", 5, 0, ack, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayingDevice device;
        device.script(c.writeResult, c.readResult, c.reply);
        klhid::HIDTransmission transmission(&device);
        // replyRead starts as the opposite of the expected value, so every case proves the call
        // writes it.
        bool replyRead = !c.replyRead;
        EXPECT_EQ(transmission.sendVerUpExec(replyRead), c.expected);
        EXPECT_EQ(replyRead, c.replyRead);
    }
    bool replyRead = true;
    // With no device, the result is resultNoDevice and replyRead is set to false.
    klhid::HIDTransmission none(nullptr);
    EXPECT_EQ(none.sendVerUpExec(replyRead), klhid::resultNoDevice);
    EXPECT_FALSE(replyRead);
}

// --- Data pieces ---

TEST(HIDTransmission, DataPiecesCarryAtMost29BytesAndReportThem)
{
    unsigned char source[32];
    for (int i = 0; i < 32; ++i)
        source[i] = static_cast<unsigned char>(0xA0 + i);

    struct Case {
        int count;
        int expectedSent;
    };
    // For a count of 32, 29 bytes are sent and bytes 3 to 31 hold source[0] to source[28]. For a
    // count of 5, bytes 3 to 7 hold the data and bytes 8 to 31 are zero.
    for (Case c : {Case{32, 29}, Case{29, 29}, Case{5, 5}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        ReplayingDevice device;
        device.queueReply(ack);
        klhid::HIDTransmission transmission(&device);
        int sent = -1;

        ASSERT_EQ(transmission.sendVerUpStartData(source, c.count, sent), klhid::resultOk);
        EXPECT_EQ(sent, c.expectedSent);
        const std::vector<unsigned char>& bytes = device.calls.at(0).bytes;
        ASSERT_EQ(bytes.size(), 32u);
        for (int i = 0; i < 29; ++i)
            EXPECT_EQ(bytes[3 + i], i < c.expectedSent ? source[i] : 0) << "report byte " << 3 + i;
    }
}

TEST(HIDTransmission, FailedDataPiecesReportNothingSent)
{
    const unsigned char source[29] = {};
    using Send = int (klhid::HIDTransmission::*)(const unsigned char*, int, int&);
    const Send sends[] = {&klhid::HIDTransmission::sendVerUpStartData,
                          &klhid::HIDTransmission::sendVerUpIntermediateData,
                          &klhid::HIDTransmission::sendVerUpEndData};
    for (Send send : sends) {
        ReplayingDevice device;
        // A write that times out gives timeoutCode for each of the three data sends, and sent is
        // reset from -1 to 0.
        device.writeResults.push_back(timeoutCode);
        klhid::HIDTransmission transmission(&device);
        int sent = -1;
        EXPECT_EQ((transmission.*send)(source, 29, sent), timeoutCode);
        EXPECT_EQ(sent, 0);
    }

    // The request went out, but its reply did not come.
    ReplayingDevice device;
    klhid::HIDTransmission transmission(&device);
    int sent = -1;
    EXPECT_EQ(transmission.sendVerUpStartData(source, 29, sent), timeoutCode);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(device.calls.size(), 2u);

    // A refusal is no success either.
    device.queueReply(reply(0xFF, 0xFB, 0x15));
    sent = -1;
    EXPECT_EQ(transmission.sendVerUpEndData(source, 29, sent), klhid::resultNak);
    EXPECT_EQ(sent, 0);
}

TEST(HIDTransmission, IntermediateDataIsWrittenWithoutReadingAReply)
{
    unsigned char source[29];
    for (int i = 0; i < 29; ++i)
        source[i] = static_cast<unsigned char>(i + 1);
    ReplayingDevice device;
    // The intermediate send must not read, so this reply must still be queued when the send
    // returns.
    device.queueReply(reply(0xFF, 0xFB, 0x15));   // must stay for the next reader
    klhid::HIDTransmission transmission(&device);
    int sent = -1;

    EXPECT_EQ(transmission.sendVerUpIntermediateData(source, 29, sent), klhid::resultOk);
    EXPECT_EQ(sent, 29);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_TRUE(device.calls[0].isWrite);
    EXPECT_EQ(device.calls[0].timeoutMs, 100u);
    EXPECT_EQ(device.calls[0].bytes[1], 0xFD);
    EXPECT_EQ(device.calls[0].bytes[2], 0x40);
    // Byte 31 is the last payload byte, source[28], which holds 29.
    EXPECT_EQ(device.calls[0].bytes[31], 29);
    EXPECT_EQ(device.replies.size(), 1u);
}

// --- Capability poll and settings ---

TEST(HIDTransmission, CapabilityPollFillsTheRecordFromACapabilityReplyOnly)
{
    Report caps{};
    caps[0] = 0x5A;
    // 0x34 splits into unit 3 (0x30), flag 0 and type 4, the capability form together with command
    // 0x21.
    caps[1] = 0x34;   // unit 3, flag 0, type 4
    caps[2] = 0x21;
    caps[3] = 0x01;
    caps[4] = 0x23;
    for (int i = 5; i <= 9; ++i)
        caps[i] = static_cast<unsigned char>(0x10 * i);
    caps[10] = 0xAB;
    caps[11] = 0xCD;
    caps[12] = 2;

    ReplayingDevice device;
    device.queueReply(caps);
    klhid::HIDTransmission transmission(&device);
    ASIOCaps record;
    ASSERT_EQ(transmission.pollASIOCaps(record), klhid::resultOk);
    EXPECT_EQ(record.firstByte, 0x5A);
    EXPECT_EQ(record.unit, 3);
    EXPECT_EQ(record.softwareVersion, 0x0123);
    EXPECT_EQ(record.byte5, 0x50);
    EXPECT_EQ(record.byte9, 0x90);
    EXPECT_EQ(record.word10, 0xABCD);
    EXPECT_EQ(record.mode, 2);
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].bytes[1], 0xF1);
    EXPECT_EQ(device.calls[0].bytes[2], 0x21);
    EXPECT_EQ(device.calls[0].timeoutMs, 100u);
    // The poll's write waits 100 ms, but its read waits 1000 ms.
    EXPECT_EQ(device.calls[1].timeoutMs, 1000u);

    // Refused forms and failures leave the record as it was.
    Report flagSet = caps;
    // 0x3C sets flag 1 on the capability reply, which makes it no longer the capability form.
    flagSet[1] = 0x3C;
    const ASIOCaps untouched = record;
    auto expectUntouched = [&](const ASIOCaps& r) {
        EXPECT_EQ(r.firstByte, untouched.firstByte);
        EXPECT_EQ(r.unit, untouched.unit);
        EXPECT_EQ(r.softwareVersion, untouched.softwareVersion);
        EXPECT_EQ(r.byte5, untouched.byte5);
        EXPECT_EQ(r.word10, untouched.word10);
        EXPECT_EQ(r.mode, untouched.mode);
    };
    ASIOCaps other = record;
    device.queueReply(flagSet);
    EXPECT_EQ(transmission.pollASIOCaps(other), klhid::resultUnexpectedReply);
    expectUntouched(other);
    device.queueReply(ack);
    EXPECT_EQ(transmission.pollASIOCaps(other), klhid::resultUnexpectedReply);
    expectUntouched(other);
    // Nothing is queued, so the read times out and the record stays as it was.
    EXPECT_EQ(transmission.pollASIOCaps(other), timeoutCode);   // no reply queued
    expectUntouched(other);
    // The write fails with 22, so the queued capability reply is never read and is the one reply
    // left at the end.
    device.writeResults.push_back(22);
    device.queueReply(caps);
    EXPECT_EQ(transmission.pollASIOCaps(other), 22);
    expectUntouched(other);
    EXPECT_EQ(device.replies.size(), 1u) << "no read after a failed write";
}

TEST(HIDTransmission, SettingsReadAcceptsAnyUnitButNoOtherFlagOrType)
{
    Report settings{};
    // 0x50 is unit 5, flag 0, type 0, the settings form together with command 0x21.
    settings[1] = 0x50;
    settings[2] = 0x21;
    settings[8] = 0x12;
    settings[9] = 0x34;
    settings[10] = 0xAB;
    settings[11] = 0xCD;
    settings[12] = 0x56;

    ReplayingDevice device;
    device.queueReply(settings);
    klhid::HIDTransmission transmission(&device);
    ASIOSetting setting;
    ASSERT_EQ(transmission.receiveASIOSetting(setting), klhid::resultOk);
    EXPECT_EQ(setting.byte8, 0x12);
    EXPECT_EQ(setting.byte9, 0x34);
    EXPECT_EQ(setting.word10, 0xABCD);
    EXPECT_EQ(setting.byte12, 0x56);
    ASSERT_EQ(device.calls.size(), 1u) << "the settings read writes nothing";
    EXPECT_FALSE(device.calls[0].isWrite);
    EXPECT_EQ(device.calls[0].timeoutMs, 100u);

    // 0x51 is type 1, 0x58 is flag 1 and 0x54 is type 4. Byte 8 is set to 0x99 so that any copy
    // from a refused reply would show.
    for (unsigned char byte1 : {0x51, 0x58, 0x54}) {
        SCOPED_TRACE(int(byte1));
        Report refused = settings;
        refused[1] = byte1;
        refused[8] = 0x99;
        device.queueReply(refused);
        EXPECT_EQ(transmission.receiveASIOSetting(setting), klhid::resultUnexpectedReply);
        EXPECT_EQ(setting.byte8, 0x12);
    }
    // With no reply queued, the read times out and the setting keeps byte8 from the accepted
    // reply.
    EXPECT_EQ(transmission.receiveASIOSetting(setting), timeoutCode);
    EXPECT_EQ(setting.byte8, 0x12);
}

TEST(HIDTransmission, UnacknowledgedWritesReturnTheWriteResult)
{
    ASIOSetting setting;
    setting.byte8 = 0x12;
    setting.byte9 = 0x34;
    setting.word10 = 0xABCD;
    setting.byte12 = 0x56;

    // Each code, including timeoutCode 996, must come back unchanged from both writes. The queued
    // acknowledge must stay unread, since neither request waits for a reply.
    for (int writeResult : {0, 1, 996}) {
        SCOPED_TRACE(writeResult);
        ReplayingDevice device;
        device.queueReply(ack);
        klhid::HIDTransmission transmission(&device);

        device.writeResults.push_back(writeResult);
        EXPECT_EQ(transmission.sendASIOSetting(setting), writeResult);
        device.writeResults.push_back(writeResult);
        EXPECT_EQ(transmission.sendEndOfTransmission(), writeResult);

        ASSERT_EQ(device.calls.size(), 2u);
        const std::vector<unsigned char>& s = device.calls[0].bytes;
        const std::vector<unsigned char> expectedSetting = {0xFF, 0xF0, 0x21, 0, 0, 0, 0, 0,
                                                            0x12, 0x34, 0xAB, 0xCD, 0x56};
        // Only the first 13 bytes are compared: the settings header, zeros in bytes 3 to 7, then
        // bytes 8 to 12 from the setting.
        EXPECT_EQ(std::vector<unsigned char>(s.begin(), s.begin() + 13), expectedSetting);
        const std::vector<unsigned char>& e = device.calls[1].bytes;
        EXPECT_EQ(e[0], 0xFF);
        EXPECT_EQ(e[1], 0xFB);
        EXPECT_EQ(e[2], 0x04);
        for (const Call& call : device.calls) {
            EXPECT_TRUE(call.isWrite);
            EXPECT_EQ(call.timeoutMs, 100u);
        }
        EXPECT_EQ(device.replies.size(), 1u);
    }
}

// With a null device, every transaction returns resultNoDevice, each data send sets sent to 0, and
// the caps and setting records keep their preset values.
TEST(HIDTransmission, WithoutADeviceEveryTransactionGives7AndTouchesNothing)
{
    klhid::HIDTransmission transmission(nullptr);
    const unsigned char piece[29] = {};
    ASIOCaps caps;
    caps.mode = 9;
    ASIOSetting setting;
    setting.byte12 = 9;

    EXPECT_EQ(transmission.pollASIOCaps(caps), klhid::resultNoDevice);
    EXPECT_EQ(transmission.receiveASIOSetting(setting), klhid::resultNoDevice);
    EXPECT_EQ(transmission.sendASIOSetting(setting), klhid::resultNoDevice);
    EXPECT_EQ(transmission.sendVerUpSelect(), klhid::resultNoDevice);
    using Send = int (klhid::HIDTransmission::*)(const unsigned char*, int, int&);
    for (Send send : {&klhid::HIDTransmission::sendVerUpStartData,
                      &klhid::HIDTransmission::sendVerUpIntermediateData,
                      &klhid::HIDTransmission::sendVerUpEndData}) {
        int sent = -1;
        EXPECT_EQ((transmission.*send)(piece, 29, sent), klhid::resultNoDevice);
        EXPECT_EQ(sent, 0);
    }
    EXPECT_EQ(transmission.sendVerUpExec(), klhid::resultNoDevice);
    EXPECT_EQ(transmission.sendEndOfTransmission(), klhid::resultNoDevice);
    EXPECT_EQ(caps.mode, 9);
    EXPECT_EQ(setting.byte12, 9);
}

} // namespace
