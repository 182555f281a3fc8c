// The simulated KL-RV2900 inside a Windows program built for tests: call
// startSimulatedHid before the program first looks for devices, and
// stopSimulatedHid when it ends.
//
// Lines on standard output, each starting with "klsim ":
//   klsim ready PATH          once the first interface is in place (PATH in UTF-8)
//   klsim ok LINE | klsim error TEXT | klsim report ...   the answer to each command
//   klsim report ...          once more from stopSimulatedHid
// Commands on standard input, one a line, acting on the first interface:
//   plug, unplug, fault KIND FAULT [COUNT [DELAY_MS]], clear, pace N, pull [N],
//   mode N, version V, report, quit
// as for the Linux klsim program (see its --help). quit and the end of input
// call onQuit; the program ends itself.
// report: "klsim report plugged=0|1 reports=N select=N start=N intermediate=N
// end=N execute=N eot=N poll=N settings=N unknown=N replies=N
// failed_writes=N bytes=N complete=0|1 digest=HEX16 version=0xHHHH mode=N
// plug_pulled=0|1"; digest: FNV-1a 64 of the image received last.
#pragma once

#include "klsim/SimulatedHid.h"

#include <functional>
#include <string>
#include <vector>

namespace klsim {
namespace win32 {

struct SimulatedHidOptions {
    // Empty: one interface, 0xFF00/0x0101, with the default identity.
    std::vector<InterfaceOptions> interfaces;
    // Read commands from standard input on a thread of its own.
    bool readCommands = true;
    // Called on that thread on quit or at the end of input.
    std::function<void()> onQuit;
};

// Options as words, the device's own of klsim/Options.h (no fake tree):
//   --vid V --pid P --unit N --version V --mode N --pace-us N --pull-at N --unplugged
// for one interface, the others as in SimulatedHidOptions. False with the
// parser's message on a word it does not know or a bad value.
bool parseSimulatedHidOptions(const std::string& words, SimulatedHidOptions& options,
                              std::string& error);

// Puts the simulated interfaces in place and, when asked, starts reading
// commands. False with a message when one is running already.
bool startSimulatedHid(const SimulatedHidOptions& options, std::string& error);

// The running simulation, or null.
SimulatedHid* simulatedHid();

// Runs one command as if it came on standard input and returns its answer
// line ("klsim ok ...", "klsim error ...", "klsim report ..."); empty for a
// blank line, for quit (which then calls onQuit) and when nothing runs.
std::string simulatedHidCommand(const std::string& line);

// Prints the last report, stops reading commands and takes the interfaces
// away. Devices still open fail from then on. Call it on the thread that owns
// the device layer's notification window, or while that thread retrieves messages.
void stopSimulatedHid();

} // namespace win32
} // namespace klsim
