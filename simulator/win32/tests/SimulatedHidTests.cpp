// The device layer's Windows side, for real, against simulated interfaces in its
// call table: enumeration and sharing, whole loads, pulled plugs, notifications
// through the layer's window, and the flush before an acknowledged request.
#include "klsim/SimulatedHid.h"
#include "TestSupport.h"

#include "DeviceNotification.h"
#include "HIDDevice.h"
#include "HIDTransmission.h"
#include "win32/Win32Api.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace klsim;
using namespace klsim::win32;
using klsim::testing::digestOf;
using klsim::testing::load;
using klsim::testing::makeImage;

namespace {

// The application's device table.
const int vendorIds[] = {0xFF00, 0x2B2B};
// The entries are paired with vendorIds by index: entry i is the pair (vendorIds[i],
// productIds[i]).
const int productIds[] = {0x0101, 0x5002};

// An empty instance lets the simulation pick the "sim", "sim2", … names.
InterfaceOptions device(int vendorId, int productId, const wchar_t* instance = L"",
                        bool plugged = true)
{
    InterfaceOptions o;
    o.vendorId = vendorId;
    o.productId = productId;
    o.instance = instance;
    o.plugged = plugged;
    return o;
}

// The list holds devices that are open. The tests check this through openHandles.
std::vector<klhid::HIDDevice*> enumerate()
{
    std::vector<klhid::HIDDevice*> devices;
    klhid::enumerateDevices(vendorIds, productIds, 2, devices);
    return devices;
}

// Clearing the list after the releases keeps Held's destructor from releasing the same devices a
// second time.
void releaseAll(std::vector<klhid::HIDDevice*>& devices)
{
    for (auto* d : devices)
        d->release();
    devices.clear();
}

// A nonzero result from openDevice gives null, so a test can compare the result with nullptr.
klhid::HIDDevice* open(const std::wstring& path)
{
    klhid::HIDDeviceIdentifier identifier;
    identifier.setPath(path.c_str());
    klhid::HIDDevice* device = nullptr;
    return klhid::openDevice(identifier, &device) == 0 ? device : nullptr;
}

// Each device in the list, released when the test ends.
struct Held {
    std::vector<klhid::HIDDevice*> devices;
    ~Held() { releaseAll(devices); }
};

// Interface 2 has the vendor of pair 0 and the product of pair 1. It matches no pair, because
// pairs are only checked by index. Interface 3 is unplugged, so it is neither listed nor openable.
TEST(SimulatedHid, EnumerationListsTheTablePairsOnlyInTheListOrder)
{
    SimulatedHid sim({device(0xFF00, 0x0101), device(0x2B2B, 0x5002),
                      device(0xFF00, 0x5002),                          // pairs by index only
                      device(0xFF00, 0x0101, L"gone", false)});
    EXPECT_EQ(sim.path(0), L"\\\\?\\hid#vid_ff00&pid_0101#sim#{4d1e55b2-f16f-11cf-88cb-001111000030}");

    Held held{enumerate()};
    ASSERT_EQ(held.devices.size(), 2u);   // Wine's own mouse and keyboard are listed but not ours
    for (std::size_t i = 0; i < 2; ++i) {
        klhid::HIDDevice& d = *held.devices[i];
        EXPECT_EQ(std::wstring(d.impl->devicePath), sim.path(i));
        EXPECT_EQ(d.vendorId, vendorIds[i]);
        EXPECT_EQ(d.productId, productIds[i]);
        // The length is 33: a 32-byte report plus its report ID.
        EXPECT_EQ(d.impl->inputReportLength, 33);
        EXPECT_EQ(d.impl->outputReportLength, 33);
        // Each listed device keeps its handle open until it is released.
        EXPECT_EQ(sim.openHandles(i), 1);
    }
    EXPECT_EQ(sim.openHandles(2), 0);   // opened, looked at and closed again
    EXPECT_EQ(open(sim.path(3)), nullptr);

    // Releasing closes the handles, and the counts fall back to zero.
    releaseAll(held.devices);
    EXPECT_EQ(sim.openHandles(0), 0);
    EXPECT_EQ(sim.openHandles(1), 0);
}

// The second pair of this table names a system device. Its calls go to the real API, and the list
// puts it before ours.
TEST(SimulatedHid, TheSystemsOwnDevicesStayBehindTheirRealCalls)
{
    SimulatedHid sim;
    // Wine's virtual mouse comes first in the list, ours after the system's.
    const int vendors[] = {0xFF00, 0x845E};
    const int products[] = {0x0101, 0x0001};
    Held held;
    ASSERT_EQ(klhid::enumerateDevices(vendors, products, 2, held.devices), 0);
    ASSERT_EQ(held.devices.size(), 2u);
    klhid::HIDDevice& mouse = *held.devices[0];
    EXPECT_EQ(mouse.vendorId, 0x845E);
    EXPECT_EQ(mouse.impl->inputReportLength, 2);
    EXPECT_EQ(std::wstring(held.devices[1]->impl->devicePath), sim.path());
    unsigned char report[32] = {};
    // A read that times out returns 996 here, as in the simulated reads below.
    EXPECT_EQ(mouse.read(report, 32, 50), 996);   // a real read, withdrawn
}

TEST(SimulatedHid, SharingIsThatOfTheOpenThatHoldsTheInterface)
{
    SimulatedHid sim;
    {
        // While enumerate's open holds the interface, a further open by path is refused.
        Held held{enumerate()};   // exclusive
        ASSERT_EQ(held.devices.size(), 1u);
        EXPECT_EQ(open(sim.path()), nullptr);
    }
    // Two opens by path share the interface, so enumerate's exclusive open then fails and it lists
    // nothing.
    Held shared;
    shared.devices.push_back(open(sim.path()));
    shared.devices.push_back(open(sim.path()));
    EXPECT_NE(shared.devices[0], nullptr);
    EXPECT_NE(shared.devices[1], nullptr);
    EXPECT_TRUE(enumerate().empty());
}

TEST(SimulatedHid, AWholeLoadAndExecuteReachTheDevice)
{
    SimulatedHid sim;
    const auto image = makeImage(7, 0x0203);
    Held held{enumerate()};
    ASSERT_EQ(held.devices.size(), 1u);
    // The transmission drives the one listed device.
    klhid::HIDTransmission t(held.devices[0]);

    ASSERT_EQ(load(t, image), klhid::resultOk);
    EXPECT_EQ(t.sendVerUpExec(), klhid::resultOk);
    EXPECT_EQ(t.sendEndOfTransmission(), klhid::resultOk);

    const Stats s = sim.model().stats();
    EXPECT_TRUE(s.imageComplete);
    EXPECT_EQ(s.bytesAssembled, static_cast<std::uint64_t>(imageSize));
    EXPECT_EQ(s.digest, digestOf(image));
    EXPECT_EQ(s.softwareVersion, 0x0203);
    // Each framing request reaches the model once. Only intermediate blocks repeat.
    EXPECT_EQ(s.count(Kind::select), 1u);
    EXPECT_EQ(s.count(Kind::startData), 1u);
    EXPECT_EQ(s.count(Kind::endData), 1u);
    EXPECT_EQ(s.count(Kind::execute), 1u);
    EXPECT_EQ(s.count(Kind::endOfTransmission), 1u);
    // 29 bytes in the start, up to 29 in the end, the rest 29 at a time.
    EXPECT_EQ(s.count(Kind::intermediateData), static_cast<std::uint64_t>((imageSize - 29 - 1) / 29));
}

TEST(SimulatedHid, APullDuringTheLoadFailsItAndTheDeviceComesBackOnPlug)
{
    SimulatedHid sim;
    // The model refuses a write partway into the load, as if its plug were pulled, and that
    // unplugs the interface.
    sim.model().pullPlugAtWrite(5000);
    const auto image = makeImage(3, 0x0300);
    {
        Held held{enumerate()};
        ASSERT_EQ(held.devices.size(), 1u);
        klhid::HIDTransmission t(held.devices[0]);
        EXPECT_EQ(load(t, image), 1167);   // ERROR_DEVICE_NOT_CONNECTED
        EXPECT_FALSE(sim.plugged());
        EXPECT_EQ(t.sendEndOfTransmission(), 1167);   // the handle stays dead
        // The unplugged interface is neither listed nor openable by path.
        EXPECT_TRUE(enumerate().empty());
        EXPECT_EQ(open(sim.path()), nullptr);
        EXPECT_FALSE(sim.model().stats().imageComplete);
    }

    // After the plug, only a new open works, because the earlier handle stays dead. This load
    // completes, and its digest shows the image came whole from it.
    sim.plug();
    Held held;
    held.devices.push_back(open(sim.path()));
    ASSERT_NE(held.devices[0], nullptr);
    klhid::HIDTransmission t(held.devices[0]);
    ASSERT_EQ(load(t, image), klhid::resultOk);
    EXPECT_EQ(sim.model().stats().digest, digestOf(image));
}

TEST(SimulatedHid, AnUnplugEndsAReadThatWaits)
{
    SimulatedHid sim;
    Held held{enumerate()};
    ASSERT_EQ(held.devices.size(), 1u);
    klhid::HIDDevice* d = held.devices[0];
    auto reading = std::async(std::launch::async, [d] {
        unsigned char reply[32];
        return d->read(reply, 32, 60000);
    });
    // The read is under way once the device has nothing for it.
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           sim.plugged())
        sim.unplug();
    EXPECT_EQ(reading.get(), 1167);
}

