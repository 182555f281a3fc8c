// The command surface a test build of a program drives: options, commands, and
// the thread that reads them from standard input.
#include "klsim/SimControl.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

using namespace klsim;
using namespace klsim::win32;

namespace {

// The option words fill exactly one InterfaceOptions, and the identity words (version, mode, unit)
// go into a model that the parser creates. The pair is given on its own and not as the default
// 0xFF00/0x0101, and --unplugged clears plugged.
TEST(SimControl, OptionsGiveOneInterfaceAndItsModel)
{
    SimulatedHidOptions options;
    std::string error;
    ASSERT_TRUE(parseSimulatedHidOptions("--vid 0x2B2B --pid 0x5002 --version 0x0203 --mode 1 "
                                         "--unit 4 --unplugged",
                                         options, error))
        << error;
    ASSERT_EQ(options.interfaces.size(), 1u);
    const InterfaceOptions& d = options.interfaces[0];
    EXPECT_EQ(d.vendorId, 0x2B2B);
    EXPECT_EQ(d.productId, 0x5002);
    EXPECT_FALSE(d.plugged);
    ASSERT_TRUE(d.model);
    EXPECT_EQ(d.model->identity().softwareVersion, 0x0203);
    EXPECT_EQ(d.model->identity().mode, 1);
    EXPECT_EQ(d.model->identity().unit, 4);

    // The words are those of klsim/Options.h (tested there), without the tree's.
    const std::pair<const char*, const char*> mistakes[] = {
        {"--unit 16", "bad value for --unit: 16"},
        {"--root C:\\sim", "unknown option --root"},
    };
    // Each mistake is parsed into fresh options with error cleared first, so the text compared is
    // only the message from that parse and not one left over from the last.
    for (const auto& mistake : mistakes) {
        SimulatedHidOptions ignored;
        error.clear();
        EXPECT_FALSE(parseSimulatedHidOptions(mistake.first, ignored, error)) << mistake.first;
        EXPECT_EQ(error, mistake.second);
    }
}

// readCommands is false, so no thread reads standard input and every command here goes through
// simulatedHidCommand on this thread. onQuit only counts its calls.
TEST(SimControl, CommandsActOnTheFirstInterface)
{
    SimulatedHidOptions options;
    options.readCommands = false;
    int quits = 0;
    options.onQuit = [&quits] { ++quits; };
    std::string error;
    ASSERT_TRUE(startSimulatedHid(options, error)) << error;
    // A second start fails while the first simulation is running. The first one stays as it was.
    EXPECT_FALSE(startSimulatedHid(options, error));
    SimulatedHid* sim = simulatedHid();
    ASSERT_NE(sim, nullptr);

    // Only the beginning of each answer is fixed, because a report line goes on with counts this
    // test does not pin. The blank line answers with an empty string.
    struct Case {
        const char* line;
        const char* answer;   // its beginning
    } cases[] = {
        {"unplug", "klsim ok unplug"},
        {"report", "klsim report plugged=0 reports=0 "},
        {"plug", "klsim ok plug"},
        {"fault select nak 2", "klsim ok fault select nak 2"},
        {"fault select sometimes", "klsim error bad fault"},
        {"version 0x0305", "klsim ok version 0x0305"},
        {"dance", "klsim error unknown command"},
        {"", ""},
    };
    // rfind with position 0 only looks for the answer at the very start, so the result is 0
    // exactly when the answer begins with the expected text. The empty case matches too, because
    // "" begins "".
    for (const Case& c : cases)
        EXPECT_EQ(simulatedHidCommand(c.line).rfind(c.answer, 0), 0u) << c.line;
    // The unplug and then the plug leave the first interface plugged in. The version command
    // changed the identity of the running model itself.
    EXPECT_TRUE(sim->plugged());
    EXPECT_EQ(sim->model().identity().softwareVersion, 0x0305);
    EXPECT_EQ(quits, 0);
    // quit answers with nothing and calls onQuit once, here on the calling thread.
    EXPECT_EQ(simulatedHidCommand("quit"), "");
    EXPECT_EQ(quits, 1);

    // Once stopped, there is no simulation left, and commands answer with empty strings.
    stopSimulatedHid();
    EXPECT_EQ(simulatedHid(), nullptr);
    EXPECT_EQ(simulatedHidCommand("report"), "");
}

// Standard input and output replaced by pipes for the test's length.
struct StdPipes {
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    // The original handles are taken in the member initialisers, before the constructor replaces
    // them, so the destructor can put them back.
    HANDLE savedIn = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);

