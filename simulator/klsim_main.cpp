// klsim: a simulated KL-RV2900 behind a fake sysfs and dev tree, for the
// Linux side of the library, the application and scripts. See --help.
#include "klsim/Commands.h"
#include "klsim/Options.h"
#include "klsim/PtyDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed to standard output on --help (exit 0), and to standard error after an unknown option, a
// missing value or a missing --root (exit 2). A bad value prints only the error line, without this
// text.
const char usage[] =
    "usage: klsim --root DIR [options]\n"
    "\n"
    "Simulates a KL-RV2900 as a hidraw device: lays out DIR/sys/class/hidraw/hidrawN\n"
    "and DIR/dev/hidrawN (a link to a raw pseudo-terminal) and serves the device on\n"
    "it. Point the host at it with KLHID_SYSFS_ROOT=DIR/sys KLHID_DEV_ROOT=DIR/dev.\n"
    "\n"
    "options (numbers are decimal, or hexadecimal with 0x):\n"
    "  --root DIR       the tree's root directory (made if missing)\n"
    "  --index N        the N of hidrawN (0)\n"
    "  --vid V          USB vendor identifier (0xFF00)\n"
    "  --pid P          USB product identifier (0x0101)\n"
    "  --unit N         unit number in the capability reply, 0 to 15 (1)\n"
    "  --version V      software version (0x0100)\n"
    "  --mode N         mode byte; 2 is the upgrade mode (2)\n"
    "  --pace-us N      take at most one report per N microseconds (0: no pace;\n"
    "                   1000 models a full-speed interrupt endpoint)\n"
    "  --pull-at N      pull the plug at the N-th report the host writes: the\n"
    "                   device hangs up and its node goes\n"
    "  --unplugged      start with the device unplugged\n"
    "  --help           this text\n"
    "\n"
    "Once the tree is laid out it prints one line:  klsim ready DIR/dev/hidrawN\n"
    "\n"
    "commands on standard input, one a line; each answers with one line,\n"
    "\"klsim ok COMMAND\", \"klsim error TEXT\" or the report:\n"
    "  plug                      create the node and its sysfs entry\n"
    "  unplug                    hang up on the host, remove node and entry\n"
    "  fault KIND FAULT [COUNT [DELAY_MS]]\n"
    "                            the next COUNT (1) requests of KIND meet FAULT\n"
    "                            KIND: select start intermediate end execute eot\n"
    "                                  poll settings unknown any\n"
    "                            FAULT: noreply (request lost), wrong (reply of\n"
    "                                   another form), nak, delay (reply DELAY_MS late)\n"
    "  clear                     drop the faults not yet met\n"
    "  pace N                    as --pace-us\n"
    "  pull [N]                  pull the plug at the N-th report written, or now\n"
    "  mode N, version V         change the identity\n"
    "  report                    print the report\n"
    "  quit                      end (so do end of input, SIGINT and SIGTERM)\n"
    "\n"
    "report (also printed at the end), one line:\n"
    "  klsim report plugged=0|1 reports=N select=N start=N intermediate=N end=N\n"
    "  execute=N eot=N poll=N settings=N unknown=N replies=N failed_writes=N\n"
    "  bytes=N complete=0|1 digest=HEX16 version=0xHHHH mode=N plug_pulled=0|1\n"
    "bytes and digest are those of the image received last (digest: FNV-1a 64 of\n"
    "its bytes); version is the software version, changed by an execute request.\n";

// The pseudo-terminal device as the shared commands see it.
struct PtyPlug : klsim::PlugControl {
    // Stays null until Program::command sets it before each command. The three overrides only
    // forward to the PtyDevice, so the shared command code can plug, unplug and query the
    // simulated node.
    klsim::PtyDevice* device = nullptr;
    bool plug(std::string& error) override { return device->plug(error); }
    void unplug() override { device->unplug(); }
    bool plugged() const override { return device->plugged(); }
};

