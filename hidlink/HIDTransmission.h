// The transactions of the report protocol with one device: each writes one
// request, reads at most one reply and returns a result code. Nothing is
// retried here; retries and pauses belong to the callers.
#pragma once

#include "ASIORecords.h"
#include "HIDDevice.h"

namespace klhid {

// Transaction results. Any other value is the non-zero code of the device's
// write or read, passed on unchanged (996 after a time-out).
//
// The system's codes travel in the same int, so 3, 5 and 7 can also be the
// code of a failed write or read, and the value alone does not tell which:
//   3  Linux ESRCH;  Windows ERROR_PATH_NOT_FOUND
//   5  Linux EIO;    Windows ERROR_ACCESS_DENIED
//   7  Linux E2BIG;  Windows ERROR_ARENA_TRASHED
// On Linux 5 is the one met in practice: a device that hung up (pulled out)
// fails its write or read with EIO, the number of resultUnexpectedReply.
constexpr int resultOk = 0;
constexpr int resultNak = 3;               // the device refused the request
constexpr int resultUnexpectedReply = 5;   // a reply of another form came
constexpr int resultNoDevice = 7;          // no device is bound

class HIDTransmission {
public:
    // device may be null; it is not owned and must outlive every call.
    explicit HIDTransmission(HIDDevice* device);
    virtual ~HIDTransmission();

    // caps and setting are written only when the result is resultOk.
    virtual int pollASIOCaps(ASIOCaps& caps);
    virtual int receiveASIOSetting(ASIOSetting& setting);
    virtual int sendASIOSetting(const ASIOSetting& setting);
    virtual int sendVerUpSelect();
    // Send the first min(count, 29) bytes of data; bytesSent is that number on
    // success and 0 otherwise.
    virtual int sendVerUpStartData(const unsigned char* data, int count, int& bytesSent);
    virtual int sendVerUpIntermediateData(const unsigned char* data, int count, int& bytesSent);
    virtual int sendVerUpEndData(const unsigned char* data, int count, int& bytesSent);
    virtual int sendVerUpExec();
    virtual int sendEndOfTransmission();

    // sendVerUpExec, also telling whether a reply was read: 3 and 5 alone do
    // not tell a refusal or a reply of another form from a failed read (a
    // device that resets to apply its image fails the read with EIO on Linux).
    int sendVerUpExec(bool& replyRead);

    HIDDevice* const device;

private:
    // Drops the input reports already queued, writes request and reads its
    // acknowledge, the write and the read each bounded by timeoutMs. replyRead
    // (when given) is set when a reply was read, whatever its form.
    int sendWithAck(const unsigned char* request, unsigned timeoutMs, bool* replyRead = nullptr);
};

} // namespace klhid
