// Device-change notification on the hidraw side, against a device directory of
// the test's own. The watch is process-wide and set up once, so every test
// here shares one directory, made on first use.
#include "DeviceNotification.h"

#include "../HidrawAccess.h"
#include "FailingAllocator.h"
#include "FakeTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace klhid;

namespace {

// Each test shares one temporary device directory, which holds the process-wide watch. The
// constructor points KLHID_DEV_ROOT at it just long enough for the first start call, and the
// destructor deletes it when the process ends.
class DevDir {
public:
    // The first call makes the directory and starts the watch. Every later call, from any test,
    // returns the same instance.
    static DevDir& get()
    {
        static DevDir instance;
        return instance;
    }

    std::string node(const std::string& name) const { return root + "/" + name; }
    // This is the wide form that widePath gives, so the test can compare it directly with the
    // paths delivered to callbacks.
    std::wstring path(const std::string& name) const { return hidraw::widePath(node(name)); }

    // A fatal assertion inside this void helper only returns from the helper, so the calling test
    // carries on after recording the failure.
    void createFile(const std::string& name) const
    {
        const int fd = ::open(node(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        ::close(fd);
    }
    void createLink(const std::string& name, const std::string& target) const
    {
        ASSERT_EQ(::symlink(target.c_str(), node(name).c_str()), 0) << std::strerror(errno);
    }
    void remove(const std::string& name) const
    {
        ASSERT_EQ(::remove(node(name).c_str()), 0) << name << ": " << std::strerror(errno);
    }
    void chmod(const std::string& name, mode_t mode) const
    {
        ASSERT_EQ(::chmod(node(name).c_str(), mode), 0) << std::strerror(errno);
    }

    // Empties the directory but keeps it: the watch is on this very directory.
    void clear() const
    {
        // All names are collected first and removed afterwards, so the directory never changes
        // while readdir is walking it. Removal errors are ignored.
        std::vector<std::string> names;
        if (DIR* d = ::opendir(root.c_str())) {
            while (dirent* entry = ::readdir(d))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            ::closedir(d);
        }
        for (const auto& name : names)
            ::remove(node(name).c_str());
    }

private:
    DevDir()
    {
        char name[] = "/tmp/klhid-notify-\xC3\xA9-XXXXXX";   // not plain ASCII
        // If mkdtemp fails, root stays empty. Then the watch is never started here and the
        // destructor removes nothing.
        if (::mkdtemp(name) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return;
        }
        root = name;
        // The directory is taken at the first start call; other tests move the
        // variable later, so it is put back at once.
        const char* previous = std::getenv("KLHID_DEV_ROOT");
        const std::string saved = previous != nullptr ? previous : "";
        ::setenv("KLHID_DEV_ROOT", root.c_str(), 1);
        // A null callback sets up the watch on this directory without delivering anything to
        // anyone.
        startDeviceNotification(nullptr, nullptr);
        if (previous != nullptr)
            ::setenv("KLHID_DEV_ROOT", saved.c_str(), 1);
        else
            ::unsetenv("KLHID_DEV_ROOT");
    }
    // This runs during static destruction. FTW_DEPTH removes entries before their directory,
    // FTW_PHYS removes links rather than what they point to, and 16 caps the descriptors nftw
    // keeps open.
    ~DevDir()
    {
        if (!root.empty())
            ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

    std::string root;
};

// One recorded callback. Equality compares the event, path and context, so every expectation also
// checks that the right context came back.
struct Delivery {
    int event;
    std::wstring path;
    void* context;

    bool operator==(const Delivery& other) const
    {
        return event == other.event && path == other.path && context == other.context;
    }
};

// gtest uses this to print deliveries in failure messages. The path is shown in its narrow form.
void PrintTo(const Delivery& d, std::ostream* os)
{
    *os << (d.event == deviceArrived ? "arrived " : d.event == deviceRemoved ? "removed " : "event? ")
        << hidraw::narrowPath(d.path.c_str()) << " @" << d.context;
}

struct Recorder {
    std::vector<Delivery> deliveries;
    std::function<void(const Delivery&)> during;   // runs inside the callback

    // A null identifier or path is recorded as "<no path>", so it shows up as a mismatch. The
    // during hook runs after the record is stored, so a nested dispatch adds its records in order.
    static void callback(int event, const HIDDeviceIdentifier* identifier, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        const wchar_t* path = identifier != nullptr ? identifier->getPath() : nullptr;
        Delivery d{event, path != nullptr ? path : L"<no path>", context};
        self->deliveries.push_back(d);
        if (self->during)
            self->during(d);
    }
};

class DeviceNotification : public ::testing::Test {
protected:
    // SetUp requires a live watch descriptor before installing this test's recorder as the
    // callback and context.
    void SetUp() override
    {
        dir = &DevDir::get();
        ASSERT_GE(deviceNotificationFd(), 0);
        startDeviceNotification(&Recorder::callback, &recorder);
    }

    void TearDown() override
    {
        // The callback is detached first, so the removals that clear causes reach no recorder. The
        // dispatch on the next line then drains them, and the next test starts with an empty
        // queue.
        startDeviceNotification(nullptr, nullptr);
        dir->clear();
        dispatchDeviceNotifications();   // drops what the clean-up caused
    }

    Delivery arrived(const std::string& name) { return {deviceArrived, dir->path(name), &recorder}; }
    Delivery removed(const std::string& name) { return {deviceRemoved, dir->path(name), &recorder}; }

    // This is true only when the notification descriptor reports POLLIN within timeoutMs. With 0
    // it checks without waiting.
    static bool readable(int timeoutMs)
    {
        pollfd p{deviceNotificationFd(), POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
    }

    DevDir* dir = nullptr;
    Recorder recorder;
};

TEST_F(DeviceNotification, ArrivalAndRemovalReachTheCallbackWithThePath)
{
    fake::Peer peer;   // a node that is a link to a pty slave, as a stand-in device has
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"file node", [&] { dir->createFile("hidraw3"); }},
        {"link node", [&] { dir->createLink("hidraw3", peer.slavePath()); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.first);
        recorder.deliveries.clear();

        kind.second();
        // The descriptor becomes readable as soon as the change happens, yet the callback runs
        // only inside dispatchDeviceNotifications.
        EXPECT_TRUE(readable(2000));
        EXPECT_TRUE(recorder.deliveries.empty()) << "delivered before dispatch";
        dispatchDeviceNotifications();
        EXPECT_EQ(recorder.deliveries, std::vector<Delivery>{arrived("hidraw3")});
        // The path names the node itself, in the form enumeration gives it.
        EXPECT_EQ(hidraw::narrowPath(dir->path("hidraw3").c_str()), dir->node("hidraw3"));

        dir->remove("hidraw3");
        EXPECT_EQ(recorder.deliveries.size(), 1u) << "delivered before dispatch";
        dispatchDeviceNotifications();
        EXPECT_EQ(recorder.deliveries, (std::vector<Delivery>{arrived("hidraw3"), removed("hidraw3")}));
        // Once both events have been dispatched, nothing is left and the descriptor no longer
        // polls readable.
        EXPECT_FALSE(readable(0));
    }
}

TEST_F(DeviceNotification, OtherEntriesReachNobody)
{
    // None of these names is "hidraw" followed by decimal digits only. Creating, changing and
    // removing them must produce no delivery.
    const char* names[] = {"event3", "hidraw", "hidrawA", "hidraw3.tmp", "myhidraw1", "hiddev0"};
    for (const char* name : names) {
        dir->createFile(name);
        dir->chmod(name, 0644);
        dir->remove(name);
    }
    // A directory named hidrawN is not a node either. Its creation, mode change and removal are
    // ignored.
    ASSERT_EQ(::mkdir(dir->node("hidraw5").c_str(), 0700), 0);   // a directory by that name
    ASSERT_EQ(::chmod(dir->node("hidraw5").c_str(), 0750), 0);
    ASSERT_EQ(::rmdir(dir->node("hidraw5").c_str()), 0);
    dir->createFile("hidraw7");   // the one that counts

    // A single dispatch after all the changes gives only hidraw7's arrival. This shows the other
    // entries were dropped, not merely held back.
    dispatchDeviceNotifications();
    EXPECT_EQ(recorder.deliveries, std::vector<Delivery>{arrived("hidraw7")});
}

TEST_F(DeviceNotification, AttributeChangeIsAnArrivalAgain)
{
    // Created, then given owner and mode before anyone dispatched: one arrival.
    dir->createFile("hidraw0");
    // Both mode changes come before any dispatch, so together with the creation they produce just
    // one arrival.
    dir->chmod("hidraw0", 0660);
    dir->chmod("hidraw0", 0666);
    dispatchDeviceNotifications();
    EXPECT_EQ(recorder.deliveries, std::vector<Delivery>{arrived("hidraw0")});

    // Access granted after the first arrival was handled: a second one.
    dir->chmod("hidraw0", 0600);
    dispatchDeviceNotifications();
    EXPECT_EQ(recorder.deliveries, (std::vector<Delivery>{arrived("hidraw0"), arrived("hidraw0")}));
}

TEST_F(DeviceNotification, LaterStartReplacesCallbackAndContextOnTheSameWatch)
{
    Recorder other;
    const int fd = deviceNotificationFd();
    // A second start returns 0 and keeps the same descriptor. Only the callback and context
    // change.
    EXPECT_EQ(startDeviceNotification(&Recorder::callback, &other), 0);
    EXPECT_EQ(deviceNotificationFd(), fd);

    dir->createFile("hidraw1");
    dispatchDeviceNotifications();
    EXPECT_TRUE(recorder.deliveries.empty());
    EXPECT_EQ(other.deliveries, (std::vector<Delivery>{{deviceArrived, dir->path("hidraw1"), &other}}));
}

TEST_F(DeviceNotification, NullCallbackSilencesUntilACallbackReturns)
{
    EXPECT_EQ(startDeviceNotification(nullptr, &recorder), 0);
    dir->createFile("hidraw2");
    // This event arrives while the callback is null. It is consumed here and dropped, not kept for
    // when a callback returns.
    dispatchDeviceNotifications();

    startDeviceNotification(&Recorder::callback, &recorder);
    dispatchDeviceNotifications();
    EXPECT_TRUE(recorder.deliveries.empty()) << "a silenced event came back";

    dir->remove("hidraw2");
    dispatchDeviceNotifications();
    EXPECT_EQ(recorder.deliveries, std::vector<Delivery>{removed("hidraw2")});
}

TEST_F(DeviceNotification, OnlyTheOwnerThreadDispatches)
{
    dir->createFile("hidraw4");
    // A dispatch from a different thread delivers nothing and leaves the event queued for the
    // test's own thread.
    std::thread([] { dispatchDeviceNotifications(); }).join();
    EXPECT_TRUE(recorder.deliveries.empty());

    dispatchDeviceNotifications();
    EXPECT_EQ(recorder.deliveries, std::vector<Delivery>{arrived("hidraw4")});
}

TEST_F(DeviceNotification, NestedDispatchFromACallbackKeepsTheOrder)
{
    std::vector<std::string> trace;
    recorder.during = [&](const Delivery& d) {
        // node("") is the directory path plus "/", so removing that prefix leaves the bare node
        // name.
        const std::string name = hidraw::narrowPath(d.path.c_str()).substr(dir->node("").size());
        trace.push_back("enter " + name);
        // The inner dispatch delivers hidraw2's arrival and hidraw1's removal before the outer
        // callback for hidraw1 returns. That gives the trace expected below.
        if (d.event == deviceArrived && name == "hidraw1")
            dispatchDeviceNotifications();   // a message box's loop
        trace.push_back("leave " + name);
    };
    dir->createFile("hidraw1");
    dir->createFile("hidraw2");
    dir->remove("hidraw1");

    dispatchDeviceNotifications();
    EXPECT_EQ(trace, (std::vector<std::string>{"enter hidraw1", "enter hidraw2", "leave hidraw2", "enter hidraw1",
                                               "leave hidraw1", "leave hidraw1"}));
    EXPECT_EQ(recorder.deliveries, (std::vector<Delivery>{arrived("hidraw1"), arrived("hidraw2"), removed("hidraw1")}));
}

// Keeps what it is given without allocating: it works while allocations fail.
struct FixedRecorder {
    // The count stops at room. A wide-character copy of at most 511 leaves the zero-initialised
    // last element in place, so each path is always terminated.
    static constexpr int room = 8;
    int events[room] = {};
    wchar_t paths[room][512] = {};
    int count = 0;

    static void callback(int event, const HIDDeviceIdentifier* identifier, void* context)
    {
        auto* self = static_cast<FixedRecorder*>(context);
        if (self->count == room)
            return;
        const wchar_t* path = identifier != nullptr ? identifier->getPath() : nullptr;
        self->events[self->count] = event;
        std::wcsncpy(self->paths[self->count], path != nullptr ? path : L"", 511);
        ++self->count;
    }
};

TEST_F(DeviceNotification, NoMemoryWhileDispatchingDropsEventsAndNothingElse)
{
    FixedRecorder fixed;
    startDeviceNotification(&FixedRecorder::callback, &fixed);
    const std::wstring path = dir->path("hidraw4");
    // Each pass makes the nth allocation and all later ones fail during dispatch, starting from n
    // = 0. A pass where failed comes back false must deliver both events, and it ends the loop.
    // The 10000 cap keeps a fault from looping forever.
    for (long n = 0;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocations fail from the " << n << "th on");
        ASSERT_LT(n, 10000);
        fixed.count = 0;
        dir->createFile("hidraw4");
        dir->remove("hidraw4");
        ASSERT_TRUE(readable(2000));

        bool threw = false;
        fake::failAllocationsFrom(n);
        try {
            dispatchDeviceNotifications();
        } catch (...) {
            threw = true;
        }
        const bool failed = fake::stopFailingAllocations();
        ASSERT_FALSE(threw) << "an exception left the library";
        // Allocations work again here, so whatever the failing dispatch left queued is delivered
        // now.
        dispatchDeviceNotifications();   // what is still queued comes now

        // Some changes may be lost; those delivered are whole and in order.
        ASSERT_LE(fixed.count, 2);
        for (int i = 0; i < fixed.count; ++i)
            EXPECT_EQ(std::wstring(fixed.paths[i]), path);
        if (fixed.count == 2) {
            EXPECT_EQ(fixed.events[0], deviceArrived);
            EXPECT_EQ(fixed.events[1], deviceRemoved);
        }
        // However many events were lost, the queue must end up empty rather than left half-read.
        EXPECT_FALSE(readable(0));
        if (!failed) {
            EXPECT_EQ(fixed.count, 2);
            break;
        }
    }

    // The queue and the descriptor are sound afterwards.
    fixed.count = 0;
    dir->createFile("hidraw5");
    ASSERT_TRUE(readable(2000));
    dispatchDeviceNotifications();
    ASSERT_EQ(fixed.count, 1);
    EXPECT_EQ(fixed.events[0], deviceArrived);
    EXPECT_EQ(std::wstring(fixed.paths[0]), dir->path("hidraw5"));
}

TEST_F(DeviceNotification, DescriptorIsNonBlockingAndCloseOnExec)
{
    const int fd = deviceNotificationFd();
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Because the descriptor is non-blocking, a dispatch with nothing pending returns at once
    // instead of waiting.
    dispatchDeviceNotifications();   // nothing pending: returns at once
    EXPECT_TRUE(recorder.deliveries.empty());
}

// Runs in a fresh process: the first start call there watches a directory that
// does not exist.
int failedSetUp()
{
    char name[] = "/tmp/klhid-notify-missing-XXXXXX";
    if (::mkdtemp(name) == nullptr)
        return 10;
    const std::string missing = std::string(name) + "/dev";
    ::setenv("KLHID_DEV_ROOT", missing.c_str(), 1);

    Recorder recorder;
    int code = 0;
    // Start returns 0 even though the directory is missing, and the descriptor stays -1.
    if (startDeviceNotification(&Recorder::callback, &recorder) != 0)
        code = 1;
    else if (deviceNotificationFd() != -1)
        code = 2;
    else {
        // Not tried again once the directory exists.
        ::mkdir(missing.c_str(), 0700);
        ::close(::open((missing + "/hidraw0").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        startDeviceNotification(&Recorder::callback, &recorder);
        dispatchDeviceNotifications();
        if (deviceNotificationFd() != -1)
            code = 3;
        else if (!recorder.deliveries.empty())
            code = 4;
        ::remove((missing + "/hidraw0").c_str());
        ::rmdir(missing.c_str());
    }
    ::rmdir(name);
    return code;
}

TEST(DeviceNotificationSetUp, FailureReportsNothingAndIsNotRetried)
{
    // The threadsafe style runs this test in a freshly started copy of the binary, so there the
    // watch has not been set up by DevDir.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit ends the child with failedSetUp's code, skipping static destructors and atexit
    // handlers.
    EXPECT_EXIT(std::_Exit(failedSetUp()), ::testing::ExitedWithCode(0), "");
}

} // namespace
