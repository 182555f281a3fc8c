// The in-process simulated device, alone and under the library's transactions.
#include "klsim/SimulatedDevice.h"
#include "TestSupport.h"

#include "HIDTransmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace klsim;
using klsim::testing::digestOf;
using klsim::testing::load;
using klsim::testing::makeImage;

namespace {

// Owns the model, which it shares with the device, and the device itself, which it releases
// through release() at the end of scope. The test keeps the model so it can read stats and inject
// faults while the device uses it.
struct Device {
    explicit Device(const Identity& id = Identity())
        : model(std::make_shared<DeviceModel>(id)), device(new SimulatedDevice(model))
    {
    }
    ~Device() { device->release(); }

    std::shared_ptr<DeviceModel> model;
    SimulatedDevice* device;
};

} // namespace

TEST(SimulatedDevice, KeepsTheDeviceLayersBufferRules)
{
    Device d;
    EXPECT_EQ(0xFF00, d.device->vendorId);
    EXPECT_EQ(0x0101, d.device->productId);
    EXPECT_EQ(33, d.device->impl->inputReportLength);
    EXPECT_EQ(33, d.device->impl->outputReportLength);
    klhid::HIDDeviceIdentifier id;
    id.setPath(L"/SIM/HIDRAW0");
    EXPECT_TRUE(d.device->matches(id));

    // A write cut to 32 bytes, a settings request, then a poll of 3 bytes: the
    // rest of that report keeps the settings bytes.
    unsigned char poll[32] = {0xFF, 0xF1, 0x21};
    // 40 bytes are offered, only 32 are taken, and the write still succeeds.
    EXPECT_EQ(0, d.device->write(poll, 40, 100));
    unsigned char settings[32] = {0xFF, 0xF0, 0x21, 0, 0, 0, 0, 0, 9, 8, 7, 6, 5};
    EXPECT_EQ(0, d.device->write(settings, 32, 100));
    // Only the first 3 bytes of the output buffer change, so the report that goes out carries the
    // settings bytes after them.
    EXPECT_EQ(0, d.device->write(poll, 3, 100));   // bytes 8-12 still 9 8 7 6 5
    // All three writes count as reports.
    EXPECT_EQ(3u, d.model->stats().reports);
    EXPECT_EQ(0, d.device->impl->outputBuffer[0]);

    unsigned char reply[40];
    std::memset(reply, 0xEE, sizeof reply);
    // Replies come back in request order, so the 40-byte poll's reply comes first.
    EXPECT_EQ(0, d.device->read(reply, 40, 100));   // the capability reply
    EXPECT_EQ(0x21, reply[2]);
    EXPECT_EQ(0xEE, reply[32]);   // at most 32 bytes copied
    EXPECT_EQ(0, d.device->read(reply, 32, 100));   // the settings reply
    EXPECT_EQ(0, reply[1] & 0x0F);
    // The settings reply carries back the 9 written at byte 8.
    EXPECT_EQ(9, reply[8]);
    // Both polls are counted: the 40-byte one and the 3-byte one.
    EXPECT_EQ(2u, d.model->stats().count(Kind::capsPoll));

    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(0, d.device->read(reply, 32, 100));
    EXPECT_EQ(0x21, reply[2]);
    // The queue is empty now, so a 20 ms read ends in 996.
    EXPECT_EQ(996, d.device->read(reply, 32, 20));
    EXPECT_EQ(0x21, reply[2]);   // untouched after the time-out
}

