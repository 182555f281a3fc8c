// The device layer on the hidraw side, against a stand-in sysfs and dev tree.
#include "HIDDevice.h"
#include "HIDTransmission.h"

#include "../HidrawAccess.h"
#include "FailingAllocator.h"
#include "FakeTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

namespace {

using fake::Bytes;

// The result read and write give when their time-out runs out, as the tests below check.
constexpr int timeoutCode = 996;

// The two arrays are read as pairs by index, (0xFF00, 0x0101) and (0x2B2B, 0x5002); a crossed pair
// such as (0xFF00, 0x5002) is not in the table.
const int tableVendors[] = {0xFF00, 0x2B2B};
const int tableProducts[] = {0x0101, 0x5002};

struct Released {
    // Devices are given back through release, not delete, so DevicePtr ends them the way the
    // library expects.
    void operator()(klhid::HIDDevice* d) const { d->release(); }
};
using DevicePtr = std::unique_ptr<klhid::HIDDevice, Released>;

// Every pointer goes into a DevicePtr and the vector is cleared, so the same vector can be passed
// to enumerateDevices again and nothing is released twice.
std::vector<DevicePtr> own(std::vector<klhid::HIDDevice*>& devices)
{
    std::vector<DevicePtr> owned;
    for (klhid::HIDDevice* d : devices)
        owned.emplace_back(d);
    devices.clear();
    return owned;
}

DevicePtr openPath(const std::wstring& path)
{
    klhid::HIDDeviceIdentifier identifier;
    // A failed setPath is recorded without stopping; openDevice is still tried.
    EXPECT_EQ(identifier.setPath(path.c_str()), 0);
    klhid::HIDDevice* device = nullptr;
    // Any nonzero result gives null, so the caller cannot tell a refusal from a missing node.
    if (klhid::openDevice(identifier, &device) != 0)
        return nullptr;
    return DevicePtr(device);
}

bool matchesPath(const klhid::HIDDevice& device, const std::wstring& path)
{
    klhid::HIDDeviceIdentifier identifier;
    identifier.setPath(path.c_str());
    return device.matches(identifier);
}

Bytes pattern(unsigned char first, std::size_t size)
{
    // Byte i is first + i modulo 256, so pattern(0x10, 32) runs 0x10 to 0x2F.
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(first + i);
    return b;
}

// --- Paths ---

TEST(HidrawPaths, BytesSurviveTheWideRoundTrip)
{
    const std::string cases[] = {
        "/dev/hidraw0",
        "/tmp/klhid-\xC3\xA9/dev/hidraw12",    // UTF-8
        "/x/\xF0\x9F\x8E\xA7",                  // four-byte UTF-8
        "/x/\xFF\xFE\x80",                      // no UTF-8 at all
        "/x/\xC0\xAF",                          // overlong form
        "/x/\xED\xA0\x80",                      // an encoded surrogate
        "/x/\xC3",                              // cut sequence
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // Each path, valid UTF-8 or not, must come back byte for byte after the wide round trip;
        // the two checks after the loop show that valid UTF-8 becomes the real code points.
        EXPECT_EQ(klhid::hidraw::narrowPath(klhid::hidraw::widePath(path).c_str()), path);
    }
    EXPECT_EQ(klhid::hidraw::widePath("/\xC3\xA9"), L"/\u00E9");
    EXPECT_EQ(klhid::hidraw::widePath("/\xF0\x9F\x8E\xA7"), L"/\U0001F3A7");
}

// --- Enumeration ---

class Enumeration : public testing::Test {
protected:
    void SetUp() override
    {
        // hidraw10 is added before hidraw2, so the expected order comes from the number, not from
        // creation; it is also numeric rather than by name, where "hidraw10" would sort before
        // "hidraw2".
        tree.addInterface(10, 0x2B2B, 0x5002);   // second pair
        tree.addInterface(2, 0xFF00, 0x0101);    // first pair
        tree.addInterface(3, 0xFF00, 0x5002);    // crossed pairs
        tree.addInterface(4, 0x2B2B, 0x0101);
        tree.addInterface(5, 0x046D, 0xC52B);    // some other device
        tree.addSysfs(6, fake::hidId(0xFF00, 0x0101), fake::vendorDescriptor32());   // no node
        tree.addInterface(7, 0xFF00, 0x0101, {0x75, 0x08, 0x95});   // cut descriptor
        tree.addSysfs(8, "HID_NAME=no identifiers\n", fake::vendorDescriptor32());
        tree.addFileNode(8);
        // Only the low 16 bits of 0x12FF00 equal 0xFF00, so a cut to 16 bits would wrongly list
        // this one.
        tree.addInterface(9, 0x12FF00, 0x0101);  // no 16-bit vendor
    }

