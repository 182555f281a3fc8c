/*
 * Each test passes a fixed pair of flag-and-type nibble and command byte to hasForm. A reply
 * matches only when both parts are equal.
 */
#include "ReplyForms.h"

namespace klhid {

namespace {
// flag * 8 + type: the low four bits of byte 1.
bool hasForm(const unsigned char* reply, unsigned flagAndType, unsigned char command)
{
    // Byte 1 0xFB has low nibble 0x0B, flag 1 and type 3, so it matches an ACK form whatever the
    // unit.
    return (reply[1] & 0x0Fu) == flagAndType && reply[2] == command;
}
} // namespace

bool isAcknowledge(const unsigned char* reply)
{
    return hasForm(reply, 0x0B, 0x06);
}

bool isNegativeAcknowledge(const unsigned char* reply)
{
    return hasForm(reply, 0x0B, 0x15);
}

bool isCapabilityReply(const unsigned char* reply)
{
    return hasForm(reply, 0x04, 0x21);
}

bool isSettingsReply(const unsigned char* reply)
{
    return hasForm(reply, 0x00, 0x21);
}

} // namespace klhid
