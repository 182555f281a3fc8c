// Device-change notification on Linux: inotify on the device directory for
// hidraw nodes. Events are read and delivered only on the thread that made the
// first startDeviceNotification call, from dispatchDeviceNotifications, which
// its event loop calls when the descriptor is readable.
#include "DeviceNotification.h"

#include "HidrawAccess.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace klhid {

namespace {

struct PendingEvent {
    int event;
    std::string name;   // hidrawN
};

struct NotificationState {
    // The registered pair; startDeviceNotification may replace it from inside a
    // callback, so it is read afresh for every delivery.
    std::mutex pairLock;
    DeviceChangeCallback callback = nullptr;
    void* context = nullptr;

    std::mutex setUpLock;
    std::atomic<bool> setUp{false};
    std::atomic<int> fd{-1};
    std::thread::id owner;     // written once, before setUp
    std::string devRoot;       // written once, before setUp

    // Owner thread only. Events read from the descriptor wait here, so a
    // callback that dispatches again from a nested loop takes the next one in
    // order.
    std::deque<PendingEvent> pending;
};

NotificationState& state()
{
    static NotificationState instance;
    return instance;
}

bool onOwnerThread(const NotificationState& s)
{
    return s.setUp.load(std::memory_order_acquire) && s.owner == std::this_thread::get_id();
}

void queue(NotificationState& s, int event, const char* name)
{
    // udev changes owner, mode and ACL one after another: while an arrival for
    // the node still waits, a further one would tell the callback nothing new.
    if (!s.pending.empty() && s.pending.back().event == event && s.pending.back().name == name)
        return;
    try {
        s.pending.push_back(PendingEvent{event, name});
    } catch (...) {
        // No room to keep it: this change goes unreported, later ones still come.
    }
}

// Moves what the kernel holds into the queue.
void readEvents(NotificationState& s)
{
    const int fd = s.fd.load();
    if (fd < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;   // EAGAIN: nothing more for now
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0 || (e->mask & IN_ISDIR) != 0 || hidraw::hidrawNumber(e->name) < 0)
                continue;
            if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB))
                queue(s, deviceArrived, e->name);
            else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
                queue(s, deviceRemoved, e->name);
        }
    }
}

void deliver(NotificationState& s, const PendingEvent& pending)
{
    DeviceChangeCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(s.pairLock);
        callback = s.callback;
        context = s.context;
    }
    if (callback == nullptr)
        return;
    std::wstring path;
    try {
        path = hidraw::widePath(s.devRoot + "/" + pending.name);
    } catch (...) {
        return;   // no room for its path: nothing to name
    }
    HIDDeviceIdentifier identifier;   // lives for this call only
    if (identifier.setPath(path.c_str()) != 0)
        return;
    callback(pending.event, &identifier, context);
}

} // namespace

int startDeviceNotification(DeviceChangeCallback callback, void* context)
{
    NotificationState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.pairLock);
        s.callback = callback;
        s.context = context;
    }

    std::lock_guard<std::mutex> lock(s.setUpLock);
    if (s.setUp.load(std::memory_order_relaxed))
        return 0;
    s.owner = std::this_thread::get_id();
    // A failed set-up is not reported and not tried again: the program works on
    // without notifications.
    int fd = -1;
    try {
        s.devRoot = hidraw::devRoot();
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    } catch (...) {
        // no room for the directory's name
    }
    if (fd >= 0) {
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;
        if (::inotify_add_watch(fd, s.devRoot.c_str(), mask) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    s.fd.store(fd);
    s.setUp.store(true, std::memory_order_release);
    return 0;
}

int deviceNotificationFd()
{
    return state().fd.load();
}

void dispatchDeviceNotifications()
{
    NotificationState& s = state();
    if (!onOwnerThread(s))
        return;
    for (;;) {
        if (s.pending.empty())
            readEvents(s);
        if (s.pending.empty())
            return;
        // Moved, not copied: taking it from the queue needs no memory.
        const PendingEvent next = std::move(s.pending.front());
        s.pending.pop_front();
        deliver(s, next);
    }
}

} // namespace klhid