    fake::Tree tree;
};

TEST_F(Enumeration, ListsTheTablePairsInNumericOrderAndClosesTheRest)
{
    const int before = fake::openDescriptorCount();
    std::vector<klhid::HIDDevice*> devices;

    // Only hidraw2 and hidraw10 qualify: 3 and 4 are crossed pairs, 5 is another device and 6 to 9
    // each lack a node, a whole descriptor, an HID_ID or a 16-bit vendor.
    ASSERT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    std::vector<DevicePtr> owned = own(devices);
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_TRUE(matchesPath(*owned[0], tree.widePath(2)));
    EXPECT_EQ(owned[0]->vendorId, 0xFF00);
    EXPECT_EQ(owned[0]->productId, 0x0101);
    EXPECT_TRUE(matchesPath(*owned[1], tree.widePath(10)));
    EXPECT_EQ(owned[1]->vendorId, 0x2B2B);
    EXPECT_EQ(owned[1]->productId, 0x5002);
    // 33 is the 32-byte report plus one leading report ID byte.
    EXPECT_EQ(owned[0]->impl->inputReportLength, 33);
    EXPECT_EQ(owned[0]->impl->outputReportLength, 33);
    // Each listed device keeps one descriptor open; anything else the scan opened must be closed
    // again.
    EXPECT_EQ(fake::openDescriptorCount(), before + 2);

    owned.clear();
    EXPECT_EQ(fake::openDescriptorCount(), before);
}

TEST_F(Enumeration, PairsMatchByIndexAndEachInterfaceOnce)
{
    struct Case {
        const char* name;
        std::vector<int> vendors;
        std::vector<int> products;
        std::vector<int> expected;   // hidraw numbers
    };
    // With count 0 nothing can match; the same pair given twice still lists hidraw2 once. A result
    // of 1 means nothing was listed, 0 at least one device.
    const Case cases[] = {
        {"count 0", {}, {}, {}},
        {"one crossed pair", {0xFF00}, {0x5002}, {3}},
        {"the same pair twice", {0xFF00, 0xFF00}, {0x0101, 0x0101}, {2}},
        {"no pair present", {0x1234}, {0x0101}, {}},
    };
    const int before = fake::openDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<klhid::HIDDevice*> devices;
        const int result = klhid::enumerateDevices(c.vendors.data(), c.products.data(),
                                                   int(c.vendors.size()), devices);
        EXPECT_EQ(result, c.expected.empty() ? 1 : 0);
        std::vector<DevicePtr> owned = own(devices);
        ASSERT_EQ(owned.size(), c.expected.size());
        for (std::size_t i = 0; i < owned.size(); ++i)
            EXPECT_TRUE(matchesPath(*owned[i], tree.widePath(c.expected[i])));
    }
    EXPECT_EQ(fake::openDescriptorCount(), before);
}

TEST_F(Enumeration, DropsWhatTheVectorHeldWithoutReleasingIt)
{
    // Watched sets gone when it is destroyed, showing whether enumerateDevices released what the
    // vector held.
    struct Watched : klhid::HIDDevice {
        explicit Watched(bool& gone) : gone(gone) {}
        ~Watched() override { gone = true; }
        bool& gone;
    };
    bool gone = false;
    auto* held = new Watched(gone);
    // held appears twice; a release of each entry would destroy it twice.
    std::vector<klhid::HIDDevice*> devices{held, held};

    EXPECT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 0, devices), 1);
    EXPECT_TRUE(devices.empty());
    EXPECT_FALSE(gone);

    devices.push_back(held);
    // The vector is replaced rather than appended to: it holds exactly the two found devices, and
    // its first entry is no longer held.
    ASSERT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_NE(devices[0], held);
    own(devices);
    EXPECT_FALSE(gone);
    // Only this release destroys held, so neither call to enumerateDevices released it.
    held->release();
    EXPECT_TRUE(gone);
}

TEST(EnumerationWithoutTree, NoHidrawClassGivesNothing)
{
    fake::Tree tree;
    ::setenv("KLHID_SYSFS_ROOT", "/nonexistent-klhid-sysfs", 1);
    std::vector<klhid::HIDDevice*> devices;
    EXPECT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 1);
    EXPECT_TRUE(devices.empty());
}

