/*
 * Presents a DeviceModel as a hidraw device under a chosen root directory. Plugging opens a raw
 * pseudo-terminal, writes a sysfs-style entry with a uevent and the report descriptor, and makes
 * the dev node a symlink to the terminal's slave side. One server thread polls the master side and
 * a wake pipe. It runs calls posted by onServer, cuts incoming bytes into frames of report ID plus
 * report for the model, and writes the model's due replies back one report per write. Plug, unplug
 * and stop from other threads go through onServer, so while the thread runs, only it touches the
 * descriptors and buffers.
 */
#include "klsim/PtyDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace klsim {

namespace {

// For example, a 32-byte report arrives as a 33-byte frame.
constexpr int frameSize = reportSize + 1;   // report ID 0, then the report

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Creates each prefix in turn: "/a/b" makes "/a" and then "/a/b". Searching from pos + 1 skips a
// leading slash, and directories that already exist are accepted.
bool makeDirs(const std::string& path, std::string& error)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = systemError("cannot make " + partial);
            return false;
        }
    }
    return true;
}

// Loops over partial writes and retries on EINTR. A write of 0 bytes counts as failure so the loop
// cannot spin.
bool writeFile(const std::string& path, const void* data, std::size_t size, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("cannot write " + path);
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = systemError("cannot write " + path);
            ::close(fd);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

// Leaves -1 behind so closing twice is harmless and master_ >= 0 checks stay meaningful.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// There is no Report ID item, so reports carry no ID. That is why pump skips byte 0 of each frame.
const std::vector<std::uint8_t>& reportDescriptor()
{
    static const std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF,   // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,         // Usage (1)
        0xA1, 0x01,         // Collection (Application)
        0x15, 0x00,         //   Logical Minimum (0)
        0x26, 0xFF, 0x00,   //   Logical Maximum (255)
        0x75, 0x08,         //   Report Size (8)
        0x95, 0x20,         //   Report Count (32)
        0x09, 0x01,         //   Usage (1)
        0x81, 0x02,         //   Input (Data, Variable, Absolute)
        0x95, 0x20,         //   Report Count (32)
        0x09, 0x02,         //   Usage (2)
        0x91, 0x02,         //   Output (Data, Variable, Absolute)
        0xC0,               // End Collection
    };
    return descriptor;
}

PtyDevice::PtyDevice(std::shared_ptr<DeviceModel> model, PtyOptions options)
    : model_(std::move(model)), options_(std::move(options))
{
}

PtyDevice::~PtyDevice()
{
    stop();
}

std::string PtyDevice::sysfsRoot() const { return options_.root + "/sys"; }
std::string PtyDevice::devRoot() const { return options_.root + "/dev"; }
std::string PtyDevice::nodePath() const { return devRoot() + "/hidraw" + std::to_string(options_.index); }
std::string PtyDevice::entryPath() const
{
    return sysfsRoot() + "/class/hidraw/hidraw" + std::to_string(options_.index);
}

bool PtyDevice::plugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

// Does nothing when already running. Any plug-in happens here on the caller's thread, before serve
// starts, and a failed plug closes the wake pipe again.
bool PtyDevice::start(std::string& error, bool plugIn)
{
    if (running_)
        return true;
    if (options_.root.empty()) {
        error = "no root directory";
        return false;
    }
    if (!makeDirs(sysfsRoot() + "/class/hidraw", error) || !makeDirs(devRoot(), error))
        return false;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = systemError("pipe");
        return false;
    }
    if (plugIn && !doPlug(error)) {
        closeFd(wakePipe_[0]);
        closeFd(wakePipe_[1]);
        return false;
    }
    stopping_ = false;
    running_ = true;
    server_ = std::thread([this] { serve(); });
    return true;
}

