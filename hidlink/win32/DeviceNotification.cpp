// Device-change notification on Windows: a hidden top-level window registered for
// the HID interface class. Being top-level (not message-only), it also gets the
// broadcasts that go to every top-level window; those of other device types are
// dropped here.
#include "DeviceNotification.h"
#include "DeviceNotificationWindow.h"
#include "Win32Api.h"

#include <cstddef>
#include <cwchar>
#include <string>

namespace klhid {

const wchar_t deviceNotificationWindowName[] = L"KLHID_DeviceNotification";

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "notification filter record");
#ifndef _WIN64
static_assert(sizeof(WNDCLASSEXW) == 48, "window class record of a 32-bit process");
#endif

namespace {

// Process-wide; written and read on the thread that made the first start call.
DeviceChangeCallback registeredCallback = nullptr;
void* registeredContext = nullptr;
bool windowSetUp = false;

} // namespace

int startDeviceNotification(DeviceChangeCallback callback, void* context)
{
    registeredCallback = callback;
    registeredContext = context;
    if (windowSetUp)
        return 0;

    HINSTANCE instance = GetModuleHandleW(nullptr);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = deviceNotificationProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = deviceNotificationWindowName;
    RegisterClassExW(&windowClass);

    HWND window = CreateWindowExW(0, deviceNotificationWindowName, deviceNotificationWindowName, 0,
                                  0, 0, 0, 0, nullptr, nullptr, instance, nullptr);

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    // Also after a failure: later calls only replace the callback.
    windowSetUp = true;
    return 0;
}

LRESULT CALLBACK deviceNotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        if (wParam == DBT_DEVICEARRIVAL) {
            notifyDeviceChange(reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam), deviceArrived);
            return 0;
        }
        if (wParam == DBT_DEVICEREMOVECOMPLETE) {
            notifyDeviceChange(reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam), deviceRemoved);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void notifyDeviceChange(const DEV_BROADCAST_HDR* header, int event)
{
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    if (registeredCallback == nullptr)
        return;

    // The record may come from another process: read the path only within the
    // size the record gives itself.
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size < nameOffset)
        return;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    const std::size_t room = (header->dbch_size - nameOffset) / sizeof(wchar_t);
    std::wstring path;
    try {
        path.assign(record->dbcc_name, wcsnlen(record->dbcc_name, room));
    } catch (...) {
        return;   // nothing may leave a window procedure
    }

    HIDDeviceIdentifier identifier;
    if (identifier.setPath(path.c_str()) != 0)
        return;
    if (registeredCallback != nullptr)
        registeredCallback(event, &identifier, registeredContext);
}

} // namespace klhid