    StdPipes()
    {
        CreatePipe(&inRead, &inWrite, nullptr, 0);
        // The output pipe gets a 64 KiB buffer, so the simulation's lines can be written while the
        // test reads nothing until lines().
        CreatePipe(&outRead, &outWrite, nullptr, 1 << 16);
        SetStdHandle(STD_INPUT_HANDLE, inRead);
        SetStdHandle(STD_OUTPUT_HANDLE, outWrite);
    }
    // The standard handles are restored first. Ends that have already been closed were set to
    // null, so they are skipped rather than closed twice.
    ~StdPipes()
    {
        SetStdHandle(STD_INPUT_HANDLE, savedIn);
        SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
        for (HANDLE h : {inRead, inWrite, outRead, outWrite})
            if (h != nullptr)
                CloseHandle(h);
    }

    void send(const std::string& text)
    {
        DWORD written = 0;
        WriteFile(inWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    // Everything written so far, once the writing end is closed.
    std::vector<std::string> lines()
    {
        // The writing end is closed first, so ReadFile fails once the pipe is drained and the loop
        // ends. This only works after stopSimulatedHid, when nothing writes any more.
        CloseHandle(outWrite);
        outWrite = nullptr;
        std::string text;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0)
            text.append(buffer, n);
        std::vector<std::string> out;
        // Only text up to each '\n' becomes a line, without the '\n'. Any tail after the last '\n'
        // is dropped.
        for (std::size_t start = 0, eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1)
            out.push_back(text.substr(start, eol - start));
        return out;
    }
};

TEST(SimControl, CommandsComeOnStandardInputAndAnswersGoOut)
{
    StdPipes pipes;
    HANDLE quitted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SimulatedHidOptions options;
    options.onQuit = [quitted] { SetEvent(quitted); };
    std::string error;
    ASSERT_TRUE(parseSimulatedHidOptions("--version 0x0102", options, error)) << error;
    ASSERT_TRUE(startSimulatedHid(options, error)) << error;

    pipes.send("unplug\r\nreport\nquit\n");
    EXPECT_EQ(WaitForSingleObject(quitted, 30000), WAIT_OBJECT_0);
    // The stop prints one more report. That gives four lines: ready, the unplug answer, the report
    // command's answer and the final report.
    stopSimulatedHid();
    CloseHandle(quitted);

    const std::vector<std::string> lines = pipes.lines();
    ASSERT_EQ(lines.size(), 4u);
    // Options parsed from --version alone leave interfaces with one entry of default pair and
    // instance, so the ready line carries the default path.
    EXPECT_EQ(lines[0], "klsim ready \\\\?\\hid#vid_ff00&pid_0101#sim#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(lines[1], "klsim ok unplug");
    EXPECT_EQ(lines[2].rfind("klsim report plugged=0 ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" version=0x0102 "), std::string::npos) << lines[2];
    // The final report still shows plugged=0, because nothing plugged the interface back in.
    EXPECT_EQ(lines[3].rfind("klsim report plugged=0 ", 0), 0u) << lines[3];
}

TEST(SimControl, TheEndOfInputQuitsAndAStopCallsOffAReaderThatWaits)
{
    // The test runs twice. In the first round, input ends before the stop. In the second, the
    // reader is still blocked waiting for input when the stop comes.
    for (bool closeInput : {true, false}) {
        StdPipes pipes;
        HANDLE quitted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SimulatedHidOptions options;
        options.onQuit = [quitted] { SetEvent(quitted); };
        std::string error;
        ASSERT_TRUE(startSimulatedHid(options, error)) << error;
        // Closing the only writing end makes the reader see the end of input, which must call
        // onQuit.
        if (closeInput) {
            CloseHandle(pipes.inWrite);
            pipes.inWrite = nullptr;
            EXPECT_EQ(WaitForSingleObject(quitted, 30000), WAIT_OBJECT_0);
        }
        stopSimulatedHid();
        // A reader ended by the stop, rather than by quit or by the end of input, must not call
        // onQuit.
        if (!closeInput) {
            EXPECT_EQ(WaitForSingleObject(quitted, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        }
        CloseHandle(quitted);
        // Nothing was unplugged, so the last line, the report from the stop, says plugged=1.
        EXPECT_EQ(pipes.lines().back().rfind("klsim report plugged=1 ", 0), 0u);
    }
}

} // namespace
