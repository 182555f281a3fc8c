// One open HID device interface, its operating-system side, and the path that
// a device-change notification delivers.
#pragma once

#include "platform.h"

#include <vector>

namespace klhid {

class DevImpl {
public:
    DevImpl();
    virtual ~DevImpl();

    // Takes ownership of handle whatever the result.
    bool init(platform::Handle handle);
    void setDevicePath(const wchar_t* path);

    platform::Handle handle;
    int inputReportLength;
    int outputReportLength;
    unsigned char* inputBuffer;     // byte 0 is the report ID
    unsigned char* outputBuffer;    // byte 0 is the report ID
    wchar_t* devicePath;

    DevImpl(const DevImpl&) = delete;
    DevImpl& operator=(const DevImpl&) = delete;
};

class HIDDeviceIdentifier {
public:
    HIDDeviceIdentifier();
    virtual ~HIDDeviceIdentifier();

    int setPath(const wchar_t* path);
    const wchar_t* getPath() const;   // nullptr until setPath

    HIDDeviceIdentifier(const HIDDeviceIdentifier&) = delete;
    HIDDeviceIdentifier& operator=(const HIDDeviceIdentifier&) = delete;

private:
    struct PathHolder {
        wchar_t* path;
    };
    PathHolder* path;
};

class HIDDevice {
public:
    HIDDevice();
    virtual ~HIDDevice();

    virtual void release();
    // Result 0, or the operating system's error code (996 after the time-out).
    virtual int write(const unsigned char* data, int size, unsigned timeoutMs);
    virtual int read(unsigned char* buffer, int size, unsigned timeoutMs);
    // Drops the input reports already queued, without waiting. Result 0, or the
    // operating system's error code; 0 for a device without a handle.
    virtual int flushInput();

    // The paths are equal, ignoring the case of the letters A to Z only.
    bool matches(const HIDDeviceIdentifier& identifier) const;

    DevImpl* impl;
    int vendorId;
    int productId;

    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;
};

// 0 when devices holds at least one device on return, 1 when none. The pointers
// devices held before are dropped, not released.
int enumerateDevices(const int* vendorIds, const int* productIds, int count,
                     std::vector<HIDDevice*>& devices);

// 0 with *device set to a new device; 1 with *device untouched.
int openDevice(const HIDDeviceIdentifier& identifier, HIDDevice** device);

} // namespace klhid
