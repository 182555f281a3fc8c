// The reply forms the protocol recognises, tested on the 32 reply bytes. Only
// flag and type (byte 1, bits 0-3) and the command (byte 2) decide; byte 0 and
// the unit bits never do.
#pragma once

namespace klhid {

bool isAcknowledge(const unsigned char* reply);          // flag 1, type 3, 0x06 (ACK)
bool isNegativeAcknowledge(const unsigned char* reply);  // flag 1, type 3, 0x15 (NAK)
bool isCapabilityReply(const unsigned char* reply);      // flag 0, type 4, 0x21
bool isSettingsReply(const unsigned char* reply);        // flag 0, type 0, 0x21

} // namespace klhid
