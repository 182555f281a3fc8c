// The two records carried by the ASIO requests and replies. Plain values that
// the caller owns; the fields are named by their positions in the report.
#pragma once

// Filled from a capability reply. Only unit, softwareVersion and mode mean
// anything to the application; the rest is carried as the device sent it.
struct ASIOCaps {
    unsigned char firstByte = 0;
    unsigned char unit = 0;              // 0 to 15
    unsigned short softwareVersion = 0;
    unsigned char byte5 = 0;
    unsigned char byte6 = 0;
    unsigned char byte7 = 0;
    unsigned char byte8 = 0;
    unsigned char byte9 = 0;
    unsigned short word10 = 0;
    unsigned char mode = 0;              // 2: the device is in its version-up mode
};

// Four device setting values at report bytes 8, 9, 10-11 and 12.
struct ASIOSetting {
    unsigned char byte8 = 0;
    unsigned char byte9 = 0;
    unsigned short word10 = 0;
    unsigned char byte12 = 0;
};
