// The device model on its own: requests built byte by byte, replies read back.
#include "klsim/DeviceModel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace klsim;
using klsim::testing::digestOf;
using klsim::testing::makeImage;

namespace {

// Builds a request the way the host lays it out: 0xFF, byte 1, the command, then at most pieceSize
// payload bytes from byte 3. Everything else stays zero.
Report request(std::uint8_t byte1, std::uint8_t command, const std::uint8_t* payload = nullptr, int n = 0)
{
    Report r{};
    r[0] = 0xFF;
    r[1] = byte1;
    r[2] = command;
    if (payload != nullptr)
        std::memcpy(r.data() + 3, payload, static_cast<std::size_t>(std::min(n, pieceSize)));
    return r;
}

// Byte 1 and the command together pick the kind. Select and the data pieces share command 0x40 and
// differ only in byte 1 (0xF8 here; 0xFC, 0xFD and 0xFE below).
const Report selectRequest = request(0xF8, 0x40);
const Report executeRequest = request(0xF8, 0x22);
const Report eotRequest = request(0xFB, 0x04);
const Report pollRequest = request(0xF1, 0x21);

// Copies min(pieceSize, bytes left) from offset, so the last piece is short and zero-padded.
Report piece(std::uint8_t byte1, const std::vector<std::uint8_t>& image, int offset)
{
    const int n = std::min(pieceSize, static_cast<int>(image.size()) - offset);
    return request(byte1, 0x40, image.data() + offset, n);
}

enum class Reply { ack, nak, caps, settings, other, none };

// Any nonzero read result (a timeout or a pulled plug's code) becomes none. With the default
// timeout of 0, only a reply already ready counts. The low nibble of byte 1 picks the form, so
// 0x2B and 0x0B both read as ack or nak.
Reply readReply(DeviceModel& model, Report* out = nullptr, unsigned timeoutMs = 0)
{
    Report r{};
    if (model.read(r.data(), timeoutMs) != 0)
        return Reply::none;
    if (out != nullptr)
        *out = r;
    const int flagType = r[1] & 0x0F;
    if (flagType == 0xB && r[2] == 0x06) return Reply::ack;
    if (flagType == 0xB && r[2] == 0x15) return Reply::nak;
    if (flagType == 0x4 && r[2] == 0x21) return Reply::caps;
    if (flagType == 0x0 && r[2] == 0x21) return Reply::settings;
    return Reply::other;
}

// Reads with timeout 0, so a delayed reply reads here as none.
Reply send(DeviceModel& model, const Report& r)
{
    EXPECT_EQ(0, model.write(r.data(), reportSize));
    return readReply(model);
}

// The host's road for the data: start, intermediates while more than one
// piece remains, end with the rest. skipPiece leaves one intermediate out.
Reply sendData(DeviceModel& model, const std::vector<std::uint8_t>& image, int skipPiece = -1)
{
    const int total = static_cast<int>(image.size());
    // The start piece is read back at once. Intermediates are only written, so the single read
    // after the end piece must find the end's own reply, which holds only if intermediates queue
    // none.
    EXPECT_EQ(Reply::ack, send(model, piece(0xFC, image, 0)));
    int offset = pieceSize;
    // Keeps going while more than one piece's worth remains, so the end piece carries the last 1
    // to pieceSize bytes. Index counts intermediates from 1: skipPiece 5 leaves out the fifth.
    for (int index = 1; total - offset > pieceSize; ++index, offset += pieceSize) {
        if (index != skipPiece) {
            EXPECT_EQ(0, model.write(piece(0xFD, image, offset).data(), reportSize));
        }
    }
    return send(model, piece(0xFE, image, offset));
}

} // namespace

TEST(DeviceModel, CleanLoadIsTakenWholeAndExecuteAppliesTheImagesVersion)
{
    DeviceModel model;
    const auto image = makeImage(1, 0x0203);

    EXPECT_EQ(Reply::ack, send(model, selectRequest));
    EXPECT_EQ(Reply::ack, sendData(model, image));
    EXPECT_EQ(0, model.write(eotRequest.data(), reportSize));
    EXPECT_EQ(Reply::none, readReply(model));   // nothing stray for the next read

    Stats s = model.stats();
    EXPECT_EQ(1u, s.count(Kind::select));
    EXPECT_EQ(1u, s.count(Kind::startData));
    EXPECT_EQ(18077u, s.count(Kind::intermediateData));
    EXPECT_EQ(1u, s.count(Kind::endData));
    EXPECT_EQ(1u, s.count(Kind::endOfTransmission));
    // 18081 is 1 select + 1 start + 18077 intermediates + 1 end + 1 end of transmission.
    EXPECT_EQ(18081u, s.reports);
    EXPECT_EQ(static_cast<std::uint64_t>(imageSize), s.bytesAssembled);
    EXPECT_TRUE(s.imageComplete);
    EXPECT_EQ(digestOf(image), s.digest);
    EXPECT_TRUE(model.image() == image);
    // A completed image does not change the version by itself; only the execute below applies it.
    EXPECT_EQ(0x0100, s.softwareVersion);

    // Execute comes in its own session, after end of transmission.
    EXPECT_EQ(Reply::ack, send(model, executeRequest));
    EXPECT_EQ(0x0203, model.stats().softwareVersion);
    Report caps{};
    model.write(pollRequest.data(), reportSize);
    ASSERT_EQ(Reply::caps, readReply(model, &caps));
    // The capability reply carries the version big-endian in bytes 3 and 4: 0x0203 gives 0x02 and
    // 0x03.
    EXPECT_EQ(0x02, caps[3]);
    EXPECT_EQ(0x03, caps[4]);
}

