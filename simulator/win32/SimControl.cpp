/*
 * Keeps one process-wide simulated HID device for the Windows test builds and drives it by text
 * commands, either from a thread reading standard input or through direct calls to
 * simulatedHidCommand. startSimulatedHid creates the device under the Control mutex, prints "klsim
 * ready" with the first interface's path and may start the reader. stopSimulatedHid prints a final
 * report, destroys the device outside the lock and calls off the reader. Each start bumps a run
 * number that the reader carries, so a reader from an earlier run stops rather than feeding a
 * newer device. quit runs the caller's onQuit at most once per start, outside the lock.
 */
#include "klsim/SimControl.h"

#include "klsim/Commands.h"
#include "klsim/Options.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>

namespace klsim {
namespace win32 {

namespace {

// Lives until the process ends: the command thread may outlast a stop.
struct Control {
    // Guards sim, onQuit, quitCalled, reader and run. output has its own mutex, so say can be
    // called while this one is held, as start and stop do.
    std::mutex mutex;
    std::unique_ptr<SimulatedHid> sim;
    std::function<void()> onQuit;
    bool quitCalled = false;
    HANDLE reader = nullptr;
    std::uintptr_t run = 0;   // counts the starts
    std::mutex output;
};

Control& control()
{
    // Never deleted, so a reader thread still running at process end can still lock it.
    static Control* c = new Control;
    return *c;
}

void say(const std::string& line)
{
    // Whole lines are written under the output mutex, so lines from the reader and from start or
    // stop do not interleave; without a standard output the line is dropped.
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.output);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const std::wstring& text)
{
    // The first call only measures. A result of 0 or less, on failure, gives an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                            nullptr, nullptr);
    return out;
}

// The first interface, as the commands see it.
struct FirstInterface : PlugControl {
    explicit FirstInterface(SimulatedHid& s) : sim(s) {}
    bool plug(std::string&) override
    {
        // Plugging interface 0 always succeeds here, and the error text is left untouched.
        sim.plug(0);
        return true;
    }
    void unplug() override { sim.unplug(0); }
    bool plugged() const override { return sim.plugged(0); }
    SimulatedHid& sim;
};

void quit()
{
    Control& c = control();
    // onQuit is copied under the lock and called outside it, so it may call functions here that
    // take the mutex. quitCalled keeps it to one call per start.
    std::function<void()> onQuit;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.quitCalled || !c.sim)
            return;
        c.quitCalled = true;
        onQuit = c.onQuit;
    }
    if (onQuit)
        onQuit();
}

// The run the reader was started for has ended.
bool stopped(std::uintptr_t run)
{
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.mutex);
    return !c.sim || c.run != run;
}

DWORD WINAPI readCommands(void* parameter)
{
    const auto run = reinterpret_cast<std::uintptr_t>(parameter);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        // The loop ends on end of input, a read error, a cancelled read or a newer run.
        if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr) || n == 0 || stopped(run))
            break;
        pending.append(buffer, n);
        std::size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            // Accepts CRLF line ends as well as LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Lines still buffered are dropped once their run has ended.
            if (stopped(run))
                return 0;
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            const std::string answer = simulatedHidCommand(line);
            if (verb == "quit" && answer.empty())
                return 0;   // simulatedHidCommand has called onQuit
            if (!answer.empty())
                say(answer);
        }
    }
    // End of input ends the run as a quit command would, unless a stop has already ended it.
    if (!stopped(run))
        quit();
    return 0;
}

} // namespace

bool parseSimulatedHidOptions(const std::string& text, SimulatedHidOptions& options,
                              std::string& error)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    // Words are split on white space, so no value can contain a space.
    for (std::string w; in >> w;)
        words.push_back(w);
    StartOptions start;
    if (parseStartOptions(words, OptionSet::device, start, error) != OptionsResult::ok)
        return false;
    InterfaceOptions device;
    device.vendorId = start.vendorId;
    device.productId = start.productId;
    device.plugged = start.plugged;
    device.model = makeModel(start);
    // A single interface, built from the parsed options.
    options.interfaces = {device};
    return true;
}

bool startSimulatedHid(const SimulatedHidOptions& options, std::string& error)
{
    Control& c = control();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.sim) {
        error = "a simulated device runs already";
        return false;
    }
    // Bumped before the new device exists, so a reader left from an earlier run sees itself
    // stopped and ends.
    ++c.run;
    c.sim.reset(options.interfaces.empty() ? new SimulatedHid()
                                           : new SimulatedHid(options.interfaces));
    c.onQuit = options.onQuit;
    c.quitCalled = false;
    say("klsim ready " + utf8(c.sim->path(0)));

    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (options.readCommands && in != nullptr && in != INVALID_HANDLE_VALUE)
        c.reader = CreateThread(nullptr, 0, readCommands, reinterpret_cast<void*>(c.run), 0, nullptr);
    return true;
}

SimulatedHid* simulatedHid()
{
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.sim.get();
}

std::string simulatedHidCommand(const std::string& line)
{
    Control& c = control();
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.sim)
            return std::string();
        FirstInterface device(*c.sim);
        // When runCommand returns false the block ends and quit runs after it, because quit takes
        // the mutex itself.
        if (runCommand(line, c.sim->model(0), device, answer))
            return answer.empty() ? answer : "klsim " + answer;
    }
    quit();
    return std::string();
}

void stopSimulatedHid()
{
    Control& c = control();
    std::unique_ptr<SimulatedHid> sim;
    HANDLE reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.sim)
            return;
        // The final report is printed while the device still exists.
        say("klsim " + reportLine(c.sim->model(0), c.sim->plugged(0)));
        sim = std::move(c.sim);
        reader = c.reader;
        c.reader = nullptr;
    }
    // The device is destroyed outside the lock.
    sim.reset();
    if (reader != nullptr) {
        // A reader waiting for input is called off; one that does not end soon
        // is left to the end of the process.
        if (WaitForSingleObject(reader, 0) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader);
            WaitForSingleObject(reader, 1000);
        }
        CloseHandle(reader);
    }
}

} // namespace win32
} // namespace klsim
