// The inside of SimulatedHid, shared by its object and its Win32 call entries.
#pragma once

#include "klsim/SimulatedHid.h"

#include "win32/Win32Api.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace klsim {
namespace win32 {

using InputReport = std::array<std::uint8_t, SimulatedHid::reportLength>;

// One overlapped read or write that has not completed yet. Its outcome goes
// into the caller's OVERLAPPED as Windows puts it there (Internal: the status,
// InternalHigh: the byte count), and its event is set.
struct Operation {
    OVERLAPPED* overlapped = nullptr;   // null once the caller may have let it go
    HANDLE owner = nullptr;             // the handle it was started on
    unsigned char* buffer = nullptr;    // reads: where the report goes
    Report request{};                   // writes: the report without its ID
    DWORD length = 0;
};
using OperationPtr = std::shared_ptr<Operation>;

struct Interface;

struct OpenHandle {
    HANDLE value = nullptr;       // a real event of ours, so the value is unique
    Interface* device = nullptr;
    DWORD access = 0;
    DWORD share = 0;
    bool overlappedIo = false;
    bool removed = false;         // the interface went while the handle was open
    std::deque<InputReport> input;
    std::deque<OperationPtr> reads;
};

struct Interface {
    std::wstring path;
    int vendorId = 0;
    int productId = 0;
    std::shared_ptr<DeviceModel> model;
    bool present = false;
    std::vector<OpenHandle*> handles;
    std::deque<OperationPtr> writes;   // waiting for the device to take them
    std::thread worker;
};

// What SetupDiGetClassDevsW hands out for the HID interface class: the system's
// list with ours behind it, as they were at that moment.
struct InterfaceList {
    HDEVINFO system = INVALID_HANDLE_VALUE;
    DWORD systemCount = 0;
    std::vector<std::wstring> paths;
};

// Our parser data: the lengths HidP_GetCaps gives.
struct ParserData {
    int inputLength = 0;
    int outputLength = 0;
};

struct Notification {
    bool arrival;
    std::wstring path;
};

struct SimulatedHid::State {
    std::mutex mutex;
    std::condition_variable changed;   // operations done, writes queued, stop
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::map<HANDLE, std::unique_ptr<OpenHandle>> handles;
    std::set<const InterfaceList*> lists;
    std::set<const ParserData*> parserData;
    bool stopping = false;

    std::deque<Notification> notifications;
    std::condition_variable notificationQueued;
    std::thread notifier;
    HANDLE notifierDone = nullptr;   // set when the notifier thread ends

    klhid::Win32Api saved;

    // All with mutex held.
    OpenHandle* find(HANDLE handle);
    Interface* findPath(const wchar_t* path);
    void complete(Operation& operation, DWORD error, DWORD bytes);
    void deliverReplies(Interface& device);   // ready replies into the open handles
    void unplugLocked(Interface& device);
    void plugLocked(Interface& device);
    void notify(bool arrival, const std::wstring& path);

    void serve(Interface& device);   // the device's thread
    void deliverNotifications();     // the notifier thread
};

// The object whose entries are in the table; null when none.
extern SimulatedHid::State* current;

void installCalls(klhid::Win32Api& api);

// Windows keeps a status in OVERLAPPED::Internal; these are the codes we use.
DWORD statusOf(DWORD error);
DWORD errorOf(DWORD status);

constexpr DWORD statusPending = 0x00000103;   // STATUS_PENDING

} // namespace win32
} // namespace klsim