// --- Sharing ---

TEST(Sharing, EnumeratedDevicesAreExclusiveOpenedOnesShared)
{
    fake::Tree tree;
    tree.addInterface(1, 0xFF00, 0x0101);
    std::vector<klhid::HIDDevice*> devices;

    ASSERT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    std::vector<DevicePtr> enumerated = own(devices);
    {
        klhid::HIDDeviceIdentifier identifier;
        identifier.setPath(tree.widePath(1).c_str());
        // A value that must come back unchanged when openDevice refuses; it is never dereferenced.
        klhid::HIDDevice* untouched = reinterpret_cast<klhid::HIDDevice*>(0x1);
        // An enumerated device holds its node alone: opening it again gives 1, and a second
        // enumeration below finds nothing.
        EXPECT_EQ(klhid::openDevice(identifier, &untouched), 1);
        EXPECT_EQ(untouched, reinterpret_cast<klhid::HIDDevice*>(0x1));
    }
    EXPECT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 1);

    enumerated.clear();
    // Once the enumerated device is gone, openDevice may open the same node twice, but enumeration
    // still refuses while either is open.
    DevicePtr first = openPath(tree.widePath(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->vendorId, 0xFF00);
    EXPECT_EQ(first->productId, 0x0101);
    EXPECT_TRUE(matchesPath(*first, tree.widePath(1)));
    DevicePtr second = openPath(tree.widePath(1));
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 1);

    first.reset();
    second.reset();
    // With both shared opens released, enumeration finds the node again.
    ASSERT_EQ(klhid::enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    own(devices);
}

TEST(Sharing, OpenDeviceComparesNoIdentifiersButNeedsThem)
{
    fake::Tree tree;
    tree.addInterface(1, 0x046D, 0xC52B);
    tree.addSysfs(2, "HID_NAME=x\n", fake::vendorDescriptor32());
    tree.addFileNode(2);
    tree.addInterface(3, 0xFF00, 0x0101, {0xB4});
    const int before = fake::openDescriptorCount();

    // openDevice takes a vendor outside the table, yet still fails on a missing HID_ID, an
    // unusable descriptor or a missing node, and closes what it opened in each case.
    DevicePtr other = openPath(tree.widePath(1));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->vendorId, 0x046D);
    other.reset();
    EXPECT_EQ(openPath(tree.widePath(2)), nullptr);    // attributes unreadable
    EXPECT_EQ(openPath(tree.widePath(3)), nullptr);    // descriptor unusable
    EXPECT_EQ(openPath(tree.widePath(4)), nullptr);    // no such node
    EXPECT_EQ(fake::openDescriptorCount(), before);
}

// --- No memory left ---

// Runs call with every allocation failing from the n-th on, then check with
// allocations working, for n = 0, 1, ... until a call meets no failure. An
// exception that leaves call is a fault.
void withEachAllocationFailing(const std::function<void()>& call, const std::function<void()>& check)
{
    for (long n = 0; n < 100000; ++n) {
        // With n = 0 the first allocation of call fails, with n = 1 the second, and so on.
        SCOPED_TRACE(testing::Message() << "allocations fail from the " << n << "th on");
        bool threw = false;
        fake::failAllocationsFrom(n);
        try {
            call();
        } catch (...) {
            threw = true;
        }
        // Failing stops before check runs, so check and the gtest macros inside it can allocate;
        // the flag shows whether this run met a failure at all.
        const bool failed = fake::stopFailingAllocations();
        // This ASSERT returns only from this helper; the calling test goes on to its own checks.
        ASSERT_FALSE(threw) << "an exception left the library";
        check();
        // A run with no failed allocation covered every allocation call makes, so later values of
        // n add nothing.
        if (!failed)
            return;
    }
    FAIL() << "never ran without a failure";
}

TEST(NoMemory, OpeningFailsWithItsHandleClosed)
{
    fake::Tree tree;
    tree.addInterface(0, 0xFF00, 0x0101);
    klhid::HIDDeviceIdentifier identifier;
    ASSERT_EQ(identifier.setPath(tree.widePath(0).c_str()), 0);
    const int before = fake::openDescriptorCount();
    int sentinel = 0;
    klhid::HIDDevice* const untouched = reinterpret_cast<klhid::HIDDevice*>(&sentinel);
    klhid::HIDDevice* device = untouched;
    int result = -1;
    int refused = 0;
    withEachAllocationFailing(
        [&] {
            device = untouched;
            result = klhid::openDevice(identifier, &device);
        },
        [&] {
            if (result == 0) {
                // A device opened in a run that met no failure, or that got past its failures, is
                // released so the descriptor count below stays even.
                device->release();
            } else {
                ++refused;
                EXPECT_EQ(result, 1);
                // A refused open must leave the caller's pointer as it was.
                EXPECT_EQ(device, untouched);
            }
            EXPECT_EQ(fake::openDescriptorCount(), before);
        });
    EXPECT_EQ(result, 0) << "the last run, without a failure";
    // At least one run was refused, so openDevice's failure path was reached.
    EXPECT_GT(refused, 0);
}

