/*
 * Each transaction builds one request Message, writes its 32 bytes through the device and, when a
 * reply is expected, reads one report into a zeroed buffer and sorts it with the ReplyForms tests.
 * Capability replies are decoded through a ReceivedASIOCaps view over that buffer. Calls that
 * expect a reply take the exchange path: flush the queued input, write, then read. Select, start
 * data, end data and exec wait for an acknowledge. The intermediate data, setting and
 * end-of-transmission requests are only written.
 */
#include "HIDTransmission.h"

#include "Message.h"
#include "ReceivedData.h"
#include "ReplyForms.h"

namespace klhid {

namespace {

// Used for most writes and for the setting read; the capability reply gets its own read bound, and
// exec uses its own bound for both its write and its read.
constexpr unsigned shortTimeoutMs = 100;
constexpr unsigned capsReplyTimeoutMs = 1000;
constexpr unsigned execTimeoutMs = 3000;

// Every write and every read first checks for a device: without one, nothing
// goes out or comes in.
int writeRequest(HIDDevice* device, const unsigned char* request, unsigned timeoutMs)
{
    if (device == nullptr)
        return resultNoDevice;
    return device->write(request, reportSize, timeoutMs);
}

int readReply(HIDDevice* device, unsigned char* reply, unsigned timeoutMs)
{
    if (device == nullptr)
        return resultNoDevice;
    return device->read(reply, reportSize, timeoutMs);
}

// A request whose reply is read next. Replies carry no request identity: a
// reply that came after an earlier request's time-out would be taken for this
// one's, so the input reports already queued are dropped first. A flush that
// fails changes nothing else; a device that has gone fails the write.
int exchange(HIDDevice* device, const unsigned char* request, unsigned writeTimeoutMs,
             unsigned char* reply, unsigned readTimeoutMs)
{
    if (device != nullptr)
        device->flushInput();
    // With a null device the flush is skipped and writeRequest returns resultNoDevice, so nothing
    // is read.
    const int result = writeRequest(device, request, writeTimeoutMs);
    if (result != resultOk)
        return result;
    return readReply(device, reply, readTimeoutMs);
}

} // namespace

HIDTransmission::HIDTransmission(HIDDevice* device)
    : device(device)
{
}

HIDTransmission::~HIDTransmission() = default;

// Reads its acknowledge through exchange, so input reports queued before the write are dropped.
int HIDTransmission::sendWithAck(const unsigned char* request, unsigned timeoutMs, bool* replyRead)
{
    if (replyRead != nullptr)
        *replyRead = false;
    // Zeroed: a report shorter than the buffer leaves no stale byte behind.
    unsigned char reply[reportSize] = {};
    const int result = exchange(device, request, timeoutMs, reply, timeoutMs);
    if (result != resultOk)
        return result;
    // Set as soon as the read succeeds, before the form is tested, so a NAK or a reply of another
    // form still counts as read.
    if (replyRead != nullptr)
        *replyRead = true;

    // ACK is tested before NAK; any other form, including a capability or settings reply, gives
    // resultUnexpectedReply.
    if (isAcknowledge(reply))
        return resultOk;
    if (isNegativeAcknowledge(reply))
        return resultNak;
    return resultUnexpectedReply;
}

int HIDTransmission::pollASIOCaps(ASIOCaps& caps)
{
    PollASIOCapsMessage request;
    unsigned char reply[reportSize] = {};
    // The write is bounded by 100 ms and the read by 1000 ms.
    const int result = exchange(device, request.getData(), shortTimeoutMs, reply, capsReplyTimeoutMs);
    if (result != resultOk)
        return result;
    if (!isCapabilityReply(reply))
        return resultUnexpectedReply;

    // Built only after isCapabilityReply accepted the reply, so caps is left untouched on every
    // failing path.
    ReceivedASIOCaps view(reply);
    view.getCaps(caps);
    return resultOk;
}

int HIDTransmission::receiveASIOSetting(ASIOSetting& setting)
{
    unsigned char reply[reportSize] = {};
    // Sends no request and does not flush, so it takes the next report to arrive, or one already
    // queued, within 100 ms.
    const int result = readReply(device, reply, shortTimeoutMs);
    if (result != resultOk)
        return result;
    if (!isSettingsReply(reply))
        return resultUnexpectedReply;

    setting.byte8 = reply[8];
    setting.byte9 = reply[9];
    // High byte first, mirroring ASIOSettingMessage::setWord10: 0x01, 0x2C gives 300.
    setting.word10 = static_cast<unsigned short>(reply[10] * 256 + reply[11]);
    setting.byte12 = reply[12];
    return resultOk;
}

int HIDTransmission::sendASIOSetting(const ASIOSetting& setting)
{
    ASIOSettingMessage request;
    request.setSetting(setting);
    // Written without reading, so any reply the device sends stays queued until a later flush
    // drops it.
    return writeRequest(device, request.getData(), shortTimeoutMs);
}

int HIDTransmission::sendVerUpSelect()
{
    VerUpSelectMessage request;
    return sendWithAck(request.getData(), shortTimeoutMs);
}

int HIDTransmission::sendVerUpStartData(const unsigned char* data, int count, int& bytesSent)
{
    VerUpStartDataMessage request;
    // A count of 40 sends 29 bytes. A count of 0 or less copies nothing, yet the empty request is
    // still sent, and bytesSent is 0 even on success.
    const int n = request.setPayload(data, count);
    const int result = sendWithAck(request.getData(), shortTimeoutMs);
    bytesSent = result == resultOk ? n : 0;
    return result;
}

int HIDTransmission::sendVerUpIntermediateData(const unsigned char* data, int count, int& bytesSent)
{
    VerUpIntermediateDataMessage request;
    const int n = request.setPayload(data, count);
    // No acknowledge is read here; bytesSent only reflects that the write completed.
    const int result = writeRequest(device, request.getData(), shortTimeoutMs);
    bytesSent = result == resultOk ? n : 0;
    return result;
}

int HIDTransmission::sendVerUpEndData(const unsigned char* data, int count, int& bytesSent)
{
    VerUpEndDataMessage request;
    const int n = request.setPayload(data, count);
    const int result = sendWithAck(request.getData(), shortTimeoutMs);
    bytesSent = result == resultOk ? n : 0;
    return result;
}

int HIDTransmission::sendVerUpExec()
{
    bool replyRead = false;
    // The version without an argument drops the reply-read flag.
    return sendVerUpExec(replyRead);
}

int HIDTransmission::sendVerUpExec(bool& replyRead)
{
    VerUpExecMessage request;
    return sendWithAck(request.getData(), execTimeoutMs, &replyRead);
}

int HIDTransmission::sendEndOfTransmission()
{
    EndOfTransmissionMessage request;
    // Written without reading a reply.
    return writeRequest(device, request.getData(), shortTimeoutMs);
}

} // namespace klhid
