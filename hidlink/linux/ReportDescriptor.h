// Report lengths from a HID report descriptor, given as Windows' HID parser gives
// them: the longest report of a kind in bytes plus one byte for the report ID.
#pragma once

#include <cstddef>

namespace klhid {
namespace hidraw {

struct ReportLayout {
    bool valid = false;          // false: the descriptor cannot be used
    bool usesReportIds = false;  // a Report ID item appeared
    int inputLength = 0;         // 0 when there is no input report
    int outputLength = 0;        // 0 when there is no output report
};

// Reads exactly size bytes from data; any bytes at all are safe to pass.
ReportLayout parseReportDescriptor(const unsigned char* data, std::size_t size);

} // namespace hidraw
} // namespace klhid
