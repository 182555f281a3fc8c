// The hidden window that receives the system's device-change broadcasts.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <dbt.h>

namespace klhid {

// Class name and title of the window.
extern const wchar_t deviceNotificationWindowName[];

// The window procedure of the class.
LRESULT CALLBACK deviceNotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Hands one arrival or completed removal of a HID interface to the registered callback.
void notifyDeviceChange(const DEV_BROADCAST_HDR* header, int event);

} // namespace klhid
