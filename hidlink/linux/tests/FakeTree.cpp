/*
 * Builds a throwaway sysfs and dev tree under a fresh temporary directory, points the library at
 * it through two environment variables, and drives a pseudo-terminal whose slave can be linked in
 * as a hidraw node. Tree's constructor creates the root and its two base directories, the add
 * methods place uevent and report_descriptor files and device nodes for a given hidraw number, and
 * the destructor clears the variables and removes the whole tree depth-first. Peer opens a raw pty
 * pair so tests can feed input reports and read back what the library writes. openDescriptorCount
 * lets tests check that no descriptor leaks.
 */
#include "FakeTree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "../HidrawAccess.h"

namespace fake {

Bytes vendorDescriptor32()
{
    return {
        0x06, 0x00, 0xFF,   // Usage Page (vendor 0xFF00)
        0x09, 0x01,         // Usage (1)
        0xA1, 0x01,         // Collection (Application)
        0x15, 0x00,         //   Logical Minimum (0)
        0x26, 0xFF, 0x00,   //   Logical Maximum (255)
        0x75, 0x08,         //   Report Size (8)
        0x95, 0x20,         //   Report Count (32)
        0x09, 0x02,         //   Usage (2)
        0x81, 0x02,         //   Input (Data, Variable, Absolute)
        0x09, 0x03,         //   Usage (3)
        0x91, 0x02,         //   Output (Data, Variable, Absolute)
        0xC0,               // End Collection
    };
}

std::string hidId(unsigned vendor, unsigned product)
{
    char line[96];
    // Each id is padded to eight hex digits, so 0xFF00 prints as 0000FF00 and 0x12FF00 as
    // 0012FF00; the fixed text plus two eight-digit fields fits in 96 bytes.
    std::snprintf(line, sizeof line, "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=test\n", vendor, product);
    return line;
}

namespace {

void writeFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    ASSERT_TRUE(out.good()) << path;
}

void makeDirs(const std::string& path)
{
    // The search starts at index 1 so a leading slash gives no empty prefix; each prefix up to a
    // slash is created in turn, and the last pass, with npos, creates the whole path because
    // substr then takes everything.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        // EEXIST is accepted so that existing parents and repeated calls for the same number pass.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            ADD_FAILURE() << "mkdir " << part << ": " << std::strerror(errno);
        if (slash == std::string::npos)
            break;
    }
}

// With FTW_DEPTH a directory is visited after its contents, so remove deletes files before their
// emptied directories; FTW_PHYS makes a symlink node be removed itself rather than followed to the
// pty slave. A nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

} // namespace

Tree::Tree()
{
    char name[] = "/tmp/klhid-\xC3\xA9-XXXXXX";   // an e with acute in the name
    // mkdtemp fills in the six X in place; on failure root stays empty, and the destructor then
    // skips the removal.
    if (::mkdtemp(name) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    root = name;
    makeDirs(root + "/sys/class/hidraw");
    makeDirs(root + "/dev");
    ::setenv("KLHID_SYSFS_ROOT", (root + "/sys").c_str(), 1);
    ::setenv("KLHID_DEV_ROOT", (root + "/dev").c_str(), 1);
}

Tree::~Tree()
{
    ::unsetenv("KLHID_SYSFS_ROOT");
    ::unsetenv("KLHID_DEV_ROOT");
    // Only a root that mkdtemp actually created is walked.
    if (!root.empty())
        ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void Tree::addSysfs(int n, const std::string& uevent, const Bytes& descriptor)
{
    // For n = 3 this is <root>/sys/class/hidraw/hidraw3/device.
    const std::string dir = root + "/sys/class/hidraw/hidraw" + std::to_string(n) + "/device";
    makeDirs(dir);
    writeFile(dir + "/uevent", uevent.data(), uevent.size());
    writeFile(dir + "/report_descriptor", descriptor.data(), descriptor.size());
}

void Tree::addFileNode(int n)
{
    writeFile(node(n), "", 0);
}

void Tree::addLinkNode(int n, const std::string& target)
{
    ASSERT_EQ(::symlink(target.c_str(), node(n).c_str()), 0) << std::strerror(errno);
}

void Tree::addInterface(int n, unsigned vendor, unsigned product, const Bytes& descriptor)
{
    addSysfs(n, hidId(vendor, product), descriptor);
    addFileNode(n);
}

std::string Tree::node(int n) const
{
    return root + "/dev/hidraw" + std::to_string(n);
}

std::wstring Tree::widePath(int n) const
{
    return klhid::hidraw::widePath(node(n));
}

Peer::Peer()
{
    // posix_openpt, grantpt and unlockpt must run in this order before the slave can be opened;
    // O_NOCTTY keeps the pty from becoming the process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "pty: " << std::strerror(errno);
        return;
    }
    slave = ::ptsname(master);
    slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // cfmakeraw turns off echo and line processing, so report bytes pass through unchanged and
    // nothing is echoed back to the master.
    termios raw{};
    if (slaveFd < 0 || ::tcgetattr(slaveFd, &raw) != 0) {
        ADD_FAILURE() << "slave: " << std::strerror(errno);
        return;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slaveFd, TCSANOW, &raw);
}

Peer::~Peer()
{
    hangUp();
}

void Peer::send(const Bytes& bytes)
{
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

Bytes Peer::receive(std::size_t size, int timeoutMs)
{
    Bytes got;
    // Each pass waits up to timeoutMs, so the total wait can exceed it while bytes keep trickling
    // in; a timeout, a poll error or a read of zero or less ends the loop with what arrived so
    // far.
    while (got.size() < size) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        unsigned char chunk[256];
        // The read is capped at the bytes still missing, so a call for 33 never takes bytes meant
        // for the next call.
        ssize_t n = ::read(master, chunk, std::min(sizeof chunk, size - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

bool Peer::idle(int ms)
{
    pollfd p{master, POLLIN, 0};
    // True only when poll times out; readable data or a poll error both give false.
    return ::poll(&p, 1, ms) == 0;
}

void Peer::hangUp()
{
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (master >= 0)
        ::close(master);
    // Both are set to -1 so that the destructor's second hangUp closes nothing twice.
    slaveFd = master = -1;
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // Skips "." and "..". The descriptor opendir itself holds is counted in every call, so two
        // counts still compare.
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

} // namespace fake
