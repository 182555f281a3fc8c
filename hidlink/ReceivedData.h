// Read-only views of a 32-byte reply. A view keeps the address it is given and
// copies nothing: the bytes must outlive it. Views make no test of the form.
#pragma once

#include "ASIORecords.h"

namespace klhid {

class ReceivedData {
public:
    explicit ReceivedData(const unsigned char* reply);
    virtual ~ReceivedData();

    virtual unsigned char getFirstByte() const;
    virtual int getUnit() const;   // 0 to 15
    virtual int getFlag() const;   // 0 or 1
    virtual int getType() const;   // 0 to 7
    virtual unsigned char getCommand() const;

protected:
    const unsigned char* data;
};

// A capability reply; build one only over a reply that isCapabilityReply accepts.
class ReceivedASIOCaps : public ReceivedData {
public:
    explicit ReceivedASIOCaps(const unsigned char* reply);

    virtual void getCaps(ASIOCaps& caps) const;   // sets every field
    virtual unsigned short getSoftwareVersion() const;
    virtual unsigned char getByte5() const;
    virtual unsigned char getByte6() const;
    virtual unsigned char getByte7() const;
    virtual unsigned char getByte8() const;
    virtual unsigned char getByte9() const;
    virtual unsigned short getWord10() const;
    virtual unsigned char getMode() const;
};

} // namespace klhid