TEST(NoMemory, EnumerationListsNothingItCouldNotOpenAndClosesIt)
{
    fake::Tree tree;
    tree.addInterface(0, 0xFF00, 0x0101);
    tree.addInterface(1, 0x046D, 0xC077);
    const int before = fake::openDescriptorCount();
    std::vector<klhid::HIDDevice*> devices;
    int result = -1;
    withEachAllocationFailing(
        [&] { result = klhid::enumerateDevices(tableVendors, tableProducts, 2, devices); },
        [&] {
            EXPECT_EQ(result, devices.empty() ? 1 : 0);
            // Only hidraw0 is in the table; hidraw1 has another vendor, so at most one device may
            // be listed.
            EXPECT_LE(devices.size(), 1u);
            for (klhid::HIDDevice* d : devices)
                d->release();
            devices.clear();
            EXPECT_EQ(fake::openDescriptorCount(), before);
        });
    EXPECT_EQ(result, 0) << "the last run, without a failure";
}

// --- Reports through a pseudo-terminal ---

class Reports : public testing::Test {
protected:
    DevicePtr openThroughPeer(const Bytes& descriptor = fake::vendorDescriptor32())
    {
        // Node 0 is a symlink to the pty slave, so the library's reads and writes on the node
        // reach the Peer.
        tree.addSysfs(0, fake::hidId(0xFF00, 0x0101), descriptor);
        tree.addLinkNode(0, peer.slavePath());
        return openPath(tree.widePath(0));
    }

    fake::Tree tree;
    fake::Peer peer;
};

TEST_F(Reports, WritesPutReportIdZeroInFrontAndSendTheWholeReport)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    const Bytes a = pattern(0x10, 32);
    const Bytes b = pattern(0x80, 40);
    const Bytes c = pattern(0xE0, 5);

    ASSERT_EQ(device->write(a.data(), 32, 100), 0);
    Bytes expected = {0};
    expected.insert(expected.end(), a.begin(), a.end());
    // 33 bytes arrive: a zero report ID, then the 32-byte report.
    EXPECT_EQ(peer.receive(33), expected);

    ASSERT_EQ(device->write(b.data(), 40, 100), 0);   // cut to 32
    expected = {0};
    expected.insert(expected.end(), b.begin(), b.begin() + 32);
    EXPECT_EQ(peer.receive(33), expected);

    // Only the first five bytes change; bytes 5 to 31 stay as b left them, which the next lines
    // build into expected.
    ASSERT_EQ(device->write(c.data(), 5, 100), 0);    // the rest as the last write left it
    std::copy(c.begin(), c.end(), expected.begin() + 1);
    EXPECT_EQ(peer.receive(33), expected);
    // No write sent more than its one report.
    EXPECT_TRUE(peer.idle());
}

TEST_F(Reports, ReadsDropTheReportIdAndCopyAtMostTheReport)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    const Bytes first = pattern(0x01, 32);
    const Bytes second = pattern(0x41, 32);
    const Bytes third = pattern(0x81, 32);
    peer.send(first);
    peer.send(second);
    peer.send(third);

    Bytes buffer(40, 0xEE);
    // The report is copied without its ID byte, which stays in inputBuffer[0] as 0.
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), first);
    EXPECT_EQ(device->impl->inputBuffer[0], 0);

    buffer.assign(40, 0xEE);
    ASSERT_EQ(device->read(buffer.data(), 40, 1000), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), second);
    // Asking for 40 still copies only the 32-byte report; the last 8 bytes keep 0xEE.
    EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), Bytes(8, 0xEE));

    buffer.assign(40, 0xEE);
    // A request for 5 copies 5 bytes and uses up the third report.
    ASSERT_EQ(device->read(buffer.data(), 5, 1000), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes(third.begin(), third.begin() + 5));
    EXPECT_EQ(Bytes(buffer.begin() + 5, buffer.end()), Bytes(35, 0xEE));
}

