/*
 * Fills the device layer's Windows call table with functions that answer from a list of
 * FakeInterface records and log what the layer did into the FakeHid named by current. The
 * constructor sets current and swaps in each function, and the ScopedApi member restores the table
 * when the fake ends. Enumeration hands out one fixed list value and carries each interface's
 * index in the Reserved field of its interface data. CreateFileW gives the client end of a new
 * TestPipe for each open and checks sharing against earlier opens not yet closed. The destructor
 * checks that every list and parser-data block was freed.
 */
#include "FakeHid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace klhid {
namespace test {

// Set by the constructor and cleared by the destructor; the table's functions reach the fake only
// through it, so they may be called only while a FakeHid exists.
FakeHid* FakeHid::current = nullptr;

namespace {

// The class GUID the fake hands out and expects back in the list and enumeration calls.
const GUID fakeHidGuid = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The list handle is the address of this int: it is never dereferenced, only compared to catch a
// list the fake did not hand out.
int listTag;
const HDEVINFO fakeList = &listTag;

FakeHid& fake()
{
    return *FakeHid::current;
}

// Closed records are skipped, so attributes, parser data and flush on a handle already closed all
// see null.
FakeOpen* findOpen(HANDLE handle)
{
    for (FakeOpen& o : fake().opens)
        if (o.handle == handle && o.closes == 0)
            return &o;
    return nullptr;
}

void WINAPI getHidGuid(LPGUID guid)
{
    *guid = fakeHidGuid;
}

// The EXPECTs fix the arguments the layer must pass: present interfaces of the GUID's class, with
// no enumerator and no window. Each list handed out is counted, and the destructor expects every
// one destroyed.
HDEVINFO WINAPI getClassDevs(const GUID* guid, PCWSTR enumerator, HWND window, DWORD flags)
{
    EXPECT_TRUE(guid != nullptr && IsEqualGUID(*guid, fakeHidGuid));
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (fake().listFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ++fake().listsOpen;
    return fakeList;
}

BOOL WINAPI enumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA deviceData, const GUID* guid, DWORD index,
                           PSP_DEVICE_INTERFACE_DATA data)
{
    EXPECT_EQ(list, fakeList);
    EXPECT_EQ(deviceData, nullptr);
    EXPECT_TRUE(guid != nullptr && IsEqualGUID(*guid, fakeHidGuid));
    EXPECT_EQ(data->cbSize, sizeof(SP_DEVICE_INTERFACE_DATA));
    // An index past the end ends the enumeration with the error SetupAPI gives there. Storing the
    // index in Reserved lets getDetail find the interface again.
    if (index >= fake().interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = fakeHidGuid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index;
    return TRUE;
}

BOOL WINAPI getDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                      PSP_DEVINFO_DATA deviceData)
{
    EXPECT_EQ(list, fakeList);
    EXPECT_EQ(deviceData, nullptr);
    const FakeInterface& i = fake().interfaces.at(data->Reserved);
    // The detail block needs its fixed part plus the path and its terminator, in bytes: for the
    // path "dev" that is offsetof(DevicePath) plus 4 × 2 = 8 bytes.
    const DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (i.path.size() + 1) * sizeof(wchar_t));
    if (detail == nullptr) {
        ++fake().detailCallsWithoutBlock;
        EXPECT_EQ(size, 0u);
        if (required != nullptr)
            *required = i.reportedDetailSize >= 0 ? static_cast<DWORD>(i.reportedDetailSize) : need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    ++fake().detailCallsWithBlock;
    EXPECT_EQ(detail->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    EXPECT_EQ(required, nullptr);
    if (i.detailFails || size < need) {
        SetLastError(i.detailFails ? ERROR_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Copies the path together with its terminating null.
    std::copy(i.path.c_str(), i.path.c_str() + i.path.size() + 1, detail->DevicePath);
    return TRUE;
}

BOOL WINAPI destroyList(HDEVINFO list)
{
    EXPECT_EQ(list, fakeList);
    --fake().listsOpen;
    return TRUE;
}

// Sharing as Windows checks it: every open here asks for reading and writing, so
// it succeeds only when it and every open already there share both.
HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // The EXPECTs fix how the layer must open a device: read and write access, overlapped,
    // existing files only.
    EXPECT_EQ(access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(security, nullptr);
    EXPECT_EQ(disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(templateFile, nullptr);
    // Every attempt is logged before any check, so refused opens still count in shareModes.
    fake().shareModes.push_back(shareMode);

    std::size_t index = 0;
    while (index < fake().interfaces.size() && fake().interfaces[index].path != path)
        ++index;
    if (index == fake().interfaces.size() || fake().interfaces[index].openFails) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD both = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // An open still held on the same interface blocks the new one unless both share reading and
    // writing. Two shared opens can coexist, and an exclusive open excludes every other.
    for (const FakeOpen& o : fake().opens) {
        if (o.interfaceIndex == index && o.closes == 0 &&
            ((o.shareMode & both) != both || (shareMode & both) != both)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }

    // Each open gets its own pipe: the client end goes to the layer as the handle, and the record
    // keeps the pipe, whose server end plays the device.
    FakeOpen o{index, shareMode, nullptr, 0, std::make_unique<TestPipe>()};
    o.handle = o.pipe->takeClient();
    fake().opens.push_back(std::move(o));
    return fake().opens.back().handle;
}

// Device handles stay open underneath until the fake ends, so that no later
// handle can take the value of a closed one and a second close shows.
BOOL WINAPI closeHandle(HANDLE handle)
{
    // A second close is counted and refused, and the handle stays open underneath.
    for (FakeOpen& o : fake().opens) {
        if (o.handle == handle) {
            if (++o.closes == 1)
                return TRUE;
            ++fake().strayCloses;
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // Handles the fake did not hand out go to the real CloseHandle.
    return realWin32Api().CloseHandle(handle);   // an event
}

BOOLEAN WINAPI getAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes)
{
    FakeOpen* o = findOpen(handle);
    EXPECT_NE(o, nullptr) << "attributes of a handle not open";
    if (o == nullptr)
        return FALSE;
    const FakeInterface& i = fake().interfaces[o->interfaceIndex];
    if (i.attributesFail)
        return FALSE;
    attributes->VendorID = i.vendorId;
    attributes->ProductID = i.productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

// The parser data is the interface's index, boxed so that each piece is distinct.
BOOLEAN WINAPI getPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* parserData)
{
    FakeOpen* o = findOpen(handle);
    EXPECT_NE(o, nullptr) << "parser data of a handle not open";
    if (o == nullptr || fake().interfaces[o->interfaceIndex].parserDataFails)
        return FALSE;
    // Counted so that the destructor can catch a block that was never freed.
    ++fake().parserDataOpen;
    *parserData = reinterpret_cast<PHIDP_PREPARSED_DATA>(new std::size_t(o->interfaceIndex));
    return TRUE;
}

NTSTATUS WINAPI getCaps(PHIDP_PREPARSED_DATA parserData, PHIDP_CAPS caps)
{
    // Unboxes the interface index; at() throws on an index outside the list.
    const FakeInterface& i = fake().interfaces.at(*reinterpret_cast<std::size_t*>(parserData));
    if (i.capsFail)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = HIDP_CAPS{};
    // The lengths are narrowed to USHORT; the default of 33 passes through unchanged.
    caps->InputReportByteLength = static_cast<USHORT>(i.inputLength);
    caps->OutputReportByteLength = static_cast<USHORT>(i.outputLength);
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI freePreparsedData(PHIDP_PREPARSED_DATA parserData)
{
    --fake().parserDataOpen;
    delete reinterpret_cast<std::size_t*>(parserData);
    return TRUE;
}

// Drops what the device side has written and the client end has not read.
BOOLEAN WINAPI flushQueue(HANDLE handle)
{
    FakeOpen* o = findOpen(handle);
    EXPECT_NE(o, nullptr) << "flush of a handle not open";
    if (o == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ++o->flushes;
    // Peeks at the waiting count, reads exactly that many bytes, and loops until the peek shows
    // nothing left.
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr))
            return FALSE;
        if (waiting == 0)
            return TRUE;
        std::vector<unsigned char> scrap(waiting);
        OVERLAPPED overlapped{};
        // The client end is overlapped, so the read needs an OVERLAPPED with an event. The event
        // comes from the real API, which keeps it out of the fake's handle log.
        overlapped.hEvent = realWin32Api().CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        // The bytes are there: the read ends at once, pending or not.
        BOOL ok = ReadFile(handle, scrap.data(), waiting, &got, &overlapped) ||
                  (GetLastError() == ERROR_IO_PENDING &&
                   GetOverlappedResult(handle, &overlapped, &got, TRUE));
        realWin32Api().CloseHandle(overlapped.hEvent);
        if (!ok)
            return FALSE;
    }
}

} // namespace

FakeHid::FakeHid(std::vector<FakeInterface> interfaces_)
    : interfaces(std::move(interfaces_))
{
    current = this;
    // scoped saved the table when it was constructed, before these assignments, so on destruction
    // it puts the previous functions back.
    Win32Api& api = scoped.api();
    api.HidD_GetHidGuid = &getHidGuid;
    api.SetupDiGetClassDevsW = &getClassDevs;
    api.SetupDiEnumDeviceInterfaces = &enumInterfaces;
    api.SetupDiGetDeviceInterfaceDetailW = &getDetail;
    api.SetupDiDestroyDeviceInfoList = &destroyList;
    api.CreateFileW = &createFile;
    api.CloseHandle = &closeHandle;
    api.HidD_GetAttributes = &getAttributes;
    api.HidD_GetPreparsedData = &getPreparsedData;
    api.HidP_GetCaps = &getCaps;
    api.HidD_FreePreparsedData = &freePreparsedData;
    api.HidD_FlushQueue = &flushQueue;
}

FakeHid::~FakeHid()
{
    EXPECT_EQ(listsOpen, 0) << "an interface list was not destroyed";
    EXPECT_EQ(parserDataOpen, 0) << "parser data was not freed";
    EXPECT_EQ(strayCloses, 0) << "a handle was closed twice";
    // Closes every client end, including those the layer closed only through the fake, which kept
    // them open. Destroying opens then closes the server ends.
    for (FakeOpen& o : opens)
        realWin32Api().CloseHandle(o.handle);
    current = nullptr;
}

HDEVINFO FakeHid::interfaceList()
{
    return fakeList;
}

int FakeHid::openHandles() const
{
    int count = 0;
    for (const FakeOpen& o : opens)
        count += o.closes == 0 ? 1 : 0;
    return count;
}

// Fails when any handle was closed zero times or more than once.
bool FakeHid::everyHandleClosedOnce() const
{
    for (const FakeOpen& o : opens)
        if (o.closes != 1)
            return false;
    return strayCloses == 0;
}

// Throws for an unknown or already closed handle, so a test cannot play the device behind a handle
// the layer has closed.
TestPipe& FakeHid::deviceSide(HANDLE handle)
{
    FakeOpen* o = findOpen(handle);
    if (o == nullptr)
        throw std::runtime_error("no such open handle");
    return *o->pipe;
}

} // namespace test
} // namespace klhid