TEST(DeviceModel, EndDataIsRefusedUnlessExactlyAWholeImageArrived)
{
    const auto image = makeImage(2, 0x0300);
    auto longer = image;
    longer.insert(longer.end(), 29, 0xAA);   // one intermediate too many

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        int skipPiece;
    };
    // Each case leaves the byte count off by some amount, so the end is refused, nothing is marked
    // complete and execute is refused too.
    const Case cases[] = {
        {"one piece lost", image, 100},
        {"one piece too many", longer, -1},
        {"short by a byte", std::vector<std::uint8_t>(image.begin(), image.end() - 27), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        EXPECT_EQ(Reply::ack, send(model, selectRequest));
        EXPECT_EQ(Reply::nak, sendData(model, c.data, c.skipPiece));
        EXPECT_FALSE(model.stats().imageComplete);
        EXPECT_EQ(Reply::nak, send(model, executeRequest));
        EXPECT_EQ(0x0100, model.stats().softwareVersion);
    }

    DeviceModel model;   // end data with nothing started
    EXPECT_EQ(Reply::ack, send(model, selectRequest));
    // An end piece with no start before it in this session is refused.
    EXPECT_EQ(Reply::nak, send(model, piece(0xFE, image, imageSize - 26)));
}

TEST(DeviceModel, StartDataAfterARefusedEndBeginsAFreshImage)
{
    DeviceModel model;
    const auto image = makeImage(3, 0x0401);
    EXPECT_EQ(Reply::ack, send(model, selectRequest));
    // The fifth intermediate is missing, so this end is refused, but the session stays open and
    // the next start resets the image.
    EXPECT_EQ(Reply::nak, sendData(model, image, 5));
    EXPECT_EQ(Reply::ack, sendData(model, image));   // no new select

    const Stats s = model.stats();
    EXPECT_EQ(1u, s.count(Kind::select));
    EXPECT_EQ(2u, s.count(Kind::startData));
    EXPECT_EQ(static_cast<std::uint64_t>(imageSize), s.bytesAssembled);
    EXPECT_EQ(digestOf(image), s.digest);
    EXPECT_EQ(Reply::ack, send(model, executeRequest));
    EXPECT_EQ(0x0401, model.stats().softwareVersion);
}

TEST(DeviceModel, VersionUpNeedsUpgradeModeAndASelect)
{
    const auto image = makeImage(4, 0x0500);
    DeviceModel model;
    model.setMode(1);
    // Outside upgrade mode both select and a data piece are refused.
    EXPECT_EQ(Reply::nak, send(model, selectRequest));
    EXPECT_EQ(Reply::nak, send(model, piece(0xFC, image, 0)));
    model.setMode(upgradeMode);
    EXPECT_EQ(Reply::ack, send(model, selectRequest));
    EXPECT_EQ(Reply::ack, send(model, piece(0xFC, image, 0)));

    // End of transmission ends the session: data needs a new select.
    EXPECT_EQ(0, model.write(eotRequest.data(), reportSize));
    EXPECT_EQ(Reply::nak, send(model, piece(0xFC, image, 0)));
}

