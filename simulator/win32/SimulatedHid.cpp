/*
 * Simulates HID interfaces inside this process by replacing entries in the device layer's call
 * table, so code that opens, reads and writes HID devices talks to a DeviceModel. The constructor
 * builds one Interface per option, starts a worker thread per interface running serve plus one
 * notifier thread, saves the current table and installs the simulated calls; only one instance may
 * exist at a time, reachable through current. All shared state is guarded by State::mutex: writes
 * queue on the interface and serve feeds them to the model one by one, while deliverReplies
 * spreads the model's replies into each handle's input queue and hands them to waiting reads. Plug
 * and unplug queue arrival or removal notices that the notifier sends as WM_DEVICECHANGE to this
 * process's notification windows. The destructor restores the table, ends everything under way and
 * joins the threads.
 */
#include "SimulatedHidState.h"

#include "win32/DeviceNotificationWindow.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace klsim {
namespace win32 {

// The live instance's state, or null. The call entries read it to choose between simulating and
// passing a call to the system; the destructor clears it under the mutex.
SimulatedHid::State* current = nullptr;

namespace {

std::wstring makePath(const InterfaceOptions& options, std::size_t index)
{
    // An empty instance name is made unique by position: index 0 gives "sim", index 1 gives
    // "sim2", index 2 gives "sim3".
    std::wstring instance = options.instance;
    if (instance.empty())
        instance = index == 0 ? L"sim" : L"sim" + std::to_wstring(index + 1);
    wchar_t ids[32];
    // Ids are masked to 16 bits and printed as four lowercase hex digits, so vendorId 0x1234 and
    // productId 0xABCD give "vid_1234&pid_abcd", 17 characters, which fits the 32-wide buffer.
    std::swprintf(ids, sizeof ids / sizeof ids[0], L"vid_%04x&pid_%04x",
                  static_cast<unsigned>(options.vendorId & 0xFFFF),
                  static_cast<unsigned>(options.productId & 0xFFFF));
    return L"\\\\?\\hid#" + std::wstring(ids) + L"#" + instance +
           L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// The windows of this process that listen for device changes.
std::vector<HWND> notificationWindows()
{
    std::vector<HWND> windows;
    HWND window = nullptr;
    // With no parent, FindWindowExW walks top-level windows whose class matches the given name,
    // each call continuing after the previous match until it returns null.
    while ((window = FindWindowExW(nullptr, window, klhid::deviceNotificationWindowName,
                                   nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // Windows of other processes are left out, so simulated devices are announced only here.
        if (process == GetCurrentProcessId())
            windows.push_back(window);
    }
    return windows;
}

} // namespace

// Turns a Win32 error into the status kept in OVERLAPPED::Internal; errorOf reverses it. For
// example ERROR_ACCESS_DENIED (5) becomes 0xC0070005 and back to 5, while a status outside that
// form that is not listed maps to ERROR_GEN_FAILURE.
DWORD statusOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_OPERATION_ABORTED: return 0xC0000120;      // STATUS_CANCELLED
    case ERROR_DEVICE_NOT_CONNECTED: return 0xC000009D;   // STATUS_DEVICE_NOT_CONNECTED
    default: return 0xC0070000 | (error & 0xFFFF);        // a Win32 code as a status
    }
}

DWORD errorOf(DWORD status)
{
    switch (status) {
    case 0: return ERROR_SUCCESS;
    case 0xC0000120: return ERROR_OPERATION_ABORTED;
    case 0xC000009D: return ERROR_DEVICE_NOT_CONNECTED;
    default: return (status & 0xFFFF0000) == 0xC0070000 ? (status & 0xFFFF) : ERROR_GEN_FAILURE;
    }
}

// Null for any handle createFile did not make, which tells callers to pass the call to the system.
OpenHandle* SimulatedHid::State::find(HANDLE handle)
{
    auto it = handles.find(handle);
    return it != handles.end() ? it->second.get() : nullptr;
}

// Compares case-insensitively and also finds unplugged interfaces, so createFile can refuse them
// with its own error.
Interface* SimulatedHid::State::findPath(const wchar_t* path)
{
    if (path == nullptr)
        return nullptr;
    for (auto& device : interfaces)
        if (_wcsicmp(device->path.c_str(), path) == 0)
            return device.get();
    return nullptr;
}

void SimulatedHid::State::complete(Operation& operation, DWORD error, DWORD bytes)
{
    // Clearing overlapped first is what marks the operation as ended: startTransfer tests it for
    // null, and a second complete on the same operation touches no OVERLAPPED.
    OVERLAPPED* overlapped = operation.overlapped;
    operation.overlapped = nullptr;
    if (overlapped != nullptr) {
        // The byte count is kept only on success; a failed operation always reports 0 bytes.
        overlapped->InternalHigh = error == 0 ? bytes : 0;
        overlapped->Internal = statusOf(error);
        if (overlapped->hEvent != nullptr)
            SetEvent(overlapped->hEvent);
    }
    // Wakes waitForEnd callers and the worker threads, which all wait on this condition.
    changed.notify_all();
}

// Caller holds the mutex. Replies taken while unplugged are thrown away. Each handle keeps at most
// inputBuffers reports and drops the oldest: with inputBuffers 2 and three replies, the first is
// lost on every handle.
void SimulatedHid::State::deliverReplies(Interface& device)
{
    Report reply;
    while (device.model->takeReadyReply(reply)) {
        // Only a plugged-in device sends; the system hands each report to every
        // handle open on the interface.
        if (!device.present)
            continue;
        InputReport report{};
        // Byte 0 stays zero as report ID 0; the reply fills the bytes after it.
        std::copy(reply.begin(), reply.end(), report.begin() + 1);
        for (OpenHandle* handle : device.handles) {
            if (handle->removed)
                continue;
            handle->input.push_back(report);
            if (handle->input.size() > static_cast<std::size_t>(inputBuffers))
                handle->input.pop_front();
        }
    }
    // Pending reads are served oldest first, one whole report each; removed handles have no input
    // left and are passed over.
    for (OpenHandle* handle : device.handles) {
        while (!handle->reads.empty() && !handle->input.empty()) {
            OperationPtr read = handle->reads.front();
            handle->reads.pop_front();
            std::memcpy(read->buffer, handle->input.front().data(), reportLength);
            handle->input.pop_front();
            complete(*read, 0, reportLength);
        }
    }
}

// Caller holds the mutex. Handles are marked removed for good: plugLocked does not clear the mark,
// so they fail until closed and the device must be opened again. A write that serve has already
// taken out of writes is not among those failed here and ends with the model's own result.
void SimulatedHid::State::unplugLocked(Interface& device)
{
    if (!device.present)
        return;
    device.present = false;
    for (OpenHandle* handle : device.handles) {
        handle->removed = true;
        handle->input.clear();
        for (auto& read : handle->reads)
            complete(*read, ERROR_DEVICE_NOT_CONNECTED, 0);
        handle->reads.clear();
    }
    for (auto& write : device.writes)
        complete(*write, ERROR_DEVICE_NOT_CONNECTED, 0);
    device.writes.clear();
    // Replies still on their way go with the cable.
    device.model->dropQueuedReplies();
    notify(false, device.path);
}

void SimulatedHid::State::plugLocked(Interface& device)
{
    if (device.present)
        return;
    // Queued replies are dropped after plugIn, so nothing from before reaches handles opened after
    // the plug.
    device.model->plugIn();
    device.model->dropQueuedReplies();
    device.present = true;
    notify(true, device.path);
}

// Caller holds the mutex; the notifier thread sends the notice later, without the lock.
void SimulatedHid::State::notify(bool arrival, const std::wstring& path)
{
    notifications.push_back(Notification{arrival, path});
    notificationQueued.notify_all();
}

// Runs on the interface's own thread with the lock held except while the model takes a write, so a
// slow model does not hold up other calls. A nonzero result from the model is taken as a Win32
// error: the write fails with it and the interface is unplugged.
void SimulatedHid::State::serve(Interface& device)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (device.present && !device.writes.empty()) {
            // The device takes one report at a time, at its own pace; the
            // writer's operation stays under way until it has.
            OperationPtr write = device.writes.front();
            device.writes.pop_front();
            const Report request = write->request;
            lock.unlock();
            // If the interface was unplugged during this call, a zero result still completes the
            // write as a success.
            const int result = device.model->write(request.data(), reportSize);
            lock.lock();
            if (result == 0) {
                complete(*write, 0, write->length);
            } else {
                complete(*write, static_cast<DWORD>(result), 0);
                unplugLocked(device);   // the model's plug was pulled
            }
            deliverReplies(device);
            continue;
        }

