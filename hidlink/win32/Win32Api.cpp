/*
 * Builds a table of the operating system's own functions once, then a second, writable copy on
 * first use; the device layer calls through the copy, and tests restore entries from the first.
 */
#include "Win32Api.h"

namespace klhid {

const Win32Api& realWin32Api()
{
    static const Win32Api real = {
        &::HidD_GetHidGuid,
        &::SetupDiGetClassDevsW,
        &::SetupDiEnumDeviceInterfaces,
        &::SetupDiGetDeviceInterfaceDetailW,
        &::SetupDiDestroyDeviceInfoList,
        &::CreateFileW,
        &::CloseHandle,
        &::HidD_GetAttributes,
        &::HidD_GetPreparsedData,
        &::HidP_GetCaps,
        &::HidD_FreePreparsedData,
        &::CreateEventW,
        &::WriteFile,
        &::ReadFile,
        &::WaitForSingleObject,
        &::GetOverlappedResult,
        &::CancelIoEx,
        &::HidD_FlushQueue,
    };
    return real;
}

Win32Api& win32Api()
{
    // Copied on first call, so edits made by tests never touch the table realWin32Api() returns.
    static Win32Api current = realWin32Api();
    return current;
}

} // namespace klhid
