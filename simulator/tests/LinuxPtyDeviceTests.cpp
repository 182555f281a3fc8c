// The library's Linux side for real, against the simulated device behind a
// fake sysfs and dev tree: in process (PtyDevice) and as the klsim program.
#include "klsim/PtyDevice.h"
#include "klsim/SimProcess.h"
#include "TestSupport.h"

#include "HIDDevice.h"
#include "HIDTransmission.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

using namespace klsim;
using klsim::testing::digestOf;
using klsim::testing::load;
using klsim::testing::makeImage;
using klsim::testing::RecordingDevice;

namespace {

// Two vendor/product pairs passed to enumerateDevices with a count of 2. 0xFF00/0x0101 is what a
// device gets when no ids are given (see OptionsTests), and 0x1234/0x5002 is the pair
// WholeUpgradeThroughTheLinuxSide gives its PtyDevice, so both kinds of start are found.
const int vendorIds[] = {0xFF00, 0x1234};
const int productIds[] = {0x0101, 0x5002};

// Widens each byte to one wide character. This keeps a path intact only while it is plain ASCII,
// as the mkdtemp paths here are.
std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Each test gets its own temporary tree and points the library's sysfs and dev roots at it through
// the environment. TearDown puts the variables back and deletes the tree, so no test sees
// another's device nodes.
class FakeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/klsim-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root = pattern;
        keep("KLHID_SYSFS_ROOT", root + "/sys");
        keep("KLHID_DEV_ROOT", root + "/dev");
    }

    void TearDown() override
    {
        // Restores every variable that keep saved: one that existed gets its old value back, and
        // one that did not is unset again, so the environment after the test matches the one
        // before.
        for (const auto& v : saved) {
            if (v.second.first)
                ::setenv(v.first.c_str(), v.second.second.c_str(), 1);
            else
                ::unsetenv(v.first.c_str());
        }
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The devices the library finds now; the caller releases them.
    std::vector<klhid::HIDDevice*> enumerate()
    {
        // A fresh scan on each call, so a count taken after an unplug or a plug sees the tree as
        // it is at that moment.
        std::vector<klhid::HIDDevice*> devices;
        klhid::enumerateDevices(vendorIds, productIds, 2, devices);
        return devices;
    }

    std::size_t countDevices()
    {
        auto devices = enumerate();
        // Each device is released at once, since only the number of devices is wanted.
        for (auto* d : devices)
            d->release();
        return devices.size();
    }

    std::string root;

private:
    void keep(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        // Records whether the variable existed as well as its value, because an absent variable
        // and an empty one are restored differently.
        saved.emplace_back(name, std::make_pair(old != nullptr, std::string(old ? old : "")));
        ::setenv(name, value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

struct Released {
    void operator()(klhid::HIDDevice* d) const { d->release(); }
};
using DevicePtr = std::unique_ptr<klhid::HIDDevice, Released>;

// Expects exactly one device and keeps the first. Any extra ones are released here, and with none
// the result is empty, which the callers' ASSERT_TRUE then stops on.
DevicePtr only(std::vector<klhid::HIDDevice*> devices)
{
    EXPECT_EQ(1u, devices.size());
    for (std::size_t i = 1; i < devices.size(); ++i)
        devices[i]->release();
    return DevicePtr(devices.empty() ? nullptr : devices[0]);
}

// Until a report waits in the host's queue of the open device.
bool awaitQueuedReport(klhid::HIDDevice& device)
{
    // Asks poll for readable input on the device's handle, with a 10 second ceiling. Nothing is
    // read, so the report stays queued for the next transaction to meet.
    pollfd p{device.impl->handle, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 && (p.revents & POLLIN);
}

// A select whose acknowledge comes after its time-out, the caller's pause until
// that acknowledge is queued, the select again and a start data; then an end
// data that the device must refuse (far too short).
void lateSelectThenRefusedEnd(klhid::HIDDevice& device, const std::function<void()>& makeSelectLate)
{
    klhid::HIDTransmission t(&device);
    const unsigned char data[32] = {1, 2, 3};
    int sent = -1;
    makeSelectLate();
    // makeSelectLate delays the next select, so the first select ends in 996, the time-out. The
    // second select must still get its own acknowledge while the late one sits in the queue. The
    // end data's refusal checks that no reply is read one behind, where an earlier acknowledge
    // would show as ok.
    EXPECT_EQ(996, t.sendVerUpSelect());
    ASSERT_TRUE(awaitQueuedReport(device));
    EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());
    EXPECT_EQ(klhid::resultOk, t.sendVerUpStartData(data, 32, sent));
    EXPECT_EQ(klhid::resultNak, t.sendVerUpEndData(data, 26, sent));
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
}

} // namespace

TEST_F(FakeTree, WholeUpgradeThroughTheLinuxSide)
{
    Identity id;
    id.unit = 4;
    auto model = std::make_shared<DeviceModel>(id);
    PtyDevice sim(model, PtyOptions{root, 0, 0x1234, 0x5002});
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;

    // The pty device must be the only one the filter finds in the fake tree.
    DevicePtr device = only(enumerate());
    ASSERT_TRUE(device);
    EXPECT_EQ(0x1234, device->vendorId);
    EXPECT_EQ(0x5002, device->productId);
    EXPECT_EQ(33, device->impl->inputReportLength);
    EXPECT_EQ(33, device->impl->outputReportLength);
    klhid::HIDDeviceIdentifier node;
    node.setPath(wide(sim.nodePath()).c_str());
    // An identifier built from the simulator's node path must match the enumerated device, so
    // enumeration reports that very node.
    EXPECT_TRUE(device->matches(node));

    klhid::HIDTransmission t(device.get());
    ASIOCaps caps;
    ASSERT_EQ(klhid::resultOk, t.pollASIOCaps(caps));
    EXPECT_EQ(4, caps.unit);
    // Mode 2 is what a model with the default identity reports, and in it selects are accepted.
    EXPECT_EQ(2, caps.mode);

    const auto image = makeImage(11, 0x0311);
    ASSERT_EQ(klhid::resultOk, load(t, image));
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
    // Execute after the load installs the image, whose version word makeImage set to 0x0311; the
    // next poll reports it.
    EXPECT_EQ(klhid::resultOk, t.sendVerUpExec());
    EXPECT_EQ(klhid::resultOk, t.sendEndOfTransmission());
    ASSERT_EQ(klhid::resultOk, t.pollASIOCaps(caps));
    EXPECT_EQ(0x0311, caps.softwareVersion);

    const Stats s = model->stats();
    // 18077 intermediate pieces, the same count as in the in-process test, so the pty path neither
    // loses nor repeats a piece.
    EXPECT_EQ(18077u, s.count(Kind::intermediateData));
    // One end of transmission after the load and one after the execute.
    EXPECT_EQ(2u, s.count(Kind::endOfTransmission));
    // The digest equals fnv1a64 of the image, so the device stored the bytes whole and in order.
    EXPECT_EQ(digestOf(image), s.digest);
}

TEST_F(FakeTree, FaultsReachTheHostAsTheirCodes)
{
    auto model = std::make_shared<DeviceModel>();
    PtyDevice sim(model, PtyOptions{root});
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    DevicePtr device = only(enumerate());
    ASSERT_TRUE(device);
    klhid::HIDTransmission t(device.get());

    struct Case {
        const char* name;
        Kind kind;
        Fault fault;
        unsigned delayMs;
        int expected;
    };
    // One transmission runs all cases, so a fault that left a stray reply behind would show in the
    // select that follows it.
    const Case cases[] = {
        {"no reply", Kind::select, Fault::noReply, 0, 996},
        {"wrong form", Kind::select, Fault::wrongForm, 0, klhid::resultUnexpectedReply},
        {"refused", Kind::select, Fault::nak, 0, klhid::resultNak},
        // Execute waits 3000 ms for its reply: room to spare on a busy machine.
        // The device refuses it, having no image.
        {"late within the time-out", Kind::execute, Fault::delay, 400, klhid::resultNak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arms c.fault on requests of c.kind; c.delayMs is zero except in the delay case.
        model->injectFault(c.kind, c.fault, 1, c.delayMs);
        EXPECT_EQ(c.expected, c.kind == Kind::execute ? t.sendVerUpExec() : t.sendVerUpSelect());
        EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());   // and the next one is served
    }
}

TEST_F(FakeTree, ALateAcknowledgeQueuedOnTheHostIsDropped)
{
    auto model = std::make_shared<DeviceModel>();
    PtyDevice sim(model, PtyOptions{root});
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    DevicePtr device = only(enumerate());
    ASSERT_TRUE(device);
    // A 400 ms delay outlasts the select's wait, so the select ends in 996 before its acknowledge
    // comes.
    lateSelectThenRefusedEnd(*device, [&] { model->injectFault(Kind::select, Fault::delay, 1, 400); });
}

TEST_F(FakeTree, UnplugFailsTheHostsIoAndPlugBringsTheDeviceBack)
{
    auto model = std::make_shared<DeviceModel>();
    PtyDevice sim(model, PtyOptions{root, 3});
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    DevicePtr old = only(enumerate());
    ASSERT_TRUE(old);
    // The recorder sees the raw write and read codes, which HIDTransmission folds into one result.
    RecordingDevice recorded(*old);
    klhid::HIDTransmission oldLink(&recorded);
    ASSERT_EQ(klhid::resultOk, oldLink.sendVerUpSelect());

    sim.unplug();
    // Unplug removes both the dev node and the sysfs entry, which is why enumeration finds nothing
    // afterwards.
    EXPECT_FALSE(std::filesystem::exists(sim.nodePath()));
    EXPECT_FALSE(std::filesystem::exists(sim.entryPath()));
    // EIO is also the number of a reply of the wrong form: the write itself failed.
    EXPECT_EQ(EIO, oldLink.sendVerUpSelect());
    EXPECT_EQ(EIO, recorded.lastWrite);
    EXPECT_EQ(1, recorded.reads);   // the first select's only
    unsigned char buffer[32];
    // This read goes to the device itself, past the recorder, so the reads count checked below
    // stays at 1.
    EXPECT_EQ(EIO, old->read(buffer, 32, 100));   // a hang-up, not a time-out
    EXPECT_EQ(0u, countDevices());

    ASSERT_TRUE(sim.plug(error)) << error;
    // The node comes back, but the handle opened before the unplug does not; only a new open
    // reaches the device.
    EXPECT_EQ(EIO, oldLink.sendVerUpSelect());   // the old handle stays dead
    EXPECT_EQ(EIO, recorded.lastWrite);
    EXPECT_EQ(1, recorded.reads);
    klhid::HIDDeviceIdentifier node;
    node.setPath(wide(sim.nodePath()).c_str());
    klhid::HIDDevice* opened = nullptr;
    // Opened by node path rather than by enumeration; 0 means success.
    ASSERT_EQ(0, klhid::openDevice(node, &opened));
    DevicePtr fresh(opened);
    klhid::HIDTransmission link(fresh.get());
    ASIOCaps caps;
    EXPECT_EQ(klhid::resultOk, link.pollASIOCaps(caps));
}

TEST_F(FakeTree, PulledPlugHangsUpFromTheGivenReportOn)
{
    auto model = std::make_shared<DeviceModel>();
    PtyDevice sim(model, PtyOptions{root});
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    DevicePtr device = only(enumerate());
    ASSERT_TRUE(device);
    RecordingDevice recorded(*device);
    klhid::HIDTransmission t(&recorded);

    // With the pull at write 3, writes 1 and 2 are served, and the third is written but the device
    // hangs up before replying.
    model->pullPlugAtWrite(3);
    EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());
    EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());
    // Went out, but the device hung up: the read itself failed, where a reply
    // of the wrong form (also 5) would have been read.
    EXPECT_EQ(EIO, t.sendVerUpSelect());
    // lastWrite 0 shows the third select's write succeeded, so the failure is the read's.
    EXPECT_EQ(0, recorded.lastWrite);
    EXPECT_EQ(EIO, recorded.lastRead);
    EXPECT_EQ(3, recorded.reads);
    // After the hang-up even writes fail.
    EXPECT_EQ(EIO, t.sendEndOfTransmission());
    EXPECT_EQ(EIO, recorded.lastWrite);
    EXPECT_FALSE(sim.plugged());
    // Only the two selects before the pull are counted as reports.
    EXPECT_EQ(2u, model->stats().reports);
}

