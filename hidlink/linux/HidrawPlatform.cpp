// The platform layer over hidraw.
//
// Nodes are opened non-blocking. A write goes out at once; only when the node
// refuses it for now (EAGAIN, as the pty stand-in does when full) does it wait
// for room within its time-out. hidraw itself never refuses: it takes the
// report and hands it to the device synchronously, bounded by the kernel's own
// USB time-out (about 5 s) whatever the time-out given here, and fails with
// ETIMEDOUT when that runs out. A read waits for a report within its time-out
// and never blocks after that, even when another reader took the report first.
//
// Result codes of writeReport and readReport on Linux: 0, platform::timeoutCode
// (996) when the time-out ran out or the kernel gave ETIMEDOUT, or an errno value:
//   EIO     the device hung up or reported an error while waiting (POLLHUP or
//           POLLERR), a read that returned no bytes, or a write that failed
//           after taking part of the report;
//   EBADF   the handle is not an open interface (POLLNVAL, or unknown handle);
//   EINVAL  a report length that leaves no room for report data;
//   any other errno that poll, read or write set (ENODEV when the device has
//   gone, for instance).
// flushInput gives 0, EIO after a hang-up, EBADF, or the errno of poll or read.
#include "HidrawAccess.h"
#include "ReportDescriptor.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace klhid {
namespace platform {

namespace {

// What the library knows about an open interface beyond its descriptor.
struct Interface {
    std::string sysfsDir;            // <sysfs>/class/hidraw/hidrawN
    hidraw::ReportLayout layout;
};

struct Interfaces {
    std::mutex lock;
    std::map<int, Interface> open;
};

// Never destroyed: a device may still be released while statics are torn down.
Interfaces& interfaces()
{
    static Interfaces* table = new Interfaces;
    return *table;
}

bool lookUp(Handle handle, Interface& found)
{
    Interfaces& table = interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.open.find(handle);
    if (it == table.open.end())
        return false;
    found = it->second;
    return true;
}

// Without a copy of the path: asked on every read.
bool layoutOf(Handle handle, hidraw::ReportLayout& layout)
{
    Interfaces& table = interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.open.find(handle);
    if (it == table.open.end())
        return false;
    layout = it->second.layout;
    return true;
}

// Reads at most limit bytes of a small file (sysfs attributes are one page).
// False also when there is no room for them.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& contents)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    bool ok = true;
    try {
        contents.clear();
        while (contents.size() < limit) {
            ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - contents.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            contents.append(chunk, std::size_t(n));
        }
    } catch (...) {
        ok = false;
    }
    ::close(fd);
    return ok;
}

// One hexadecimal field of HID_ID: 1 to 8 digits.
bool hexField(const std::string& text, std::size_t& pos, char end, unsigned long& value)
{
    value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] != end) {
        char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        if (++digits > 8)
            return false;
        value = value * 16 + unsigned(digit);
        ++pos;
    }
    return digits != 0;
}

// HID_ID=bbbb:vvvvvvvv:pppppppp, a line of the device's uevent.
bool parseHidId(const std::string& uevent, Attributes& attributes)
{
    static const char key[] = "HID_ID=";
    std::size_t lineStart = 0;
    while (lineStart < uevent.size()) {
        std::size_t lineEnd = uevent.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = uevent.size();
        std::string line = uevent.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.compare(0, sizeof key - 1, key) != 0)
            continue;
        std::size_t pos = sizeof key - 1;
        unsigned long bus, vendor, product;
        if (!hexField(line, pos, ':', bus) || pos >= line.size())
            return false;
        ++pos;
        if (!hexField(line, pos, ':', vendor) || pos >= line.size())
            return false;
        ++pos;
        if (!hexField(line, pos, '\0', product) || pos != line.size())
            return false;
        if (vendor > 0xFFFF || product > 0xFFFF)
            return false;   // no USB identifier
        attributes.vendorId = static_cast<unsigned short>(vendor);
        attributes.productId = static_cast<unsigned short>(product);
        return true;
    }
    return false;
}

std::string baseName(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(unsigned timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits until events (POLLIN or POLLOUT) are possible on handle: 0 when they
// are, timeoutCode when the deadline has passed, an errno value otherwise.
int waitFor(Handle handle, short events, Clock::time_point deadline)
{
    for (;;) {
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            left = 0;
        pollfd p{handle, events, 0};
        int r = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0) {
            if (left < INT_MAX)
                return timeoutCode;
            continue;   // a wait longer than poll can take in one call
        }
        if (p.revents & POLLNVAL)
            return EBADF;
        // Data that arrived before a hang-up is still delivered; a write to a
        // device that hung up fails.
        if ((events & POLLIN) && (p.revents & POLLIN))
            return 0;
        if (p.revents & (POLLERR | POLLHUP))
            return EIO;
        if (p.revents & events)
            return 0;
    }
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

} // namespace

void forEachInterface(const std::function<void(const wchar_t* path)>& visit)
{
    std::vector<std::pair<long, std::string>> found;
    std::string dev;
    try {
        const std::string classDir = hidraw::sysfsRoot() + "/class/hidraw";
        dev = hidraw::devRoot();
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(classDir.c_str()), &::closedir);
        while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
            long number = hidraw::hidrawNumber(entry->d_name);
            if (number >= 0)
                found.emplace_back(number, entry->d_name);
        }
    } catch (...) {
        return;   // no room for the list: no interface
    }
    std::sort(found.begin(), found.end());

    for (const auto& interface : found) {
        std::wstring path;
        bool named = true;
        try {
            path = hidraw::widePath(dev + "/" + interface.second);
        } catch (...) {
            named = false;   // no room for its path
        }
        visit(named ? path.c_str() : nullptr);
    }
}

