/*
 * Views read fixed offsets from the borrowed reply pointer. The header getters undo Message's
 * packing of bytes 0 to 2. ReceivedASIOCaps reads capability fields from bytes 3 to 12, taking the
 * words high byte first, and getCaps copies them all into one record.
 */
#include "ReceivedData.h"

namespace klhid {

namespace {
// Unsigned, high byte first.
unsigned short bigEndianWord(const unsigned char* bytes)
{
    // 0x12, 0x34 gives 0x1234.
    return static_cast<unsigned short>((bytes[0] << 8) | bytes[1]);
}
} // namespace

ReceivedData::ReceivedData(const unsigned char* reply) : data(reply) {}

ReceivedData::~ReceivedData() = default;

unsigned char ReceivedData::getFirstByte() const
{
    return data[0];
}

int ReceivedData::getUnit() const
{
    // data[1] is unsigned, so no sign bits come in. Byte 1 0xFC gives unit 15, flag 1 and type 4.
    return data[1] >> 4;
}

int ReceivedData::getFlag() const
{
    return (data[1] >> 3) & 1;
}

int ReceivedData::getType() const
{
    return data[1] & 7;
}

unsigned char ReceivedData::getCommand() const
{
    return data[2];
}

ReceivedASIOCaps::ReceivedASIOCaps(const unsigned char* reply) : ReceivedData(reply) {}

void ReceivedASIOCaps::getCaps(ASIOCaps& caps) const
{
    caps.firstByte = getFirstByte();
    caps.unit = static_cast<unsigned char>(getUnit());
    caps.softwareVersion = getSoftwareVersion();
    caps.byte5 = getByte5();
    caps.byte6 = getByte6();
    caps.byte7 = getByte7();
    caps.byte8 = getByte8();
    caps.byte9 = getByte9();
    caps.word10 = getWord10();
    caps.mode = getMode();
}

unsigned short ReceivedASIOCaps::getSoftwareVersion() const
{
    // Bytes 3 and 4; the word at 10 spans bytes 10 and 11, and the mode follows in byte 12.
    return bigEndianWord(data + 3);
}

unsigned char ReceivedASIOCaps::getByte5() const { return data[5]; }
unsigned char ReceivedASIOCaps::getByte6() const { return data[6]; }
unsigned char ReceivedASIOCaps::getByte7() const { return data[7]; }
unsigned char ReceivedASIOCaps::getByte8() const { return data[8]; }
unsigned char ReceivedASIOCaps::getByte9() const { return data[9]; }

unsigned short ReceivedASIOCaps::getWord10() const
{
    return bigEndianWord(data + 10);
}

unsigned char ReceivedASIOCaps::getMode() const
{
    return data[12];
}

} // namespace klhid
