// The hidden notification window, driven with WM_DEVICECHANGE as the system
// would send it.
#include "DeviceNotification.h"
#include "win32/DeviceNotificationWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace klhid {
namespace {

// One callback invocation as the tests see it: which callback ran, the event, the path copied out
// of the identifier, and the context pointer.
struct Received {
    char callback;
    int event;
    std::wstring path;
    void* context;
};
// Filled by the callbacks during SendMessageW and cleared by startAndFindWindow, so each test
// starts from an empty list.
std::vector<Received> received;

// Two callbacks that differ only in their tag show which registration is in force.
void callbackA(int event, const HIDDeviceIdentifier* identifier, void* context)
{
    received.push_back({'A', event, identifier->getPath(), context});
}

void callbackB(int event, const HIDDeviceIdentifier* identifier, void* context)
{
    received.push_back({'B', event, identifier->getPath(), context});
}

// Only their addresses are compared, as the context the callback must hand back.
int contextA;
int contextB;

// The notification windows of this process (tests of other programs may run
// beside us in the same Wine session).
std::vector<HWND> ourWindows()
{
    std::vector<HWND> windows;
    HWND window = nullptr;
    // Passing the last window found as the child-after argument continues the search past it; a
    // null result ends the loop.
    while ((window = FindWindowExW(nullptr, window, L"KLHID_DeviceNotification",
                                   L"KLHID_DeviceNotification")) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            windows.push_back(window);
    }
    return windows;
}

// Every start, first or later, must leave exactly one notification window in this process, because
// the window is created once and kept for the whole run; later tests reuse the window an earlier
// test made.
HWND startAndFindWindow(DeviceChangeCallback callback, void* context)
{
    EXPECT_EQ(startDeviceNotification(callback, context), 0);
    const std::vector<HWND> windows = ourWindows();
    EXPECT_EQ(windows.size(), 1u);
    // Cleared after the start so entries from earlier tests never count here.
    received.clear();
    return windows.empty() ? nullptr : windows[0];
}

// A device-interface record as the system builds it: its size covers the path.
std::vector<unsigned char> interfaceRecord(const std::wstring& path)
{
    // Example: for L"ABCDEF" the block is nameOffset plus 7 wide characters (six plus the NUL),
    // and dbcc_size equals that whole length.
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<unsigned char> block(nameOffset + (path.size() + 1) * sizeof(wchar_t));
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
    // dbcc_classguid stays zero; the procedure checks only the device type and the size.
    record->dbcc_size = static_cast<DWORD>(block.size());
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return block;
}

LRESULT deviceChange(HWND window, WPARAM event, const void* record)
{
    // SendMessageW to a window of this thread calls the procedure directly, so received is
    // complete when it returns.
    return SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
}

const std::wstring keyboardPath = L"\\\\?\\HID#VID_845E&PID_0002#1&2d595ca7&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(DeviceNotification, LaterStartReplacesCallbackAndContextOnTheSameWindow)
{
    HWND window = startAndFindWindow(&callbackA, &contextA);
    ASSERT_NE(window, nullptr);
    // Top-level with no parent, and never shown, since it is created without WS_VISIBLE.
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    // The class: the procedure and the executable's instance, nothing else.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"KLHID_DeviceNotification", &windowClass));
    EXPECT_EQ(windowClass.lpfnWndProc, &deviceNotificationProc);
    EXPECT_EQ(windowClass.style, 0u);
    EXPECT_EQ(windowClass.cbClsExtra, 0);
    EXPECT_EQ(windowClass.cbWndExtra, 0);
    EXPECT_EQ(windowClass.hIcon, nullptr);
    EXPECT_EQ(windowClass.hCursor, nullptr);
    EXPECT_EQ(windowClass.hbrBackground, nullptr);
    EXPECT_EQ(windowClass.lpszMenuName, nullptr);

    HWND again = startAndFindWindow(&callbackB, &contextB);
    // A second start must not create another window; only the callback and context change.
    EXPECT_EQ(again, window);
    const auto record = interfaceRecord(keyboardPath);
    EXPECT_EQ(deviceChange(window, DBT_DEVICEARRIVAL, record.data()), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].callback, 'B');
    EXPECT_EQ(received[0].context, &contextB);
}