#ifdef KLSIM_PROGRAM
TEST_F(FakeTree, TheProgramServesPlugsAndReports)
{
    SimProcess sim;
    std::string error;
    // The device starts in mode 1, so its first select is refused until the mode command below.
    ASSERT_TRUE(sim.start(KLSIM_PROGRAM, {"--root", root, "--unit", "5", "--version", "0x0123", "--mode", "1"},
                          error)) << error;
    EXPECT_EQ(root + "/dev/hidraw0", sim.nodePath());

    {
        DevicePtr device = only(enumerate());
        ASSERT_TRUE(device);
        klhid::HIDTransmission t(device.get());
        ASIOCaps caps;
        ASSERT_EQ(klhid::resultOk, t.pollASIOCaps(caps));
        EXPECT_EQ(5, caps.unit);
        EXPECT_EQ(0x0123, caps.softwareVersion);
        EXPECT_EQ(1, caps.mode);
        EXPECT_EQ(klhid::resultNak, t.sendVerUpSelect());   // not in upgrade mode

        // Each accepted command is answered with "klsim ok" followed by the command's words.
        EXPECT_EQ("klsim ok mode 2", sim.command("mode 2"));
        EXPECT_EQ("klsim ok fault select wrong 1", sim.command("fault select wrong 1"));
        EXPECT_EQ(klhid::resultUnexpectedReply, t.sendVerUpSelect());
        EXPECT_EQ(klhid::resultOk, t.sendVerUpSelect());

        EXPECT_EQ("klsim ok unplug", sim.command("unplug"));
        // Declared after device, so when the block ends this wrapper is destroyed before the
        // handle it refers to.
        RecordingDevice recorded(*device);
        klhid::HIDTransmission recordedLink(&recorded);
        EXPECT_EQ(EIO, recordedLink.pollASIOCaps(caps));
        EXPECT_EQ(EIO, recorded.lastWrite);   // not a reply of the wrong form
        // No reads: the poll failed at its write, so this EIO cannot be a reply of the wrong form.
        EXPECT_EQ(0, recorded.reads);
    }
    // The block has released the handle, and the unplugged device is no longer in the tree.
    EXPECT_EQ(0u, countDevices());
    // A fault on a kind the program does not know is answered with a line beginning "klsim error".
    EXPECT_EQ(0, sim.command("fault nothing nak").find("klsim error"));

    const auto report = SimProcess::fields(sim.command("report"));
    EXPECT_EQ("0", report.at("plugged"));
    // The 4 reports are the caps poll and the three selects: the one refused, the one of the wrong
    // form and the one served. The poll after the unplug failed at its write and was not counted.
    EXPECT_EQ("4", report.at("reports"));
    EXPECT_EQ("3", report.at("select"));
    EXPECT_EQ("1", report.at("poll"));

    EXPECT_EQ("klsim ok plug", sim.command("plug"));
    EXPECT_EQ(1u, countDevices());
    // quit answers with the final report, and the program removes its dev node on the way out.
    const auto last = SimProcess::fields(sim.quit());
    EXPECT_EQ("1", last.at("plugged"));
    EXPECT_EQ("0x0123", last.at("version"));
    EXPECT_FALSE(std::filesystem::exists(root + "/dev/hidraw0"));
}

TEST_F(FakeTree, TheProgramsLateAcknowledgeIsDropped)
{
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start(KLSIM_PROGRAM, {"--root", root}, error)) << error;
    DevicePtr device = only(enumerate());
    ASSERT_TRUE(device);
    lateSelectThenRefusedEnd(*device, [&] {
        EXPECT_EQ("klsim ok fault select delay 1 400", sim.command("fault select delay 1 400"));
    });
    const auto report = SimProcess::fields(sim.quit());
    // Both selects reached the device: the late one and the retry.
    EXPECT_EQ("2", report.at("select"));
}
#endif