TEST(SimulatedDevice, WholeUpgradeThroughTheTransactions)
{
    Identity id;
    id.unit = 3;
    id.softwareVersion = 0x0102;
    Device d(id);
    klhid::HIDTransmission t(d.device);
    const auto image = makeImage(7, 0x0207);

    ASIOCaps caps;
    ASSERT_EQ(klhid::resultOk, t.pollASIOCaps(caps));
    EXPECT_EQ(3, caps.unit);
    EXPECT_EQ(0x0102, caps.softwareVersion);
    EXPECT_EQ(2, caps.mode);

    ASSERT_EQ(klhid::resultOk, load(t, image));
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
    Stats s = d.model->stats();
    EXPECT_EQ(18077u, s.count(Kind::intermediateData));
    // 18081 is the select, the start data, the 18077 intermediate pieces, the end data and the end
    // of transmission: 1+1+18077+1+1.
    EXPECT_EQ(1 + 18081u, s.reports);   // the poll, then the load
    EXPECT_TRUE(s.imageComplete);
    EXPECT_EQ(digestOf(image), s.digest);

    EXPECT_EQ(klhid::resultOk, t.sendVerUpExec());
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
    ASSERT_EQ(klhid::resultOk, t.pollASIOCaps(caps));
    // The new version shows only after execute.
    EXPECT_EQ(0x0207, caps.softwareVersion);
}

TEST(SimulatedDevice, RefusalsComeBackAsNak)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    const unsigned char data[32] = {1, 2, 3};
    int sent = -1;

    EXPECT_EQ(klhid::resultNak, t.sendVerUpExec());   // no image yet
    d.model->setMode(0);
    EXPECT_EQ(klhid::resultNak, t.sendVerUpSelect());
    d.model->setMode(upgradeMode);
    EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());
    EXPECT_EQ(klhid::resultOk, t.sendVerUpStartData(data, 32, sent));
    // A start data carries 29 of the 32 bytes.
    EXPECT_EQ(29, sent);
    EXPECT_EQ(klhid::resultNak, t.sendVerUpEndData(data, 26, sent));   // far too short
    // A refused request reports 0 bytes sent.
    EXPECT_EQ(0, sent);
}

// Until the reply that the delay fault holds back has reached the host.
static void awaitLateReply(DeviceModel& model)
{
    DeviceModel::Clock::time_point when;
    // nextReplyTime gives the moment the held-back reply is due; the test fails if no reply is
    // pending.
    ASSERT_TRUE(model.nextReplyTime(when));
    // Some platforms wake a little early.
    while (DeviceModel::Clock::now() < when)
        std::this_thread::sleep_until(when);
}

TEST(SimulatedDevice, InjectedFaultsGiveTheTransactionCodes)
{
    const unsigned char data[32] = {};
    struct Case {
        const char* name;
        Fault fault;
        int expected;
    };
    const Case cases[] = {
        {"no reply", Fault::noReply, 996},
        {"wrong form", Fault::wrongForm, klhid::resultUnexpectedReply},
        {"refused", Fault::nak, klhid::resultNak},
        {"late beyond the time-out", Fault::delay, 996},
    };
    // Each case gets a fresh device, so one case's faults and late replies cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        klhid::HIDTransmission t(d.device);
        ASSERT_EQ(klhid::resultOk, t.sendVerUpSelect());
        // Late by 300 ms beyond each time-out, which a busy machine cannot eat.
        d.model->injectFault(Kind::startData, c.fault, 1, 400);
        int sent = -1;
        EXPECT_EQ(c.expected, t.sendVerUpStartData(data, 32, sent));
        EXPECT_EQ(0, sent);
        if (c.fault == Fault::delay) {
            // Its acknowledge comes after all; keep it from the next exchange.
            awaitLateReply(*d.model);
            // Drops the late acknowledge that has now arrived, so the poll below meets an empty
            // queue.
            d.model->dropQueuedReplies();
        }

        d.model->injectFault(Kind::capsPoll, c.fault, 1, 1400);
        ASIOCaps caps;
        caps.unit = 9;
        // A refusal given in answer to a poll comes back as an unexpected reply, not as resultNak.
        const int pollExpected = c.fault == Fault::nak ? klhid::resultUnexpectedReply : c.expected;
        EXPECT_EQ(pollExpected, t.pollASIOCaps(caps));
        // A failed poll leaves caps as it was.
        EXPECT_EQ(9, caps.unit);
    }
}

// The same 400 ms delay makes a select time out but not an execute, so the execute waits longer.
// The execute also gets its own Nak and not the select's acknowledge queued before it.
TEST(SimulatedDevice, ExecuteWaitsLongerThanTheOtherAcknowledgedRequests)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    d.model->injectFault(Kind::select, Fault::delay, 1, 400);
    EXPECT_EQ(996, t.sendVerUpSelect());
    awaitLateReply(*d.model);
    d.model->injectFault(Kind::execute, Fault::delay, 1, 400);
    EXPECT_EQ(klhid::resultNak, t.sendVerUpExec());   // no image yet
}

