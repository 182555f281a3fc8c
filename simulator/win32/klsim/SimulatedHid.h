// Simulated KL-RV2900 interfaces for the Windows side of the device layer. They
// exist only in this process: the object puts its own entries into the layer's
// Win32 call table (klhid::win32Api()), so that SetupAPI enumeration, CreateFileW
// with its sharing, the HID attributes and capabilities, overlapped report
// writes and reads with time-out and cancel, HidD_FlushQueue and CloseHandle
// see a device that a DeviceModel serves. Calls on anything else go to the
// operating system (klhid::realWin32Api()), so the system's own HID devices are
// listed too.
//
// As on Windows: each open handle has its own input queue (32 reports, the
// oldest dropped first) that gets every report the device sends while the
// handle is open; reads and writes are 33 bytes with report ID 0 in front.
// unplug() takes the interface out of the list, fails opens with
// ERROR_FILE_NOT_FOUND and I/O on handles already open with
// ERROR_DEVICE_NOT_CONNECTED (1167), also I/O under way; those handles stay dead
// after a plug(). A write that the model refuses because its plug was pulled
// (DeviceModel::pullPlugAtWrite) unplugs the interface the same way.
//
// Arrivals and completed removals reach the device layer's notification window
// ("KLHID_DeviceNotification") of this process as WM_DEVICECHANGE with a
// DEV_BROADCAST_DEVICEINTERFACE_W record carrying the path. They are sent from
// a thread of the simulation, so plug() and unplug() return at once and the
// window's thread takes the message the next time it retrieves messages. A
// notification made while no such window exists is lost, as on Windows.
//
// One object at a time; it puts the table back when it is destroyed.
#pragma once

#include "klsim/DeviceModel.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace klsim {
namespace win32 {

struct InterfaceOptions {
    int vendorId = 0xFF00;
    int productId = 0x0101;
    // The instance part of the path; empty: "sim", then "sim2", "sim3" and on.
    std::wstring instance;
    bool plugged = true;
    // Null: a model with the default identity.
    std::shared_ptr<DeviceModel> model;
};

class SimulatedHid {
public:
    static constexpr int reportLength = reportSize + 1;   // with the report ID
    static constexpr int inputBuffers = 32;               // reports queued per handle

    explicit SimulatedHid(std::vector<InterfaceOptions> interfaces = {InterfaceOptions()});
    ~SimulatedHid();

    SimulatedHid(const SimulatedHid&) = delete;
    SimulatedHid& operator=(const SimulatedHid&) = delete;

    std::size_t size() const;
    // \\?\hid#vid_ff00&pid_0101#sim#{4d1e55b2-f16f-11cf-88cb-001111000030}
    const std::wstring& path(std::size_t index = 0) const;
    DeviceModel& model(std::size_t index = 0);

    // No-ops when the interface is already in that state.
    void plug(std::size_t index = 0);
    void unplug(std::size_t index = 0);
    bool plugged(std::size_t index = 0) const;

    // Handles of the interface open now.
    int openHandles(std::size_t index = 0) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace win32
} // namespace klsim
