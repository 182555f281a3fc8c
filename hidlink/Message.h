// The requests sent to the device: one 32-byte report each. Byte 0 comes first
// after the HID report identifier, which the device layer adds.
#pragma once

#include "ASIORecords.h"

namespace klhid {

constexpr int reportSize = 32;
// Image bytes one data request carries at most.
constexpr int dataPayloadSize = 29;

class Message {
public:
    virtual ~Message();

    virtual void setFirstByte(unsigned char value);
    // Each header setter replaces only the bits of its own field in byte 1.
    virtual void setUnit(unsigned char value);   // bits 4-7
    virtual void setFlag(unsigned char value);   // bit 3
    virtual void setType(unsigned char value);   // bits 0-2
    virtual void setCommand(unsigned char value);
    virtual void setHeader(unsigned char firstByte, unsigned char unit, unsigned char flag,
                           unsigned char type, unsigned char command);
    // The reportSize bytes to write.
    virtual const unsigned char* getData() const;

protected:
    Message();   // all bytes 0; only request classes build one

    unsigned char data[reportSize];
};

// Start, intermediate and end pieces of the firmware data.
class VerUpDataMessageBase : public Message {
public:
    ~VerUpDataMessageBase() override;

    // Copies the first min(size, maxPayloadSize) bytes of source from byte
    // payloadOffset on and returns that count; bytes after them stay 0.
    virtual int setPayload(const unsigned char* source, int size);

protected:
    explicit VerUpDataMessageBase(unsigned char type);

    int maxPayloadSize;
    int payloadOffset;
};

class VerUpStartDataMessage : public VerUpDataMessageBase {
public:
    VerUpStartDataMessage();
};

class VerUpIntermediateDataMessage : public VerUpDataMessageBase {
public:
    VerUpIntermediateDataMessage();
};

class VerUpEndDataMessage : public VerUpDataMessageBase {
public:
    VerUpEndDataMessage();
};

class VerUpSelectMessage : public Message {
public:
    VerUpSelectMessage();
};

class VerUpExecMessage : public Message {
public:
    VerUpExecMessage();
};

class EndOfTransmissionMessage : public Message {
public:
    EndOfTransmissionMessage();
};

class PollASIOCapsMessage : public Message {
public:
    PollASIOCapsMessage();
};

// Bytes 8-12 hold 0xFF until a setting is given.
class ASIOSettingMessage : public Message {
public:
    ASIOSettingMessage();

    virtual void setSetting(const ASIOSetting& setting);
    virtual void setByte8(unsigned char value);
    virtual void setByte9(unsigned char value);
    virtual void setWord10(unsigned short value);   // byte 10 high, byte 11 low
    virtual void setByte12(unsigned char value);
};

} // namespace klhid
