// Enumeration and opening of HID interfaces, with stand-in interfaces behind the
// Windows calls.
#include "FakeHid.h"
#include "HIDDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace klhid {
namespace {

using test::FakeHid;
using test::FakeInterface;

// The share mode openDevice is expected to pass. In the fake, two opens of one interface coexist
// only when both carry both flags.
const DWORD sharedReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Sets only the path and IDs; the report lengths keep their default of 33, and every failure flag
// stays off until a test sets it.
FakeInterface iface(const wchar_t* path, unsigned short vendorId, unsigned short productId)
{
    FakeInterface i;
    i.path = path;
    i.vendorId = vendorId;
    i.productId = productId;
    return i;
}

// Reads the path stored in the device's impl, so a test can tell which interface a device was
// opened on; gives "(none)" when no path was stored.
std::wstring pathOf(const HIDDevice* device)
{
    return device->impl->devicePath != nullptr ? device->impl->devicePath : L"(none)";
}

// Empties the vector after releasing, so the next enumerateDevices starts from nothing and
// everyHandleClosedOnce can check each release.
void releaseAll(std::vector<HIDDevice*>& devices)
{
    for (HIDDevice* d : devices)
        d->release();
    devices.clear();
}

// The device table of the tests: two pairs.
const int tableVendors[] = {0x1111, 0x2222};
// Index i of both arrays forms one pair, so 0x1111/0x0001 and 0x2222/0x0002 match, while a vendor
// of one pair with the product of the other does not.
const int tableProducts[] = {0x0001, 0x0002};

TEST(Enumeration, EmptyTableFindsNothingAndClosesEveryHandle)
{
    FakeHid hid({iface(L"\\\\?\\hid#a", 0x1111, 0x0001), iface(L"\\\\?\\hid#b", 0x2222, 0x0002)});
    std::vector<HIDDevice*> devices;
    // With a count of 0 no pair can match, so result 1 and an empty vector are expected, yet both
    // interfaces were opened to read their IDs and then closed.
    EXPECT_EQ(enumerateDevices(tableVendors, tableProducts, 0, devices), 1);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(hid.opens.size(), 2u);
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(Enumeration, PairsMatchByIndexOnlyAndEachInterfaceOnce)
{
    // The first two interfaces cross vendors and products between the pairs, so only the last two
    // should match, and they are listed in the reverse of the table's order.
    FakeHid hid({
        iface(L"first vendor, second product", 0x1111, 0x0002),
        iface(L"second vendor, first product", 0x2222, 0x0001),
        iface(L"second pair", 0x2222, 0x0002),
        iface(L"first pair", 0x1111, 0x0001),
    });
    std::vector<HIDDevice*> devices;
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    ASSERT_EQ(devices.size(), 2u);
    // The platform's order, not the table's.
    EXPECT_EQ(pathOf(devices[0]), L"second pair");
    EXPECT_EQ(devices[0]->vendorId, 0x2222);
    EXPECT_EQ(devices[0]->productId, 0x0002);
    EXPECT_EQ(pathOf(devices[1]), L"first pair");
    EXPECT_EQ(devices[1]->vendorId, 0x1111);
    EXPECT_EQ(devices[1]->productId, 0x0001);
    // Only the two matched handles stay open; the crossed interfaces were opened, read and closed.
    EXPECT_EQ(hid.openHandles(), 2);
    releaseAll(devices);
    EXPECT_TRUE(hid.everyHandleClosedOnce());

    // A device that two pairs name is one device.
    const int twiceVendors[] = {0x1111, 0x1111};
    const int twiceProducts[] = {0x0001, 0x0001};
    // Both pairs name 0x1111/0x0001, and a single device is expected, so an interface is taken at
    // most once.
    ASSERT_EQ(enumerateDevices(twiceVendors, twiceProducts, 2, devices), 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(pathOf(devices[0]), L"first pair");
    releaseAll(devices);
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(Enumeration, FormerEntriesAreDroppedNotReleased)
{
    FakeHid hid({iface(L"a", 0x1111, 0x0001)});
    std::vector<HIDDevice*> devices;
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    // Kept because the next enumeration is expected to clear the vector without releasing this
    // device, so the test has to release it itself.
    HIDDevice* first = devices.at(0);

    hid.interfaces.push_back(iface(L"b", 0x2222, 0x0002));
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    // "a" is still held by the first device, alone: its exclusive open keeps
    // the second enumeration out.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(pathOf(devices[0]), L"b");
    // One handle on "a" for the first device and one on "b"; the refused second open of "a" gave
    // no handle, so it adds nothing to opens.
    EXPECT_EQ(hid.openHandles(), 2);
    EXPECT_EQ(pathOf(first), L"a");

    first->release();
    releaseAll(devices);
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(Enumeration, InterfacesThatFailAreSkippedWithTheirHandleClosedOnce)
{
    FakeInterface noDetail = iface(L"no detail", 0x1111, 0x0001);
    noDetail.detailFails = true;
    FakeInterface noSize = iface(L"no size", 0x1111, 0x0001);
    noSize.reportedDetailSize = 0;
    FakeInterface tooSmall = iface(L"block too small for its size field", 0x1111, 0x0001);
    tooSmall.reportedDetailSize = 2;
    FakeInterface noOpen = iface(L"no open", 0x1111, 0x0001);
    noOpen.openFails = true;
    FakeInterface noAttributes = iface(L"no attributes", 0x1111, 0x0001);
    noAttributes.attributesFail = true;
    FakeInterface noParser = iface(L"no parser data", 0x1111, 0x0001);
    noParser.parserDataFails = true;
    FakeInterface noCaps = iface(L"no capabilities", 0x1111, 0x0001);
    noCaps.capsFail = true;
    // One interface for each failure point, in the order enumeration reaches them: the detail
    // read, the size, the open, the attributes, the parser data and the capabilities. All carry
    // matching IDs, so only its failure keeps each one out.
    FakeHid hid({noDetail, noSize, tooSmall, noOpen, noAttributes, noParser, noCaps,
                 iface(L"good", 0x1111, 0x0001)});

    std::vector<HIDDevice*> devices;
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(pathOf(devices[0]), L"good");
    // 33 is FakeInterface's default input length, read through HidP_GetCaps.
    EXPECT_EQ(devices[0]->impl->inputReportLength, 33);

    // Undetailed interfaces were never opened; the open that failed gave no handle.
    ASSERT_EQ(hid.shareModes.size(), 5u);
    ASSERT_EQ(hid.opens.size(), 4u);
    EXPECT_EQ(hid.opens[0].interfaceIndex, 4u);
    // Only the good device's handle remains; each failure after the open has closed its handle.
    EXPECT_EQ(hid.openHandles(), 1);
    releaseAll(devices);
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(Enumeration, NoInterfaceListMeansNoDevice)
{
    FakeHid hid({iface(L"a", 0x1111, 0x0001)});
    hid.listFails = true;
    std::vector<HIDDevice*> devices;
    EXPECT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 1);
    EXPECT_TRUE(devices.empty());
    // Without a list nothing is enumerated, so CreateFileW is never reached.
    EXPECT_TRUE(hid.opens.empty());
}

TEST(InterfaceDetail, TwoCallsGiveThePathAndAFailureLeavesTheHolderEmpty)
{
    FakeInterface unreadable = iface(L"x", 0, 0);
    unreadable.detailFails = true;
    FakeHid hid({iface(L"\\\\?\\hid#vid_1111&pid_0001#1&2&0&0000#{4d1e55b2}", 0, 0), unreadable});

    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // In this fake Reserved carries the interface index: 0 selects the readable path, 1 the
    // interface whose detail fails.
    data.Reserved = 0;
    InterfaceDetailHolder holder;
    // One call without a block to learn the size, then one with a block of that size, as the two
    // counters expect.
    getInterfaceDetail(FakeHid::interfaceList(), &data, holder);
    ASSERT_NE(holder.detail, nullptr);
    EXPECT_STREQ(holder.detail->DevicePath, hid.interfaces[0].path.c_str());
    EXPECT_EQ(hid.detailCallsWithoutBlock, 1);
    EXPECT_EQ(hid.detailCallsWithBlock, 1);

    // The holder is emptied before the next read, which fails.
    data.Reserved = 1;
    // The holder still holds the first detail; it is expected to be freed and set to null even
    // though this read fails.
    getInterfaceDetail(FakeHid::interfaceList(), &data, holder);
    EXPECT_EQ(holder.detail, nullptr);
    freeInterfaceDetail(holder);
    // Freeing an empty holder leaves it null.
    EXPECT_EQ(holder.detail, nullptr);
}

TEST(Sharing, EnumerationOpensExclusivelyAndOpenDeviceShares)
{
    FakeHid hid({iface(L"a", 0x1111, 0x0001), iface(L"other", 0x3333, 0x0003)});
    std::vector<HIDDevice*> devices;
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    // Share mode 0 for both opens, "other" included, even though it is opened only to read its
    // IDs.
    EXPECT_EQ(hid.shareModes, (std::vector<DWORD>{0, 0}));

    // Held by enumeration: nobody else opens it, openDevice included.
    HIDDeviceIdentifier identifier;
    ASSERT_EQ(identifier.setPath(L"a"), 0);
    // A marker pointer, never dereferenced, that shows whether openDevice writes the out pointer
    // on failure.
    HIDDevice* const untouched = reinterpret_cast<HIDDevice*>(0x1);
    HIDDevice* opened = untouched;
    EXPECT_EQ(openDevice(identifier, &opened), 1);
    EXPECT_EQ(opened, untouched);
    // openDevice did try, with read and write sharing, and was refused because the enumeration
    // handle is still open.
    EXPECT_EQ(hid.shareModes.back(), sharedReadWrite);
    releaseAll(devices);

    // Held by openDevice: openDevice opens it again, enumeration does not.
    HIDDevice* firstShared = nullptr;
    ASSERT_EQ(openDevice(identifier, &firstShared), 0);
    HIDDevice* secondShared = nullptr;
    ASSERT_EQ(openDevice(identifier, &secondShared), 0);
    // Enumeration's exclusive open conflicts with the two shared handles, so nothing matches and
    // result 1 is expected.
    EXPECT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 1);
    firstShared->release();
    secondShared->release();

    // Released: open again, either way.
    ASSERT_EQ(enumerateDevices(tableVendors, tableProducts, 2, devices), 0);
    releaseAll(devices);
    ASSERT_EQ(openDevice(identifier, &opened), 0);
    opened->release();
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(OpenDevice, GivesAnyDeviceWithItsIdentifiersAndPath)
{
    FakeHid hid({iface(L"\\\\?\\HID#VID_3333&PID_0003", 0x3333, 0x0003)});
    // Set apart from the input length so the test can tell the output length is taken from the
    // capabilities.
    hid.interfaces[0].outputLength = 9;
    HIDDeviceIdentifier identifier;
    ASSERT_EQ(identifier.setPath(hid.interfaces[0].path.c_str()), 0);
    HIDDevice* device = nullptr;
    ASSERT_EQ(openDevice(identifier, &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->vendorId, 0x3333);
    EXPECT_EQ(device->productId, 0x0003);
    EXPECT_EQ(device->impl->inputReportLength, 33);
    EXPECT_EQ(device->impl->outputReportLength, 9);
    EXPECT_TRUE(device->matches(identifier));
    device->release();
    EXPECT_TRUE(hid.everyHandleClosedOnce());
}

TEST(OpenDevice, FailureLeavesTheOutPointerAndClosesTheHandleOnce)
{
    struct Case {
        const char* name;
        void (*stage)(FakeInterface&);
        std::size_t handles;
    };
    // handles is how many handles each case should record: 0 when CreateFileW itself fails, and 1
    // when a later step fails after the open and has to close the handle.
    const Case cases[] = {
        {"no such path", [](FakeInterface& i) { i.path = L"elsewhere"; }, 0},
        {"open refused", [](FakeInterface& i) { i.openFails = true; }, 0},
        {"no attributes", [](FakeInterface& i) { i.attributesFail = true; }, 1},
        {"no parser data", [](FakeInterface& i) { i.parserDataFails = true; }, 1},
        {"no capabilities", [](FakeInterface& i) { i.capsFail = true; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterface i = iface(L"dev", 0x1111, 0x0001);
        c.stage(i);
        // A fresh fake for each case, so counts start at zero; its destructor at the end of the
        // iteration checks for a leaked list or parser data.
        FakeHid hid({i});
        HIDDeviceIdentifier identifier;
        ASSERT_EQ(identifier.setPath(L"dev"), 0);
        HIDDevice* const untouched = reinterpret_cast<HIDDevice*>(0x1);
        HIDDevice* device = untouched;
        EXPECT_EQ(openDevice(identifier, &device), 1);
        EXPECT_EQ(device, untouched);
        EXPECT_EQ(hid.opens.size(), c.handles);
        EXPECT_TRUE(hid.everyHandleClosedOnce());
    }
}

} // namespace
} // namespace klhid