TEST(DeviceNotification, ArrivalAndCompletedRemovalReachTheCallbackWithThePath)
{
    HWND window = startAndFindWindow(&callbackA, &contextA);
    const auto record = interfaceRecord(keyboardPath);
    EXPECT_EQ(deviceChange(window, DBT_DEVICEARRIVAL, record.data()), 0);
    EXPECT_EQ(deviceChange(window, DBT_DEVICEREMOVECOMPLETE, record.data()), 0);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].event, deviceArrived);
    EXPECT_EQ(received[0].path, keyboardPath);
    EXPECT_EQ(received[0].context, &contextA);
    EXPECT_EQ(received[1].event, deviceRemoved);
    EXPECT_EQ(received[1].path, keyboardPath);
}

TEST(DeviceNotification, OtherEventsAndDeviceTypesReachNobody)
{
    HWND window = startAndFindWindow(&callbackA, &contextA);
    const auto hid = interfaceRecord(keyboardPath);

    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // The bit for drive E in the volume unit mask.
    volume.dbcv_unitmask = 1u << ('E' - 'A');
    struct {
        DEV_BROADCAST_PORT_W header;
        wchar_t name[8];
    } port{};
    // The size covers the extra name array, so the port record is complete.
    port.header.dbcp_size = sizeof(port);
    port.header.dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(port.header.dbcp_name, L"COM3", 5 * sizeof(wchar_t));

    struct Case {
        const char* name;
        WPARAM event;
        const void* record;
    };
    // Each case must either fall through to DefWindowProcW or be dropped by notifyDeviceChange: a
    // different event, a record that is not a device interface, or a null lParam.
    const Case cases[] = {
        {"removal query", DBT_DEVICEQUERYREMOVE, hid.data()},
        {"pending removal", DBT_DEVICEREMOVEPENDING, hid.data()},
        {"device nodes changed", DBT_DEVNODES_CHANGED, nullptr},
        {"volume arrival", DBT_DEVICEARRIVAL, &volume},
        {"volume removal", DBT_DEVICEREMOVECOMPLETE, &volume},
        {"port arrival", DBT_DEVICEARRIVAL, &port},
        {"arrival without record", DBT_DEVICEARRIVAL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The return value is not checked; only the absence of a callback matters.
        deviceChange(window, c.event, c.record);
        EXPECT_TRUE(received.empty());
    }
}

TEST(DeviceNotification, NullCallbackSilencesUntilTheNextStart)
{
    // A null callback with a context: notifications are dropped, yet the window stays registered.
    HWND window = startAndFindWindow(nullptr, &contextA);
    const auto record = interfaceRecord(keyboardPath);
    EXPECT_EQ(deviceChange(window, DBT_DEVICEARRIVAL, record.data()), 0);
    EXPECT_TRUE(received.empty());

    // Starting again restores delivery on the same window without creating a new one.
    EXPECT_EQ(startAndFindWindow(&callbackA, &contextA), window);
    deviceChange(window, DBT_DEVICEARRIVAL, record.data());
    EXPECT_EQ(received.size(), 1u);
}

TEST(DeviceNotification, PathIsReadOnlyWithinTheRecord)
{
    // A record (from another process, say) whose size ends before the path's NUL.
    HWND window = startAndFindWindow(&callbackA, &contextA);
    auto record = interfaceRecord(L"ABCDEF");
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    // The size covers only 3 wide characters of the path, so room is 3, wcsnlen stops there, and
    // the callback sees L"ABC" without the remaining letters.
    header->dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + 3 * sizeof(wchar_t);
    deviceChange(window, DBT_DEVICEARRIVAL, record.data());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, L"ABC");

    // Too short to hold any path field at all.
    header->dbcc_size = sizeof(DEV_BROADCAST_HDR);
    // A size smaller than nameOffset fails the first size check, so nothing is delivered and the
    // count stays at 1.
    deviceChange(window, DBT_DEVICEARRIVAL, record.data());
    EXPECT_EQ(received.size(), 1u);
}

} // namespace
} // namespace klhid