        deliverReplies(device);
        // Sleeps at most an hour, less when the model has a reply due, and at most 10 ms while any
        // read waits; writes, reads, completions and the destructor wake it earlier through
        // changed.
        auto wake = DeviceModel::Clock::now() + std::chrono::hours(1);
        DeviceModel::Clock::time_point next;
        if (device.present && device.model->nextReplyTime(next))
            wake = std::min(wake, next);
        // Replies that others queue on the model are looked for while a read waits.
        bool reading = false;
        for (OpenHandle* handle : device.handles)
            reading = reading || !handle->reads.empty();
        if (reading)
            wake = std::min(wake, DeviceModel::Clock::now() + std::chrono::milliseconds(10));
        changed.wait_until(lock, wake);
    }
}

// Runs on the notifier thread: takes one notice at a time and sends it with the lock released, so
// a window procedure can call the simulated entries without deadlock. Exits once stopping is set,
// then signals notifierDone for the destructor.
void SimulatedHid::State::deliverNotifications()
{
    GUID hidGuid;
    klhid::realWin32Api().HidD_GetHidGuid(&hidGuid);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Stopping is tested before the queue, so notices still queued are dropped; the destructor
        // also clears them.
        notificationQueued.wait(lock, [this] { return stopping || !notifications.empty(); });
        if (stopping)
            break;
        const Notification n = notifications.front();
        notifications.pop_front();
        lock.unlock();

        const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        // The block is at least the size of the struct; dbcc_size counts the name and its
        // terminator, so a 10-character path gives the name's offset plus 22 bytes.
        std::vector<unsigned char> block(
            std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W),
                     nameOffset + (n.path.size() + 1) * sizeof(wchar_t)));
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
        record->dbcc_size = static_cast<DWORD>(nameOffset + (n.path.size() + 1) * sizeof(wchar_t));
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = hidGuid;
        std::memcpy(record->dbcc_name, n.path.c_str(), (n.path.size() + 1) * sizeof(wchar_t));
        // Sent, not posted: the record must live until the window has read it.
        for (HWND window : notificationWindows())
            SendMessageW(window, WM_DEVICECHANGE,
                         n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                         reinterpret_cast<LPARAM>(record));

        lock.lock();
    }
    lock.unlock();
    SetEvent(notifierDone);
}

