#include "HIDTransmission.h"

#include "Message.h"
#include "ReceivedData.h"
#include "ReplyForms.h"

namespace klhid {

namespace {

constexpr unsigned shortTimeoutMs = 100;
constexpr unsigned capsReplyTimeoutMs = 1000;
constexpr unsigned execTimeoutMs = 3000;

} // namespace

HIDTransmission::HIDTransmission(HIDDevice* device)
    : device(device)
{
}

HIDTransmission::~HIDTransmission() = default;

int HIDTransmission::sendWithAck(const unsigned char* request, unsigned timeoutMs)
{
    if (device == nullptr)
        return resultNoDevice;
    int result = device->write(request, reportSize, timeoutMs);
    if (result != resultOk)
        return result;

    if (device == nullptr)
        return resultNoDevice;
    unsigned char reply[reportSize];
    result = device->read(reply, reportSize, timeoutMs);
    if (result != resultOk)
        return result;

    if (isAcknowledge(reply))
        return resultOk;
    if (isNegativeAcknowledge(reply))
        return resultNak;
    return resultUnexpectedReply;
}

int HIDTransmission::pollASIOCaps(ASIOCaps& caps)
{
    PollASIOCapsMessage request;
    if (device == nullptr)
        return resultNoDevice;
    int result = device->write(request.getData(), reportSize, shortTimeoutMs);
    if (result != resultOk)
        return result;

    if (device == nullptr)
        return resultNoDevice;
    unsigned char reply[reportSize];
    result = device->read(reply, reportSize, capsReplyTimeoutMs);
    if (result != resultOk)
        return result;
    if (!isCapabilityReply(reply))
        return resultUnexpectedReply;

    ReceivedASIOCaps view(reply);
    view.getCaps(caps);
    return resultOk;
}

int HIDTransmission::receiveASIOSetting(ASIOSetting& setting)
{
    if (device == nullptr)
        return resultNoDevice;
    unsigned char reply[reportSize];
    int result = device->read(reply, reportSize, shortTimeoutMs);
    if (result != resultOk)
        return result;
    if (!isSettingsReply(reply))
        return resultUnexpectedReply;

    setting.byte8 = reply[8];
    setting.byte9 = reply[9];
    setting.word10 = static_cast<unsigned short>(reply[10] * 256 + reply[11]);
    setting.byte12 = reply[12];
    return resultOk;
}

int HIDTransmission::sendASIOSetting(const ASIOSetting& setting)
{
    ASIOSettingMessage request;
    request.setSetting(setting);
    if (device == nullptr)
        return resultNoDevice;
    return device->write(request.getData(), reportSize, shortTimeoutMs);
}

int HIDTransmission::sendVerUpSelect()
{
    VerUpSelectMessage request;
    return sendWithAck(request.getData(), shortTimeoutMs);
}

int HIDTransmission::sendVerUpStartData(const unsigned char* data, int count, int& bytesSent)
{
    VerUpStartDataMessage request;
    const int n = request.setPayload(data, count);
    const int result = sendWithAck(request.getData(), shortTimeoutMs);
    bytesSent = result == resultOk ? n : 0;
    return result;
}

int HIDTransmission::sendVerUpIntermediateData(const unsigned char* data, int count, int& bytesSent)
{
    VerUpIntermediateDataMessage request;
    const int n = request.setPayload(data, count);
    int result = resultNoDevice;
    if (device != nullptr)
        result = device->write(request.getData(), reportSize, shortTimeoutMs);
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
    VerUpExecMessage request;
    return sendWithAck(request.getData(), execTimeoutMs);
}

int HIDTransmission::sendEndOfTransmission()
{
    EndOfTransmissionMessage request;
    if (device == nullptr)
        return resultNoDevice;
    return device->write(request.getData(), reportSize, shortTimeoutMs);
}

} // namespace klhid