TEST(DeviceModel, RepliesCarryIdentityAndSettings)
{
    Identity id;
    id.firstByte = 0x5A;
    id.unit = 2;
    id.softwareVersion = 0x8001;
    id.bytes5to9 = {1, 2, 3, 4, 5};
    id.word10 = 0xABCD;
    id.mode = 7;
    DeviceModel model(id);

    Report r{};
    model.write(pollRequest.data(), reportSize);
    ASSERT_EQ(Reply::caps, readReply(model, &r));
    // Each reply in this test shows the unit 2 in the high nibble of byte 1: 0x24 here, 0x2B for
    // the nak and 0x20 for the settings.
    const std::uint8_t expected[] = {0x5A, 0x24, 0x21, 0x80, 0x01, 1, 2, 3, 4, 5, 0xAB, 0xCD, 7};
    EXPECT_EQ(0, std::memcmp(expected, r.data(), sizeof expected));

    model.write(selectRequest.data(), reportSize);
    ASSERT_EQ(Reply::nak, readReply(model, &r));   // mode 7
    EXPECT_EQ(0x2B, r[1]);

    // A settings request shares command 0x21 with the poll and differs in byte 1 (0xF0). Bytes 8
    // to 12 come back unchanged, and bytes 10 and 11 are stored big-endian as word10: 0xAB, 0xCD
    // give 0xABCD.
    Report setting = request(0xF0, 0x21);
    setting[8] = 0x12;
    setting[9] = 0x34;
    setting[10] = 0xAB;
    setting[11] = 0xCD;
    setting[12] = 0x56;
    model.write(setting.data(), reportSize);
    ASSERT_EQ(Reply::settings, readReply(model, &r));
    EXPECT_EQ(0x20, r[1]);
    EXPECT_EQ(0, std::memcmp(setting.data() + 8, r.data() + 8, 5));
    EXPECT_EQ(0xABCD, model.setting().word10);
}

TEST(DeviceModel, FaultsReplaceTheRequestsEffectAndReply)
{
    const auto image = makeImage(5, 0x0600);
    struct Case {
        Fault fault;
        Reply reply;
    };
    const Case cases[] = {
        {Fault::noReply, Reply::none},
        {Fault::wrongForm, Reply::other},
        {Fault::nak, Reply::nak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(faultName(c.fault));
        DeviceModel model;
        // A count of 2 covers the first two start requests only.
        model.injectFault(Kind::startData, c.fault, 2);
        EXPECT_EQ(Reply::ack, send(model, selectRequest));   // other kinds unaffected
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(c.reply, send(model, piece(0xFC, image, 0)));
        EXPECT_EQ(0u, model.stats().bytesAssembled);   // the faulted starts did nothing
        EXPECT_EQ(Reply::ack, sendData(model, image)); // the third start is served
        EXPECT_EQ(digestOf(image), model.stats().digest);
    }
}

TEST(DeviceModel, FaultRulesApplyInOrderAndToAnyKind)
{
    DeviceModel model;
    // Rules are matched in the order injected: the any rule takes the first poll, the capsPoll
    // rule the second, and the third meets none.
    model.injectFault(Kind::any, Fault::nak, 1);
    model.injectFault(Kind::capsPoll, Fault::wrongForm, 1);
    EXPECT_EQ(Reply::nak, send(model, pollRequest));
    EXPECT_EQ(Reply::other, send(model, pollRequest));
    EXPECT_EQ(Reply::caps, send(model, pollRequest));

    // A fault on a kind that has no reply still sends one.
    model.injectFault(Kind::endOfTransmission, Fault::nak, 1);
    EXPECT_EQ(Reply::nak, send(model, eotRequest));

    model.injectFault(Kind::capsPoll, Fault::nak, 5);
    // Clearing drops the unmet five-count rule, so the next poll is served normally.
    model.clearFaults();
    EXPECT_EQ(Reply::caps, send(model, pollRequest));
}

TEST(DeviceModel, DelayedReplyIsReadableOnlyAfterTheDelay)
{
    DeviceModel model;
    model.injectFault(Kind::capsPoll, Fault::delay, 1, 400);
    const auto written = std::chrono::steady_clock::now();
    EXPECT_EQ(0, model.write(pollRequest.data(), reportSize));
    Report r{};
    r.fill(0xEE);
    // A 10 ms read of a reply due in 400 ms times out and writes nothing into the buffer.
    EXPECT_EQ(DeviceModel::timeoutCode, model.read(r.data(), 10));
    EXPECT_EQ(0xEE, r[0]);   // untouched
    EXPECT_EQ(0, model.read(r.data(), 5000));
    EXPECT_EQ(0x21, r[2]);
    EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(400));
}

TEST(DeviceModel, DroppingReadyRepliesKeepsTheOneOnItsWay)
{
    DeviceModel model;
    model.write(pollRequest.data(), reportSize);
    model.write(selectRequest.data(), reportSize);
    // Both replies were ready, so both go, and a later read finds nothing.
    EXPECT_EQ(0, model.dropReadyReplies());
    EXPECT_EQ(Reply::none, readReply(model));

    model.write(pollRequest.data(), reportSize);
    model.injectFault(Kind::select, Fault::delay, 1, 10000);
    model.write(selectRequest.data(), reportSize);
    model.write(pollRequest.data(), reportSize);   // ready, but behind the late one
    // The first poll's reply is dropped. The delayed select reply is not, so the queue's next
    // reply time is still about 10 s away, which is more than 5 s from now.
    EXPECT_EQ(0, model.dropReadyReplies());
    DeviceModel::Clock::time_point when;
    ASSERT_TRUE(model.nextReplyTime(when));
    EXPECT_GT(when, DeviceModel::Clock::now() + std::chrono::seconds(5));

    // Once the plug is pulled, dropping returns the plug's code instead of 0.
    model.pullPlug(19);
    EXPECT_EQ(19, model.dropReadyReplies());
}

