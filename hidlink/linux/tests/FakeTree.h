// A stand-in sysfs and dev tree for the hidraw side, and a pseudo-terminal that
// plays the device at the other end of a node.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<unsigned char>;

// A vendor-defined interface with one 32-byte input and one 32-byte output
// report and no report IDs, as the KL-RV2900 presents itself.
Bytes vendorDescriptor32();

std::string hidId(unsigned vendor, unsigned product);   // a uevent with HID_ID

// <root>/sys/class/hidraw/hidrawN/device/{uevent,report_descriptor} and
// <root>/dev/hidrawN under a temporary root whose name is not plain ASCII;
// KLHID_SYSFS_ROOT and KLHID_DEV_ROOT point there while the tree lives.
class Tree {
public:
    Tree();
    ~Tree();

    void addSysfs(int n, const std::string& uevent, const Bytes& descriptor);
    void addFileNode(int n);                               // no I/O through it
    void addLinkNode(int n, const std::string& target);    // e.g. a pty slave
    // sysfs entry and a regular file node together
    void addInterface(int n, unsigned vendor, unsigned product, const Bytes& descriptor = vendorDescriptor32());

    std::string node(int n) const;
    std::wstring widePath(int n) const;

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

private:
    std::string root;
};

// The master side of a pseudo-terminal whose slave is in raw mode.
class Peer {
public:
    Peer();
    ~Peer();

    const std::string& slavePath() const { return slave; }
    void send(const Bytes& bytes);
    // Exactly size bytes, or fewer when none come for timeoutMs.
    Bytes receive(std::size_t size, int timeoutMs = 2000);
    bool idle(int ms = 50);   // nothing arrives within ms
    void hangUp();            // closes the master side

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    int master = -1;
    int slaveFd = -1;
    std::string slave;
};

int openDescriptorCount();   // entries of /proc/self/fd

} // namespace fake
