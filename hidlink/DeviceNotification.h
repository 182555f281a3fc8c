// Device-change notification: arrivals and completed removals of HID interfaces.
#pragma once

#include "HIDDevice.h"

namespace klhid {

enum { deviceArrived = 0, deviceRemoved = 1 };

typedef void (*DeviceChangeCallback)(int event, const HIDDeviceIdentifier* identifier, void* context);

// Stores callback and context (replacing earlier ones); sets up the watch on the
// first call only. Always 0.
int startDeviceNotification(DeviceChangeCallback callback, void* context);

#ifndef _WIN32
// What the owning event loop serves on Linux: watch this descriptor (-1 when the
// set-up failed) and call dispatchDeviceNotifications on the thread that made the
// first startDeviceNotification call when it is readable.
int deviceNotificationFd();
void dispatchDeviceNotifications();
#endif

} // namespace klhid