TEST_F(Reports, AReadThatTimesOutLeavesTheBufferAndTheNextReport)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    Bytes buffer(32, 0xEE);

    // A read that times out copies nothing into the buffer.
    EXPECT_EQ(device->read(buffer.data(), 32, 30), timeoutCode);
    EXPECT_EQ(buffer, Bytes(32, 0xEE));

    const Bytes next = pattern(0x30, 32);
    const Bytes after = pattern(0x60, 32);
    peer.send(next);
    peer.send(after);
    // The reports sent after the time-out arrive in order, so the timed-out read consumed none.
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, next);
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, after);
}

TEST_F(Reports, AHangUpFailsAtOnceRatherThanTimingOut)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    peer.hangUp();
    Bytes buffer(32, 0xEE);
    const Bytes request(32, 0x11);

    // A wait for the whole time-out would give 996 instead.
    EXPECT_EQ(device->read(buffer.data(), 32, 20000), EIO);
    EXPECT_EQ(buffer, Bytes(32, 0xEE));
    // Write and flush fail with EIO too once the master side is closed.
    EXPECT_EQ(device->write(request.data(), 32, 20000), EIO);
    EXPECT_EQ(device->flushInput(), EIO);
}

// Runs op on its own thread and waits for it; a call still blocked after a
// generous while is a failure, and hanging up the peer then sets it free.
int boundedCall(fake::Peer& peer, const std::function<int()>& op)
{
    // The packaged task runs op on its own thread; done.get returns its result, or rethrows what
    // op threw.
    std::packaged_task<int()> task(op);
    std::future<int> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked far beyond its time-out";
        // Closing the master makes the blocked call fail with EIO, so join below can return.
        peer.hangUp();
    }
    runner.join();
    return done.get();
}

TEST_F(Reports, AWriteThatThePeerDoesNotTakeTimesOut)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    const Bytes request = pattern(0x20, 32);
    // The peer reads nothing: the terminal's buffers fill, and then a write
    // must end with its time-out rather than wait for room.
    const int result = boundedCall(peer, [&] {
        // Each 33-byte write fills the terminal's buffers further; the first nonzero result ends
        // the loop and must be timeoutCode.
        for (int i = 0; i < 1000000; ++i) {
            const int r = device->write(request.data(), 32, 50);
            if (r != 0)
                return r;
        }
        return 0;
    });
    EXPECT_EQ(result, timeoutCode);
}

TEST_F(Reports, AReadNeverBlocksPastItsTimeOut)
{
    // Two readers of one node wait for the one report and are both told that it
    // is there; the one that comes second must not wait for another.
    DevicePtr first = openThroughPeer();
    ASSERT_NE(first, nullptr);
    DevicePtr second = openPath(tree.widePath(0));
    ASSERT_NE(second, nullptr);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Drops a report left queued by an earlier round, so each round starts empty.
        first->flushInput();   // a report neither took in time
        int results[2] = {-1, -1};
        boundedCall(peer, [&] {
            std::thread readers[2];
            klhid::HIDDevice* devices[2] = {first.get(), second.get()};
            for (int i = 0; i < 2; ++i) {
                readers[i] = std::thread([&, i] {
                    Bytes buffer(32);
                    // Each reader waits up to 300 ms for the single report sent below.
                    results[i] = devices[i]->read(buffer.data(), 32, 300);
                });
            }
            // Only makes it likely that both are waiting when it comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            peer.send(pattern(static_cast<unsigned char>(round), 32));
            for (std::thread& reader : readers)
                reader.join();
            return 0;
        });
        for (int result : results)
            EXPECT_TRUE(result == 0 || result == timeoutCode) << result;
        // One report can reach at most one reader; the other must time out instead of blocking.
        EXPECT_FALSE(results[0] == 0 && results[1] == 0);
    }
}

