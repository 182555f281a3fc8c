/*
 * Helpers for the hidraw side. They find the sysfs and device roots, which environment variables
 * can redirect, and recognise hidrawN node names. They also convert paths between byte strings and
 * the wide strings that HIDDeviceIdentifier carries. widePath maps each byte that is not part of
 * valid UTF-8 to 0xDC00 plus the byte. narrowPath turns those values back into the same bytes, so
 * any byte path comes back unchanged.
 */
#include "HidrawAccess.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace klhid {
namespace hidraw {

namespace {

std::string rootFrom(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An empty value counts as unset and gives the fallback.
    return (value != nullptr && value[0] != '\0') ? std::string(value) : std::string(fallback);
}

constexpr wchar_t escapeBase = 0xDC00;

} // namespace

std::string sysfsRoot() { return rootFrom("KLHID_SYSFS_ROOT", "/sys"); }
std::string devRoot() { return rootFrom("KLHID_DEV_ROOT", "/dev"); }

long hidrawNumber(const char* name)
{
    static const char prefix[] = "hidraw";
    const std::size_t prefixLength = sizeof prefix - 1;
    // "hidraw12" gives 12 and "hidraw07" gives 7. "hidraw", "hidraw1a" and "usb0" give -1.
    if (name == nullptr || std::strncmp(name, prefix, prefixLength) != 0)
        return -1;
    const char* digits = name + prefixLength;
    if (*digits == '\0')
        return -1;
    long number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        // Checked before multiplying, so number * 10 + 9 never passes LONG_MAX. A number too large
        // to hold gives -1, as a bad name does.
        if (number > (LONG_MAX - 9) / 10)
            return -1;
        number = number * 10 + (*p - '0');
    }
    return number;
}

std::wstring widePath(const std::string& path)
{
    std::wstring wide;
    wide.reserve(path.size());
    const auto* s = reinterpret_cast<const unsigned char*>(path.data());
    const std::size_t size = path.size();
    std::size_t i = 0;
    while (i < size) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            wide.push_back(wchar_t(lead));
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned long code = 0;
        unsigned long minimum = 0;
        // Lead bytes 0x80 to 0xBF and 0xF8 to 0xFF match no branch and keep extra at 0, so they
        // are escaped.
        if ((lead & 0xE0) == 0xC0) { extra = 1; code = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; code = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; code = lead & 0x07; minimum = 0x10000; }
        // All continuation bytes must lie inside the string. A sequence cut off by the end escapes
        // its lead, and the bytes after it are taken one by one.
        bool ok = extra != 0 && size - i > extra;
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8:
        // their bytes are escaped one by one like any stray byte.
        if (ok && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
            wide.push_back(wchar_t(code));
            i += extra + 1;
        } else {
            // A lone 0xE9 becomes 0xDCE9. Since the lead is always 0x80 or more here, escapes fall
            // in 0xDC80 to 0xDCFF.
            wide.push_back(wchar_t(escapeBase + lead));
            ++i;
        }
    }
    return wide;
}

std::string narrowPath(const wchar_t* path)
{
    std::string narrow;
    if (path == nullptr)
        return narrow;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        unsigned long code = static_cast<unsigned long>(*p);
        // Escapes are checked first, so 0xDCE9 gives the raw byte 0xE9 rather than a UTF-8
        // encoding of the surrogate.
        if (code >= unsigned(escapeBase) + 0x80 && code <= unsigned(escapeBase) + 0xFF) {
            narrow.push_back(char(code - escapeBase));
        } else if (code < 0x80) {
            narrow.push_back(char(code));
        } else if (code < 0x800) {
            narrow.push_back(char(0xC0 | (code >> 6)));
            narrow.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            if (code >= 0xD800 && code <= 0xDFFF) {
                // An empty result is the same as for a null path, so callers cannot tell these two
                // cases apart.
                return std::string();   // no byte string maps here
            }
            narrow.push_back(char(0xE0 | (code >> 12)));
            narrow.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(char(0x80 | (code & 0x3F)));
        } else if (code <= 0x10FFFF) {
            narrow.push_back(char(0xF0 | (code >> 18)));
            narrow.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            narrow.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(char(0x80 | (code & 0x3F)));
        } else {
            // Values above 0x10FFFF also give the empty string.
            return std::string();
        }
    }
    return narrow;
}

} // namespace hidraw
} // namespace klhid
