// The Windows calls of the device layer, reached through one replaceable table
// so that tests can stand in for devices that Wine does not offer.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>
#include <stddef.h>

// mingw-w64's HID headers lack C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

namespace klhid {

struct Win32Api {
    decltype(&::HidD_GetHidGuid) HidD_GetHidGuid;
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::HidD_GetAttributes) HidD_GetAttributes;
    decltype(&::HidD_GetPreparsedData) HidD_GetPreparsedData;
    decltype(&::HidP_GetCaps) HidP_GetCaps;
    decltype(&::HidD_FreePreparsedData) HidD_FreePreparsedData;
    decltype(&::CreateEventW) CreateEventW;
    decltype(&::WriteFile) WriteFile;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::HidD_FlushQueue) HidD_FlushQueue;
};

// The operating system's own functions.
const Win32Api& realWin32Api();

// The table the device layer calls through; it starts as realWin32Api(). Tests
// replace entries and put the table back when they are done.
Win32Api& win32Api();

// The detail record of one device interface (size field, then the path), in
// one heap block; empty when detail is null. Frees its block when it goes out
// of scope, also when an exception passes.
struct InterfaceDetailHolder {
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = nullptr;

    InterfaceDetailHolder() = default;
    ~InterfaceDetailHolder();
    InterfaceDetailHolder(const InterfaceDetailHolder&) = delete;
    InterfaceDetailHolder& operator=(const InterfaceDetailHolder&) = delete;
};

// Reads the detail of one interface of the list into holder; the holder is left
// empty when the detail cannot be read.
void getInterfaceDetail(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData,
                        InterfaceDetailHolder& holder);
void freeInterfaceDetail(InterfaceDetailHolder& holder);

} // namespace klhid