TEST(SimulatedHid, ReadsTimeOutCleanlyAndEveryOpenHandleGetsEachReport)
{
    SimulatedHid sim;
    Held held;
    held.devices.push_back(open(sim.path()));
    held.devices.push_back(open(sim.path()));
    ASSERT_NE(held.devices[0], nullptr);
    ASSERT_NE(held.devices[1], nullptr);

    // The first byte is preset, so the test can show that a timed-out read leaves the buffer
    // untouched.
    unsigned char reply[32] = {0xEE};
    EXPECT_EQ(held.devices[0]->read(reply, 32, 50), 996);
    EXPECT_EQ(reply[0], 0xEE);

    Report report{};
    report[2] = 0x42;
    // One reply from the device is copied into the queue of every handle open at that moment.
    sim.model().queueReply(report);
    for (auto* d : held.devices) {
        unsigned char got[32] = {};
        EXPECT_EQ(d->read(got, 32, 5000), 0);
        EXPECT_EQ(got[2], 0x42);
        // With a time-out of 0 and an empty queue, the read returns 996 at once, which proves that
        // each handle got exactly one copy.
        EXPECT_EQ(d->read(got, 32, 0), 996);   // one copy each, nothing left over
    }
}

TEST(SimulatedHid, TheFlushBeforeARequestDropsALateReplyOnly)
{
    SimulatedHid sim;
    Held held{enumerate()};
    ASSERT_EQ(held.devices.size(), 1u);
    klhid::HIDTransmission t(held.devices[0]);

    // The acknowledge of the first select comes after its time-out (100 ms).
    sim.model().injectFault(Kind::select, Fault::delay, 1, 400);
    EXPECT_EQ(t.sendVerUpSelect(), 996);
    DeviceModel::Clock::time_point due;
    // The test sleeps until just past the reply's due time, so the late acknowledge sits in the
    // handle's input queue before the next request.
    ASSERT_TRUE(sim.model().nextReplyTime(due));
    std::this_thread::sleep_until(due + std::chrono::milliseconds(20));

    // Without the flush the late acknowledge would answer the refused select.
    sim.model().injectFault(Kind::select, Fault::nak);
    EXPECT_EQ(t.sendVerUpSelect(), klhid::resultNak);
    EXPECT_EQ(t.sendVerUpSelect(), klhid::resultOk);

    // A reply still on its way is not the host's yet: the flush leaves it.
    sim.model().injectFault(Kind::select, Fault::delay, 1, 300);
    // HidD_FlushQueue through the table empties this handle's queue and returns TRUE.
    EXPECT_EQ(klhid::win32Api().HidD_FlushQueue(held.devices[0]->impl->handle), TRUE);
    // A 300 ms delay makes this select time out too. Its acknowledge is still inside the model, so
    // flushInput leaves it alone, and the read then gets it within 5 s.
    EXPECT_EQ(t.sendVerUpSelect(), 996);
    unsigned char reply[32] = {};
    EXPECT_EQ(held.devices[0]->flushInput(), 0);
    EXPECT_EQ(held.devices[0]->read(reply, 32, 5000), 0);
    EXPECT_EQ(reply[2], 0x06);
}