TEST(SimulatedDevice, ALateAcknowledgeIsNeverTakenForTheNextRequestsReply)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    const unsigned char data[32] = {1, 2, 3};
    int sent = -1;

    d.model->injectFault(Kind::select, Fault::delay, 1, 400);
    EXPECT_EQ(996, t.sendVerUpSelect());
    awaitLateReply(*d.model);   // the caller's pause before it tries again
    EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());
    EXPECT_EQ(klhid::resultOk, t.sendVerUpStartData(data, 32, sent));
    // Far too short: refused, whatever acknowledges came before.
    EXPECT_EQ(klhid::resultNak, t.sendVerUpEndData(data, 26, sent));
    EXPECT_EQ(0, sent);

    d.model->injectFault(Kind::select, Fault::delay, 1, 400);
    EXPECT_EQ(996, t.sendVerUpSelect());
    awaitLateReply(*d.model);
    // The late select acknowledge sits queued when execute runs, yet execute still returns its own
    // refusal.
    EXPECT_EQ(klhid::resultNak, t.sendVerUpExec());   // still no image
}

TEST(SimulatedDevice, TheRoadCompletesWhenOneReplyComesLate)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    d.model->injectFault(Kind::select, Fault::delay, 1, 400);
    EXPECT_EQ(996, t.sendVerUpSelect());
    awaitLateReply(*d.model);

    const auto image = makeImage(5, 0x0207);
    // load begins with its own select, made after the late acknowledge has arrived.
    ASSERT_EQ(klhid::resultOk, load(t, image));   // selects again
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
    EXPECT_EQ(digestOf(image), d.model->stats().digest);
    EXPECT_EQ(klhid::resultOk, t.sendVerUpExec());
    // Execute takes softwareVersion from the image's version word.
    EXPECT_EQ(0x0207, d.model->stats().softwareVersion);
}

TEST(SimulatedDevice, PulledPlugFailsEveryTransaction)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    const unsigned char data[32] = {};
    int sent = -1;
    ASSERT_EQ(klhid::resultOk, t.sendVerUpSelect());
    ASSERT_EQ(klhid::resultOk, t.sendVerUpStartData(data, 32, sent));
    // Two reports have gone out (the select and the start data), so the pull falls on write 4. The
    // next intermediate data, write 3, is served; the one after it fails with the code 1167 given
    // here.
    d.model->pullPlugAtWrite(d.model->stats().reports + 2, 1167);
    EXPECT_EQ(klhid::resultOk, t.sendVerUpIntermediateData(data, 32, sent));
    EXPECT_EQ(1167, t.sendVerUpIntermediateData(data, 32, sent));
    EXPECT_EQ(0, sent);
    EXPECT_EQ(1167, t.sendEndOfTransmission());
    ASIOCaps caps;
    EXPECT_EQ(1167, t.pollASIOCaps(caps));
    ASIOSetting setting;
    EXPECT_EQ(1167, t.receiveASIOSetting(setting));   // reads fail as well
}

TEST(SimulatedDevice, SettingsWrittenAreReadBack)
{
    Device d;
    klhid::HIDTransmission t(d.device);
    ASIOSetting in;
    in.byte8 = 0x12;
    in.byte9 = 0x34;
    in.word10 = 0xABCD;
    in.byte12 = 0x56;
    ASIOSetting out;
    // 996, because no settings reply is queued yet.
    EXPECT_EQ(996, t.receiveASIOSetting(out));   // nothing to read yet
    EXPECT_EQ(klhid::resultOk, t.sendASIOSetting(in));
    ASSERT_EQ(klhid::resultOk, t.receiveASIOSetting(out));
    EXPECT_EQ(0x12, out.byte8);
    EXPECT_EQ(0x34, out.byte9);
    EXPECT_EQ(0xABCD, out.word10);
    EXPECT_EQ(0x56, out.byte12);
}