Handle openInterface(const wchar_t* path, Sharing sharing)
{
    int fd = -1;
    try {
        const std::string node = hidraw::narrowPath(path);
        if (node.empty())
            return noHandle;
        // O_NOCTTY: a stand-in node may be a terminal, which must not become ours.
        // O_NONBLOCK: no read or write may outlast its time-out in the library's
        // own waiting (hidraw writes are bounded by the kernel, see above).
        fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return noHandle;
        const int lock = (sharing == Sharing::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int r;
        do {
            r = ::flock(fd, lock);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            ::close(fd);
            return noHandle;
        }

        Interface interface;
        interface.sysfsDir = hidraw::sysfsRoot() + "/class/hidraw/" + baseName(node);
        std::string descriptor;
        if (readSmallFile(interface.sysfsDir + "/device/report_descriptor", 65536, descriptor))
            interface.layout = hidraw::parseReportDescriptor(
                reinterpret_cast<const unsigned char*>(descriptor.data()), descriptor.size());

        Interfaces& table = interfaces();
        std::lock_guard<std::mutex> guard(table.lock);
        table.open[fd] = std::move(interface);
        return fd;
    } catch (...) {
        // No room for what the library keeps about it: not opened.
        if (fd >= 0)
            ::close(fd);
        return noHandle;
    }
}

void closeInterface(Handle handle)
{
    if (handle < 0)
        return;
    {
        Interfaces& table = interfaces();
        std::lock_guard<std::mutex> guard(table.lock);
        table.open.erase(handle);
    }
    // Forgotten before the close: the number may be handed out again at once.
    ::close(handle);
}

bool getAttributes(Handle handle, Attributes& attributes)
{
    try {
        Interface interface;
        std::string uevent;
        if (!lookUp(handle, interface) || !readSmallFile(interface.sysfsDir + "/device/uevent", 65536, uevent))
            return false;
        return parseHidId(uevent, attributes);
    } catch (...) {
        return false;   // no room to read them
    }
}

bool getReportLengths(Handle handle, int& inputLength, int& outputLength)
{
    hidraw::ReportLayout layout;
    if (!layoutOf(handle, layout) || !layout.valid)
        return false;
    inputLength = layout.inputLength;
    outputLength = layout.outputLength;
    return true;
}

int writeReport(Handle handle, const unsigned char* report, int length, unsigned timeoutMs)
{
    if (report == nullptr || length <= 0)
        return EINVAL;
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    // hidraw takes a report whole or not at all; a pty may take part of it.
    int sent = 0;
    for (;;) {
        const ssize_t n = ::write(handle, report + sent, std::size_t(length - sent));
        if (n > 0) {
            sent += int(n);
            if (sent == length)
                return 0;
            continue;
        }
        const int code = n == 0 ? EIO : errno;
        if (code == EINTR)
            continue;
        if (code == ETIMEDOUT)
            return timeoutCode;   // the kernel's own time-out for the transfer
        if (!wouldBlock(code))
            return sent == 0 ? code : EIO;
        // A node that polls writable and still refuses must not hold us past the time-out.
        if (Clock::now() >= deadline)
            return timeoutCode;
        const int result = waitFor(handle, POLLOUT, deadline);
        if (result != 0)
            return result;
    }
}

int readReport(Handle handle, unsigned char* report, int length, unsigned timeoutMs)
{
    hidraw::ReportLayout layout;
    if (!layoutOf(handle, layout))
        return EBADF;
    // Without report IDs hidraw gives the report alone: it goes behind a 0 byte,
    // where Windows puts the ID.
    const int offset = layout.usesReportIds ? 0 : 1;
    if (report == nullptr || length - offset <= 0)
        return EINVAL;
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    ssize_t n;
    for (;;) {
        const int result = waitFor(handle, POLLIN, deadline);
        if (result != 0)
            return result;
        n = ::read(handle, report + offset, std::size_t(length - offset));
        if (n >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (!wouldBlock(errno))
            return errno;
        // Another reader took it: wait on for the time left.
        if (Clock::now() >= deadline)
            return timeoutCode;
    }
    if (n == 0)
        return EIO;
    if (offset != 0)
        report[0] = 0;
    // Windows pads a report shorter than the longest with zeros.
    std::memset(report + offset + n, 0, std::size_t(length - offset - n));
    return 0;
}

int flushInput(Handle handle)
{
    // hidraw queues at most 64 reports for a reader; the bound keeps a device
    // that never stops sending from holding the caller here.
    constexpr int maxReads = 256;
    unsigned char scrap[4096];
    for (int reads = 0; reads < maxReads;) {
        pollfd p{handle, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            return 0;
        if (p.revents & POLLNVAL)
            return EBADF;
        if (!(p.revents & POLLIN))
            return EIO;   // hung up or in error, with nothing left to read
        const ssize_t n = ::read(handle, scrap, sizeof scrap);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? 0 : errno;
        }
        if (n == 0)
            return EIO;
        ++reads;
    }
    return 0;
}

} // namespace platform
} // namespace klhid