TEST(SimulatedHid, OverlappedCallsBehaveAsTheSystemsDo)
{
    SimulatedHid sim;
    const klhid::Win32Api& api = klhid::win32Api();
    HANDLE h = api.CreateFileW(sim.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The event is an auto-reset event that each overlapped call here signals when it ends.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED o{};
    o.hEvent = event;
    unsigned char report[33] = {};
    DWORD count = 0;

    // A read with nothing to read is under way until cancelled.
    EXPECT_FALSE(api.ReadFile(h, report, 33, &count, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(api.GetOverlappedResult(h, &o, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // The cancel finds the pending read. The waiting GetOverlappedResult then reports it aborted,
    // and a second cancel finds nothing to cancel.
    EXPECT_TRUE(api.CancelIoEx(h, &o));
    EXPECT_FALSE(api.GetOverlappedResult(h, &o, &count, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(api.CancelIoEx(h, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    // Whole reports with report ID 0 only.
    struct Case {
        DWORD length;
        unsigned char id;
        DWORD error;
    } cases[] = {{32, 0, ERROR_INVALID_USER_BUFFER}, {34, 0, ERROR_INVALID_USER_BUFFER},
                 {33, 1, ERROR_INVALID_PARAMETER}};
    // The array has 34 bytes, so the 34-byte case stays inside it. Byte 0 carries the report ID
    // under test.
    unsigned char big[34] = {};
    // Each of these writes fails at once, without pending: a wrong length gives
    // ERROR_INVALID_USER_BUFFER, and a nonzero ID gives ERROR_INVALID_PARAMETER.
    for (const Case& c : cases) {
        big[0] = c.id;
        EXPECT_FALSE(api.WriteFile(h, big, c.length, &count, &o)) << c.length;
        EXPECT_EQ(GetLastError(), c.error) << c.length;
    }

    // A write ends when the device has taken the report; its reply is read.
    report[2] = 0x01;   // a capability poll: flag 0, type 1, command 0x21
    report[3] = 0x21;
    // The write may finish at once or pend. Either way, the waiting GetOverlappedResult must then
    // give all 33 bytes.
    if (!api.WriteFile(h, report, 33, &count, &o)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    EXPECT_TRUE(api.GetOverlappedResult(h, &o, &count, TRUE));
    EXPECT_EQ(count, 33u);
    if (!api.ReadFile(h, report, 33, &count, &o)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    EXPECT_TRUE(api.GetOverlappedResult(h, &o, &count, TRUE));
    EXPECT_EQ(count, 33u);
    // The reply comes with report ID 0 in front and carries the polled command 0x21 back.
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[3], 0x21);

    // After the unplug, the open handle fails attributes and reads with
    // ERROR_DEVICE_NOT_CONNECTED, yet CloseHandle still succeeds and drops the count.
    sim.unplug();
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    EXPECT_FALSE(api.HidD_GetAttributes(h, &attributes));
    EXPECT_FALSE(api.ReadFile(h, report, 33, &count, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(api.CloseHandle(h));
    EXPECT_EQ(sim.openHandles(), 0);
    CloseHandle(event);
}

// Records one callback: its event, its path, and the thread it ran on.
struct Change {
    int event;
    std::wstring path;
    DWORD thread;
};
// It is global because recordChange receives only a void* it does not use.
std::vector<Change> changes;

void recordChange(int event, const klhid::HIDDeviceIdentifier* identifier, void*)
{
    changes.push_back({event, identifier->getPath(), GetCurrentThreadId()});
}

// Retrieves this thread's messages until count changes have come (or 30 s).
bool pumpUntil(std::size_t count)
{
    const DWORD start = GetTickCount();
    while (changes.size() < count && GetTickCount() - start < 30000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    return changes.size() >= count;
}

TEST(SimulatedHid, PlugAndUnplugReachTheNotificationCallbackThroughItsWindow)
{
    SimulatedHid sim({device(0xFF00, 0x0101), device(0x2B2B, 0x5002)});
    changes.clear();
    // The notification window is created on this thread, so the messages are handled while
    // pumpUntil runs here.
    klhid::startDeviceNotification(recordChange, nullptr);

    // The test pumps between the steps, so the order of removal, arrival and removal is the order
    // in which they were sent.
    sim.unplug(1);
    ASSERT_TRUE(pumpUntil(1));
    sim.plug(1);
    sim.unplug(0);
    ASSERT_TRUE(pumpUntil(3));
    // A null callback ends the listening, as the last line expects.
    klhid::startDeviceNotification(nullptr, nullptr);

    // Every callback must have run on this test's thread, the thread of the window.
    const Change expected[] = {{klhid::deviceRemoved, sim.path(1), GetCurrentThreadId()},
                               {klhid::deviceArrived, sim.path(1), GetCurrentThreadId()},
                               {klhid::deviceRemoved, sim.path(0), GetCurrentThreadId()}};
    ASSERT_EQ(changes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(changes[i].event, expected[i].event) << i;
        EXPECT_EQ(changes[i].path, expected[i].path) << i;
        EXPECT_EQ(changes[i].thread, expected[i].thread) << i;
    }
    sim.unplug(0);   // already out: nothing more
    sim.plug(0);     // sent while nobody listens, and taken up when the object ends
}

} // namespace
