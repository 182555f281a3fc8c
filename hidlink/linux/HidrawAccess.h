// What the hidraw side shares with the rest of the Linux code: where the sysfs
// and device trees lie, and how device paths travel as wide strings.
#pragma once

#include <string>

namespace klhid {
namespace hidraw {

// KLHID_SYSFS_ROOT and KLHID_DEV_ROOT move the trees (tests, the simulated
// device); unset or empty they are /sys and /dev. Read on every call.
std::string sysfsRoot();
std::string devRoot();

// The N of a directory or node name "hidrawN" (decimal digits only), or -1.
long hidrawNumber(const char* name);

// Paths are bytes on Linux and wide strings in the library. UTF-8 maps to code
// points; any other byte b maps to U+DC00 + b and back, so every byte string
// survives the round trip unchanged. A wide string that no byte string maps to
// gives the empty string, which names no file.
std::wstring widePath(const std::string& path);
std::string narrowPath(const wchar_t* path);

} // namespace hidraw
} // namespace klhid