// When running, the unplug and stopping_ are posted to the server thread, which returns after
// running that call. Only then are the thread joined and the wake pipe closed.
void PtyDevice::stop()
{
    if (!running_) {
        doUnplug();
        return;
    }
    onServer([this] {
        doUnplug();
        stopping_ = true;
    });
    server_.join();
    running_ = false;
    closeFd(wakePipe_[0]);
    closeFd(wakePipe_[1]);
}

bool PtyDevice::plug(std::string& error)
{
    bool ok = true;
    onServer([&] { ok = doPlug(error); });
    return ok;
}

void PtyDevice::unplug()
{
    onServer([this] { doUnplug(); });
}

// Runs fn directly when there is no server thread or when called on it, which avoids waiting on
// itself. Otherwise the caller takes a ticket numbered by post order and waits until callsDone_
// reaches it. Calls run in order, so ticket 2 is done only after tickets 1 and 2.
void PtyDevice::onServer(const std::function<void()>& fn)
{
    if (!running_ || std::this_thread::get_id() == server_.get_id()) {
        fn();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(fn);
    const std::uint64_t ticket = ++callsPosted_;
    wake();
    done_.wait(lock, [&] { return callsDone_ >= ticket; });
}

void PtyDevice::wake()
{
    const char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!::write(wakePipe_[1], &byte, 1);
}

// The pty and file work runs without the lock, so this runs only before serve starts or on the
// server thread. A model whose plug was pulled is plugged back in so writes go through again.
bool PtyDevice::doPlug(std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (plugged_)
            return true;
    }
    if (model_->stats().plugPulled)
        model_->plugIn();

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = systemError("posix_openpt");
        return false;
    }
    char slaveName[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
        error = systemError("pseudo-terminal");
        closeFd(master_);
        return false;
    }
    slave_ = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
        error = systemError(std::string("cannot open ") + slaveName);
        closeFd(slave_);
        closeFd(master_);
        return false;
    }
    // Raw: no echo, no line editing, no translation of any byte.
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    // The sysfs entry first: once the node shows, the host can read all of it.
    const std::string device = entryPath() + "/device";
    char uevent[256];
    std::snprintf(uevent, sizeof uevent,
                  "DRIVER=hid-generic\n"
                  "HID_ID=0003:%08X:%08X\n"
                  "HID_NAME=KL-RV2900\n"
                  "HID_PHYS=klsim/hidraw%d\n"
                  "HID_UNIQ=\n"
                  "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                  options_.vendorId & 0xFFFF, options_.productId & 0xFFFF, options_.index,
                  options_.vendorId & 0xFFFF, options_.productId & 0xFFFF);
    const auto& descriptor = reportDescriptor();
    const std::string node = nodePath();
    const std::string staging = node + ".klsim";
    ::unlink(staging.c_str());
    if (!makeDirs(device, error) ||
        !writeFile(device + "/uevent", uevent, std::strlen(uevent), error) ||
        !writeFile(device + "/report_descriptor", descriptor.data(), descriptor.size(), error)) {
        closeFd(slave_);
        closeFd(master_);
        return false;
    }
    // The node appears at once and whole, replacing any left from before.
    if (::symlink(slaveName, staging.c_str()) != 0 || ::rename(staging.c_str(), node.c_str()) != 0) {
        error = systemError("cannot make " + node);
        ::unlink(staging.c_str());
        closeFd(slave_);
        closeFd(master_);
        return false;
    }
    // Buffers start empty for each new connection.
    in_.clear();
    out_.clear();
    outHead_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = true;
    return true;
}

// Clearing the flag under the lock makes a second unplug return early. Queued replies are dropped
// so none reach the next plug. The node is removed before the sysfs entry, the reverse of plug
// order.
void PtyDevice::doUnplug()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_)
            return;
        plugged_ = false;
    }
    // Closing both ends hangs up on the host, as a pulled cable does.
    closeFd(master_);
    closeFd(slave_);
    in_.clear();
    out_.clear();
    outHead_ = 0;
    model_->dropQueuedReplies();

    ::unlink(nodePath().c_str());
    const std::string device = entryPath() + "/device";
    ::unlink((device + "/uevent").c_str());
    ::unlink((device + "/report_descriptor").c_str());
    ::rmdir(device.c_str());
    ::rmdir(entryPath().c_str());
}

