/*
 * Every request starts from 32 zero bytes. Its constructor then writes the header: byte 0, byte 1
 * packed from unit, flag and type, and the command in byte 2. Data requests copy image bytes from
 * byte 3 on, and the setting request fills bytes 8 to 12. getData hands the buffer to the
 * transmission layer, which writes all reportSize bytes.
 */
#include "Message.h"

#include <cstring>

namespace klhid {

namespace {
constexpr unsigned char requestFirstByte = 0xFF;
constexpr unsigned char requestUnit = 15;
constexpr unsigned char dataCommand = 0x40;
constexpr unsigned char asioCommand = 0x21;
} // namespace

Message::Message()
{
    std::memset(data, 0, sizeof data);
}

Message::~Message() = default;

void Message::setFirstByte(unsigned char value)
{
    data[0] = value;
}

void Message::setUnit(unsigned char value)
{
    // The value is masked to four bits before the shift. Unit 15 gives a high nibble of 0xF0.
    data[1] = static_cast<unsigned char>((data[1] & 0x0F) | ((value & 0x0F) << 4));
}

void Message::setFlag(unsigned char value)
{
    data[1] = static_cast<unsigned char>((data[1] & ~0x08) | ((value & 0x01) << 3));
}

void Message::setType(unsigned char value)
{
    data[1] = static_cast<unsigned char>((data[1] & ~0x07) | (value & 0x07));
}

void Message::setCommand(unsigned char value)
{
    data[2] = value;
}

void Message::setHeader(unsigned char firstByte, unsigned char unit, unsigned char flag,
                        unsigned char type, unsigned char command)
{
    // With unit 15, flag 1 and type 4, byte 1 ends as 0xF0 | 0x08 | 0x04 = 0xFC; each setter keeps
    // the other fields' bits.
    setFirstByte(firstByte);
    setUnit(unit);
    setFlag(flag);
    setType(type);
    setCommand(command);
}

const unsigned char* Message::getData() const
{
    return data;
}

VerUpDataMessageBase::VerUpDataMessageBase(unsigned char type)
    : maxPayloadSize(dataPayloadSize), payloadOffset(3)
{
    setHeader(requestFirstByte, requestUnit, 1, type, dataCommand);
}

VerUpDataMessageBase::~VerUpDataMessageBase() = default;

int VerUpDataMessageBase::setPayload(const unsigned char* source, int size)
{
    // A size of 40 copies 29 bytes. A size of 0 or less returns 0 and leaves the payload bytes at
    // 0.
    int n = size < maxPayloadSize ? size : maxPayloadSize;
    // Never past the report, whatever the two fields hold.
    if (n > reportSize - payloadOffset)
        n = reportSize - payloadOffset;
    if (n <= 0)
        return 0;
    std::memcpy(data + payloadOffset, source, static_cast<size_t>(n));
    return n;
}

// The three data pieces share command 0x40 and differ only in type 4, 5 or 6. Select uses type 0
// with the same command.
VerUpStartDataMessage::VerUpStartDataMessage() : VerUpDataMessageBase(4) {}
VerUpIntermediateDataMessage::VerUpIntermediateDataMessage() : VerUpDataMessageBase(5) {}
VerUpEndDataMessage::VerUpEndDataMessage() : VerUpDataMessageBase(6) {}

VerUpSelectMessage::VerUpSelectMessage()
{
    setHeader(requestFirstByte, requestUnit, 1, 0, dataCommand);
}

VerUpExecMessage::VerUpExecMessage()
{
    setHeader(requestFirstByte, requestUnit, 1, 0, 0x22);
}

EndOfTransmissionMessage::EndOfTransmissionMessage()
{
    setHeader(requestFirstByte, requestUnit, 1, 3, 0x04);   // EOT
}

PollASIOCapsMessage::PollASIOCapsMessage()
{
    setHeader(requestFirstByte, requestUnit, 0, 1, asioCommand);
}

ASIOSettingMessage::ASIOSettingMessage()
{
    setHeader(requestFirstByte, requestUnit, 0, 0, asioCommand);
    std::memset(data + 8, 0xFF, 5);
}

void ASIOSettingMessage::setSetting(const ASIOSetting& setting)
{
    // Each field lands in its own byte, so the call order does not matter. All five filler bytes
    // are overwritten.
    setByte9(setting.byte9);
    setByte8(setting.byte8);
    setWord10(setting.word10);
    setByte12(setting.byte12);
}

void ASIOSettingMessage::setByte8(unsigned char value)
{
    data[8] = value;
}

void ASIOSettingMessage::setByte9(unsigned char value)
{
    data[9] = value;
}

void ASIOSettingMessage::setWord10(unsigned short value)
{
    // 300 gives 0x01 in byte 10 and 0x2C in byte 11.
    data[10] = static_cast<unsigned char>(value >> 8);
    data[11] = static_cast<unsigned char>(value & 0xFF);
}

void ASIOSettingMessage::setByte12(unsigned char value)
{
    data[12] = value;
}

} // namespace klhid