TEST(DeviceModel, PulledPlugFailsWritesFromTheGivenOneAndEveryReadAfter)
{
    DeviceModel model;
    // From the third write on, each write fails with 1167. Failed writes are counted in
    // failedWrites, not in reports: 2 and 2 here.
    model.pullPlugAtWrite(3, 1167);
    EXPECT_EQ(Reply::caps, send(model, pollRequest));   // write 1
    EXPECT_EQ(0, model.write(pollRequest.data(), reportSize));   // write 2, reply queued
    EXPECT_EQ(1167, model.write(pollRequest.data(), reportSize));
    EXPECT_EQ(1167, model.write(selectRequest.data(), reportSize));
    Report r{};
    EXPECT_EQ(1167, model.read(r.data(), 0));   // the queued reply is lost with the plug
    const Stats s = model.stats();
    EXPECT_EQ(2u, s.reports);
    EXPECT_EQ(2u, s.failedWrites);
    EXPECT_TRUE(s.plugPulled);

    // Plugging back in clears the pulled state, and requests are served again.
    model.plugIn();
    EXPECT_EQ(Reply::caps, send(model, pollRequest));
}

TEST(DeviceModel, PullingThePlugWakesAWaitingRead)
{
    DeviceModel model;
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        model.pullPlug(19);
    });
    Report r{};
    // Without the pull this read would wait up to 10 s. The pull after about 50 ms makes it return
    // the plug's code.
    EXPECT_EQ(19, model.read(r.data(), 10000));
    puller.join();
}

TEST(DeviceModel, ReadTimeOutLeavesTheNextReplyForTheNextRead)
{
    DeviceModel model;
    Report r{};
    r.fill(0xEE);
    // A timed-out read leaves the buffer as filled (byte 5 is still 0xEE), and replies then come
    // back in the order their requests were written.
    EXPECT_EQ(DeviceModel::timeoutCode, model.read(r.data(), 20));
    EXPECT_EQ(0xEE, r[5]);
    model.write(pollRequest.data(), reportSize);
    model.write(selectRequest.data(), reportSize);
    EXPECT_EQ(Reply::caps, readReply(model));
    EXPECT_EQ(Reply::ack, readReply(model));
}

TEST(DeviceModel, PaceSpacesTheReportsItTakes)
{
    DeviceModel model;
    model.setPace(std::chrono::milliseconds(2));
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 21; ++i)
        model.write(eotRequest.data(), reportSize);
    // With a 2 ms pace, 21 reports need at least 20 gaps, so at least 40 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
}

TEST(DeviceModel, UnknownRequestsAreCountedAndIgnored)
{
    DeviceModel model;
    // Neither request matches a known kind: the first has an unused command, the second an unused
    // byte 1. Each is counted as unknown and gets no reply.
    EXPECT_EQ(Reply::none, send(model, request(0xF8, 0x41)));
    EXPECT_EQ(Reply::none, send(model, request(0xF7, 0x40)));
    EXPECT_EQ(2u, model.stats().count(Kind::unknown));
}

TEST(DeviceModel, DigestIsFnv1a64)
{
    // FNV-1a 64 of nothing is its offset basis. The third argument continues a running hash, so
    // hashing "foo" and then "bar" equals hashing "foobar".
    EXPECT_EQ(0xcbf29ce484222325ULL, fnv1a64("", 0));
    EXPECT_EQ(0xaf63dc4c8601ec8cULL, fnv1a64("a", 1));
    EXPECT_EQ(0x85944171f73967e8ULL, fnv1a64("foobar", 6));
    EXPECT_EQ(fnv1a64("foobar", 6), fnv1a64("bar", 3, fnv1a64("foo", 3)));
}

TEST(DeviceModel, NamesRoundTrip)
{
    // The bound is inclusive, so every value from 0 up to kindCount itself must round-trip through
    // its name.
    for (int k = 0; k <= kindCount; ++k) {
        Kind kind;
        ASSERT_TRUE(kindFromName(kindName(static_cast<Kind>(k)), kind));
        EXPECT_EQ(static_cast<Kind>(k), kind);
    }
    Fault fault;
    EXPECT_TRUE(faultFromName("wrong", fault));
    EXPECT_EQ(Fault::wrongForm, fault);
    // Fault names match case-sensitively, so "Wrong" is refused.
    EXPECT_FALSE(faultFromName("Wrong", fault));
}
