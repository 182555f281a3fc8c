// The simulated device out of process, as the Linux side of the library sees
// a hidraw device: a fake sysfs and dev tree under a root directory, whose
// node is a symbolic link to the slave side of a pseudo-terminal in raw mode,
// and a thread that serves a DeviceModel on the master side.
//
//   <root>/sys/class/hidraw/hidrawN/device/uevent             HID_ID=0003:0000VVVV:0000PPPP
//   <root>/sys/class/hidraw/hidrawN/device/report_descriptor  vendor page, 32-byte input
//                                                             and output reports, no IDs
//   <root>/dev/hidrawN -> /dev/pts/M
//
// Point the library at it with KLHID_SYSFS_ROOT=<root>/sys, KLHID_DEV_ROOT=<root>/dev.
//
// The host writes whole output reports with the report ID in front (33 bytes)
// and reads 32-byte input reports, as hidraw gives them for a device without
// report IDs. Each reply goes out in one write.
#pragma once

#include "klsim/DeviceModel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klsim {

struct PtyOptions {
    std::string root;         // made if missing
    int index = 0;            // the N of hidrawN
    int vendorId = 0xFF00;
    int productId = 0x0101;
};

// The report descriptor the fake tree carries.
const std::vector<std::uint8_t>& reportDescriptor();

class PtyDevice {
public:
    PtyDevice(std::shared_ptr<DeviceModel> model, PtyOptions options);
    ~PtyDevice();   // stops serving and unplugs

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Lays out the tree, plugs the device in when plugIn is true and starts
    // serving. False with a message when the tree or the pty cannot be made.
    bool start(std::string& error, bool plugIn = true);
    void stop();   // unplugs and ends the serving thread

    // Plug: a fresh pty, the sysfs entry, then the node. Unplug: the host's
    // open node hangs up (its reads and writes fail), then the node and the
    // sysfs entry go. Both are no-ops when already in that state. plug also
    // puts back a plug that the model had pulled.
    bool plug(std::string& error);
    void unplug();
    bool plugged() const;

    std::string sysfsRoot() const;
    std::string devRoot() const;
    std::string nodePath() const;
    std::string entryPath() const;   // <root>/sys/class/hidraw/hidrawN

    DeviceModel& model() { return *model_; }

private:
    void serve();
    // Runs fn on the serving thread (or here when it does not run) and waits.
    void onServer(const std::function<void()>& fn);
    void doUnplug();
    bool doPlug(std::string& error);
    void pump();      // reads host reports into the model
    void flush();     // writes ready replies to the host
    void wake();

    std::shared_ptr<DeviceModel> model_;
    PtyOptions options_;

    std::thread server_;
    int wakePipe_[2] = {-1, -1};
    bool running_ = false;
    bool stopping_ = false;

    // Owned by the serving thread while it runs.
    int master_ = -1;
    int slave_ = -1;   // kept open so that the master sees no hang-up between host opens
    std::vector<std::uint8_t> in_;     // host bytes not yet a whole report
    std::vector<std::uint8_t> out_;    // replies not yet written whole
    std::size_t outHead_ = 0;          // bytes of the first already written

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> calls_;
    std::uint64_t callsDone_ = 0;
    std::uint64_t callsPosted_ = 0;
    bool plugged_ = false;
};

} // namespace klsim