// Each round runs the posted calls, then polls the wake pipe and, while plugged, the master.
// POLLOUT is requested only when output is pending. The timeout comes from the next reply's ready
// time, rounded up to whole milliseconds: 1500 µs gives 2 ms, a time already past gives 0, and no
// reply gives -1.
void PtyDevice::serve()
{
    for (;;) {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Calls are swapped out so that posting threads are not blocked while they run.
            calls.swap(calls_);
        }
        for (auto& call : calls) {
            call();
            std::lock_guard<std::mutex> lock(mutex_);
            ++callsDone_;
            done_.notify_all();
        }
        // stopping_ is set only by a call that runs on this thread, so it can be read here without
        // the lock.
        if (stopping_)
            return;

        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {master_, 0, 0}};
        nfds_t count = 1;
        if (master_ >= 0) {
            fds[1].events = static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
            count = 2;
        }
        int timeout = -1;
        DeviceModel::Clock::time_point when;
        if (master_ >= 0 && model_->nextReplyTime(when)) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                when - DeviceModel::Clock::now()).count();
            timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, INT_MAX));
        }
        const int r = ::poll(fds, count, timeout);
        // Any poll error other than EINTR ends the server thread.
        if (r < 0 && errno != EINTR)
            return;
        // The pipe is drained fully, so only a later byte wakes poll again.
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (master_ >= 0 && count == 2) {
            if (fds[1].revents & POLLIN)
                pump();
            else if (fds[1].revents & (POLLHUP | POLLERR))
                doUnplug();   // cannot happen while the slave is held; never spin on it
        }
        // Flushing every round sends replies whose delay ran out during poll and continues output
        // the master refused before.
        flush();
    }
}

// Bytes of an incomplete frame stay in in_ for the next read. A read that brings two and a half
// frames feeds two to the model, and the half waits.
void PtyDevice::pump()
{
    std::uint8_t buffer[64 * 1024];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
        return;
    in_.insert(in_.end(), buffer, buffer + n);
    std::size_t used = 0;
    while (in_.size() - used >= static_cast<std::size_t>(frameSize)) {
        // Byte 0 is the report ID, which a device without IDs never sees.
        const int result = model_->write(in_.data() + used + 1, reportSize);
        used += frameSize;
        // Returns at once because doUnplug has already cleared in_, so the erase below must not
        // run.
        if (result != 0) {
            doUnplug();   // the model's plug was pulled: hang up on the host
            return;
        }
        // Flushing after each frame sends replies with no delay before the next request is
        // handled.
        flush();
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
}

// Moves due replies into out_ and writes from outHead_ in chunks that never cross a report
// boundary. Only fully sent reports are erased. If a report is 32 bytes and 40 bytes went out, the
// first report is erased and outHead_ becomes 8.
void PtyDevice::flush()
{
    if (master_ < 0)
        return;
    Report reply;
    while (model_->takeReadyReply(reply))
        out_.insert(out_.end(), reply.begin(), reply.end());
    // out_ holds whole replies; outHead_ bytes of the first are out already.
    std::size_t pos = outHead_;
    while (pos < out_.size()) {
        // One reply per write: the host reads one report per read.
        const std::size_t chunk = std::min<std::size_t>(reportSize - pos % reportSize, out_.size() - pos);
        const ssize_t n = ::write(master_, out_.data() + pos, chunk);
        if (n <= 0)
            break;   // full for now: poll says when it takes more
        pos += static_cast<std::size_t>(n);
    }
    const std::size_t whole = pos - pos % reportSize;
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(whole));
    outHead_ = pos - whole;
}

} // namespace klsim