// Until the host's end of the terminal holds at least bytes bytes: what the peer
// sends reaches it a moment later.
bool awaitQueued(const klhid::HIDDevice& device, int bytes)
{
    // Polls FIONREAD on the library's handle every millisecond for up to about ten seconds; an
    // ioctl error or too few bytes gives false.
    for (int i = 0; i < 10000; ++i) {
        int queued = 0;
        if (::ioctl(device.impl->handle, FIONREAD, &queued) != 0)
            return false;
        if (queued >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(Reports, FlushDropsTheReportsAlreadyQueuedOnly)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->flushInput(), 0);   // nothing queued: returns at once
    for (unsigned char first : {0x01, 0x41, 0x81})
        peer.send(pattern(first, 32));
    // All three reports are confirmed queued before the flush, so the flush, not their late
    // arrival, is what empties the queue.
    ASSERT_TRUE(awaitQueued(*device, 3 * 32));
    EXPECT_EQ(device->flushInput(), 0);

    Bytes buffer(32, 0xEE);
    // The timed-out read shows that nothing queued before the flush remains.
    EXPECT_EQ(device->read(buffer.data(), 32, 30), timeoutCode);
    const Bytes later = pattern(0xC1, 32);
    peer.send(later);
    // A report sent after the flush is read normally.
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, later);
}

TEST_F(Reports, NumberedReportsKeepTheirIdAndShortOnesArePadded)
{
    // Input 1: 8 bytes, input 2: 2 bytes, output 1: 4 bytes.
    DevicePtr device = openThroughPeer({0x75, 0x08, 0x85, 0x01, 0x95, 0x08, 0x81, 0x02,
                                        0x95, 0x04, 0x91, 0x02, 0x85, 0x02, 0x95, 0x02, 0x81, 0x02});
    ASSERT_NE(device, nullptr);
    // The lengths are the longest report of each kind plus one ID byte: 8 + 1 and 4 + 1.
    ASSERT_EQ(device->impl->inputReportLength, 9);
    ASSERT_EQ(device->impl->outputReportLength, 5);

    const Bytes data = pattern(0x10, 32);
    ASSERT_EQ(device->write(data.data(), 32, 100), 0);
    // The 32 bytes are cut to the 4-byte output report and arrive as 5 bytes after a leading 0;
    // receive returns these five once 100 ms pass without more.
    EXPECT_EQ(peer.receive(33, 100), (Bytes{0, 0x10, 0x11, 0x12, 0x13}));

    peer.send({1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    Bytes buffer(32, 0xEE);
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    // The ID of the numbered report stays in inputBuffer[0]; the caller gets the 8 data bytes
    // after it.
    EXPECT_EQ(device->impl->inputBuffer[0], 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.end()), Bytes(24, 0xEE));

    peer.send({2, 0xB0, 0xB1});
    buffer.assign(32, 0xEE);
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    // Report 2 carries only two data bytes; the other six of the 8-byte report read as zero.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), (Bytes{0xB0, 0xB1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Reports, ADeviceWithoutReportsFailsWithoutTouchingMemory)
{
    DevicePtr device = openThroughPeer({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0});
    ASSERT_NE(device, nullptr);
    // The descriptor has a collection but no report in it, so both lengths are 0.
    ASSERT_EQ(device->impl->inputReportLength, 0);
    ASSERT_EQ(device->impl->outputReportLength, 0);

    const Bytes data(32, 0x11);
    EXPECT_EQ(device->write(data.data(), 32, 100), EINVAL);
    Bytes buffer(32, 0xEE);
    EXPECT_EQ(device->read(buffer.data(), 32, 100), EINVAL);
    // Read and write give EINVAL, the buffer is untouched, and nothing reaches the peer.
    EXPECT_EQ(buffer, Bytes(32, 0xEE));
    EXPECT_TRUE(peer.idle());
}

TEST_F(Reports, TransactionsRunOverTheHidrawSide)
{
    DevicePtr device = openThroughPeer();
    ASSERT_NE(device, nullptr);
    // A refusal that came too late for an earlier request: never this one's reply.
    Bytes stale(32, 0);
    stale[1] = 0xFB;
    stale[2] = 0x15;
    // The stale reply is queued before the request goes out, so sendVerUpSelect must read past it
    // to the ack.
    peer.send(stale);
    ASSERT_TRUE(awaitQueued(*device, 32));
    Bytes request;
    // Plays the device: takes the 33-byte request, then answers with the ack.
    std::thread answer([&] {
        request = peer.receive(33);
        Bytes ack(32, 0);
        ack[1] = 0xFB;
        ack[2] = 0x06;
        peer.send(ack);
    });
    klhid::HIDTransmission transmission(device.get());
    // resultOk shows the stale refusal was not taken as this request's reply.
    EXPECT_EQ(transmission.sendVerUpSelect(), klhid::resultOk);
    answer.join();
    Bytes expected(33, 0);
    expected[1] = 0xFF;
    expected[2] = 0xF8;
    expected[3] = 0x40;
    EXPECT_EQ(request, expected);
}

} // namespace