// Throws std::logic_error if another instance is alive. Interfaces start plugged or not as options
// say, with no arrival notice for either; a missing model is replaced by a default DeviceModel.
SimulatedHid::SimulatedHid(std::vector<InterfaceOptions> options)
    : state_(new State)
{
    if (current != nullptr)
        throw std::logic_error("one SimulatedHid at a time");
    State& s = *state_;
    for (std::size_t i = 0; i < options.size(); ++i) {
        auto device = std::make_unique<Interface>();
        device->path = makePath(options[i], i);
        device->vendorId = options[i].vendorId;
        device->productId = options[i].productId;
        device->model = options[i].model ? options[i].model : std::make_shared<DeviceModel>();
        device->present = options[i].plugged;
        s.interfaces.push_back(std::move(device));
    }
    s.notifierDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (auto& device : s.interfaces) {
        Interface* d = device.get();
        // Threads capture the State by reference; it lives as long as state_, and the destructor
        // joins them first.
        d->worker = std::thread([&s, d] { s.serve(*d); });
    }
    s.notifier = std::thread([&s] { s.deliverNotifications(); });

    // The table is saved before the simulated entries go in, so the destructor puts back exactly
    // what was there; current is set first so the first simulated call finds the state.
    s.saved = klhid::win32Api();
    current = state_.get();
    installCalls(klhid::win32Api());
}

// Under the lock it restores the table, clears current, sets stopping and aborts all reads and
// queued writes; handle records stay, and their values remain plain events for the system's
// CloseHandle.
SimulatedHid::~SimulatedHid()
{
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        klhid::win32Api() = s.saved;
        current = nullptr;
        s.stopping = true;
        s.notifications.clear();
        // Nothing stays under way; handles still open are plain events from now on.
        for (auto& entry : s.handles) {
            for (auto& read : entry.second->reads)
                s.complete(*read, ERROR_OPERATION_ABORTED, 0);
            entry.second->reads.clear();
        }
        for (auto& device : s.interfaces) {
            for (auto& write : device->writes)
                s.complete(*write, ERROR_OPERATION_ABORTED, 0);
            device->writes.clear();
        }
        s.changed.notify_all();
        s.notificationQueued.notify_all();
    }
    for (auto& device : s.interfaces)
        device->worker.join();

    // The notifier may be sending to a window of this thread: take the message.
    for (;;) {
        // WAIT_OBJECT_0 means the notifier is done; WAIT_OBJECT_0 + 1 means a sent message waits,
        // and PeekMessageW with PM_QS_SENDMESSAGE runs it so the notifier's SendMessageW can
        // return. Any other result also ends the loop.
        const DWORD r = MsgWaitForMultipleObjects(1, &s.notifierDone, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r != WAIT_OBJECT_0 + 1)
            break;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    s.notifier.join();
    CloseHandle(s.notifierDone);

    // Lists and parser data never handed back are freed here; the system part goes to the real
    // table, since the simulated entries are gone.
    for (const InterfaceList* list : s.lists) {
        if (list->system != INVALID_HANDLE_VALUE)
            klhid::realWin32Api().SetupDiDestroyDeviceInfoList(list->system);
        delete list;
    }
    for (const ParserData* data : s.parserData)
        delete data;
}

std::size_t SimulatedHid::size() const
{
    return state_->interfaces.size();
}

const std::wstring& SimulatedHid::path(std::size_t index) const
{
    // at() throws std::out_of_range for an index past the interfaces; the same holds for the other
    // index accessors.
    return state_->interfaces.at(index)->path;
}

DeviceModel& SimulatedHid::model(std::size_t index)
{
    // Returns the model without taking the lock.
    return *state_->interfaces.at(index)->model;
}

void SimulatedHid::plug(std::size_t index)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->plugLocked(*state_->interfaces.at(index));
}

void SimulatedHid::unplug(std::size_t index)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->unplugLocked(*state_->interfaces.at(index));
}

bool SimulatedHid::plugged(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->interfaces.at(index)->present;
}

int SimulatedHid::openHandles(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Counts handles still open on the interface, including those marked removed by an unplug.
    return static_cast<int>(state_->interfaces.at(index)->handles.size());
}

} // namespace win32
} // namespace klsim
