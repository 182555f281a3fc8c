// What the device layer needs of the operating system. The portable code in
// HIDDevice.cpp holds the rules; win32/ and linux/ hold only these calls.
#pragma once

#include <functional>

namespace klhid {
namespace platform {

#ifdef _WIN32
using Handle = void*;              // HANDLE opened for overlapped I/O
constexpr Handle noHandle = nullptr;
#else
using Handle = int;                // hidraw file descriptor
constexpr Handle noHandle = -1;
#endif

// A write or read that has not ended within its time-out: ERROR_IO_INCOMPLETE.
constexpr int timeoutCode = 996;

enum class Sharing {
    exclusive,   // no other open for reading or writing may succeed meanwhile
    readWrite    // others may open the interface for reading and writing too
};

struct Attributes {
    unsigned short vendorId = 0;
    unsigned short productId = 0;
};

// None of these throws; an allocation that fails is a failure of the call.

// Calls visit once for every present HID interface, in the platform's order,
// with its path, or with nullptr when the path of that interface cannot be read.
// What visit throws passes through.
void forEachInterface(const std::function<void(const wchar_t* path)>& visit);

// Opens the interface for reading and writing; noHandle on failure.
Handle openInterface(const wchar_t* path, Sharing sharing);
void closeInterface(Handle handle);

bool getAttributes(Handle handle, Attributes& attributes);

// Report lengths in bytes as the HID parser gives them, the report-ID byte included.
bool getReportLengths(Handle handle, int& inputLength, int& outputLength);

// One whole report (report ID in byte 0), bounded by timeoutMs. Result: 0, or the
// operating system's error code; timeoutCode when the time-out ran out. Nothing
// stays under way on return.
int writeReport(Handle handle, const unsigned char* report, int length, unsigned timeoutMs);
int readReport(Handle handle, unsigned char* report, int length, unsigned timeoutMs);

// Drops the input reports already queued for handle without waiting, so that the
// next read gets a report that the device sent later. Result 0, or the operating
// system's error code.
int flushInput(Handle handle);

} // namespace platform
} // namespace klhid