// Holds the model, the device that serves it and the plug adapter for the whole run. The model is
// shared, so commands and the serving thread act on the same state and statistics.
struct Program {
    std::shared_ptr<klsim::DeviceModel> model;
    std::unique_ptr<klsim::PtyDevice> device;
    PtyPlug plug;

    // Every line goes out with the "klsim " prefix and is flushed at once. Standard output to a
    // pipe is fully buffered, so without the flush a parent waiting for the ready line or an
    // answer would see nothing.
    void say(const std::string& line)
    {
        std::fputs(("klsim " + line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    // Takes plugged from the caller rather than asking the device, because main must read it
    // before stop() unplugs.
    std::string report(bool plugged)
    {
        return klsim::reportLine(*model, plugged);
    }

    // Returns false on quit.
    bool command(const std::string& line)
    {
        // Pointed at the current device before every command, so the adapter never acts on a stale
        // pointer.
        plug.device = device.get();
        std::string answer;
        // False from runCommand is quit, and nothing is printed for it. An empty answer prints no
        // line.
        if (!klsim::runCommand(line, *model, plug, answer))
            return false;
        if (!answer.empty())
            say(answer);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    klsim::StartOptions options;
    std::string error;
    // Only the words after the program name are parsed, with the tree options (--root, --index)
    // allowed.
    switch (klsim::parseStartOptions(std::vector<std::string>(argv + 1, argv + argc),
                                     klsim::OptionSet::deviceAndTree, options, error)) {
    case klsim::OptionsResult::ok:
        break;
    case klsim::OptionsResult::help:
        std::fputs(usage, stdout);
        return 0;
    case klsim::OptionsResult::misuse:
        std::fprintf(stderr, "klsim: %s\n%s", error.c_str(), usage);
        return 2;
    case klsim::OptionsResult::badValue:
        std::fprintf(stderr, "klsim: %s\n", error.c_str());
        return 2;
    }
    // The parser accepts a command line without --root, so this program checks for it itself.
    if (options.root.empty()) {
        std::fprintf(stderr, "klsim: --root is required\n%s", usage);
        return 2;
    }
    klsim::PtyOptions tree;
    tree.root = options.root;
    tree.index = options.index;
    tree.vendorId = options.vendorId;
    tree.productId = options.productId;

    // Signals come in through a descriptor, so the loop below sees them; the
    // mask is set before any thread starts, so every thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // When signalfd fails it returns -1, and the loop below then polls standard input alone.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    Program program;
    program.model = klsim::makeModel(options);
    program.device.reset(new klsim::PtyDevice(program.model, tree));
    // With --unplugged, options.plugged is false: the tree is laid out and serving starts, but no
    // node exists until a plug command.
    if (!program.device->start(error, options.plugged)) {
        std::fprintf(stderr, "klsim: %s\n", error.c_str());
        return 1;
    }
    // Printed only after start succeeded, so a parent that sees this line can open the node at
    // once (or plug it first).
    program.say("ready " + program.device->nodePath());

    // Keeps the bytes after the last newline, so a command split across reads runs once its
    // newline arrives. A final line without a newline is never run.
    std::string pending;
    bool running = true;
    while (running) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        // A timeout of -1 waits with no limit. An interrupted poll is retried, and any other
        // failure ends the loop as quit would.
        if (::poll(fds, signalFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A pending signal ends the loop before any more input is read, even when both descriptors
        // are ready.
        if (signalFd >= 0 && (fds[1].revents & POLLIN))
            break;
        // POLLHUP and POLLERR are included so that a closed input reaches read, which then returns
        // 0 and ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;   // end of input
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            // The running check stops at quit: any lines after it in the same buffer are dropped
            // unrun.
            while (running && (eol = pending.find('\n')) != std::string::npos) {
                running = program.command(pending.substr(0, eol));
                pending.erase(0, eol + 1);
            }
        }
    }

    // The report tells whether the device was plugged in when the program ended.
    const bool plugged = program.device->plugged();
    // Ends the serving thread, so the host can change no more counters while the report is built.
    program.device->stop();
    // Printed however the loop ended: quit, end of input, a signal or a failed poll.
    program.say(program.report(plugged));
    return 0;
}
