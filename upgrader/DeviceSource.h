// Where MainComponent finds, opens and watches devices: the HID library on a
// real system, a simulated device in tests.
#pragma once

#include "DeviceNotification.h"
#include "HIDDevice.h"

#include <vector>

class DeviceSource {
public:
    virtual ~DeviceSource() = default;

    // As klhid::enumerateDevices and klhid::openDevice.
    virtual int enumerateDevices(const int* vendorIds, const int* productIds, int count,
                                 std::vector<klhid::HIDDevice*>& devices) = 0;
    virtual int openDevice(const klhid::HIDDeviceIdentifier& identifier, klhid::HIDDevice** device) = 0;

    // Arrivals and removals go to callback on the message thread from now on;
    // a null callback withdraws it.
    virtual void startNotification(klhid::DeviceChangeCallback callback, void* context) = 0;

    // The HID devices of this machine.
    static DeviceSource& system();
};
