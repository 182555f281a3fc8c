// The simulator's command lines, shared by the programs that read them: one
// command a line, each answered with one line (without the "klsim " prefix
// the programs put in front).
#pragma once

#include "klsim/DeviceModel.h"

#include <string>

namespace klsim {

// The device's presence, as the commands change it.
class PlugControl {
public:
    virtual ~PlugControl() = default;
    // False with a message when the device cannot be plugged in.
    virtual bool plug(std::string& error) = 0;
    virtual void unplug() = 0;
    virtual bool plugged() const = 0;
};

// Decimal, or hexadecimal with 0x; no sign; at most max.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& value);

// "report plugged=0|1 " followed by the model's statistics line.
std::string reportLine(const DeviceModel& model, bool plugged);

// Runs one command. Returns false on "quit" (answer empty); otherwise answer
// is "ok LINE", "error TEXT" or the report, and empty for a blank line.
//   plug, unplug, fault KIND FAULT [COUNT [DELAY_MS]], clear, pace N,
//   pull [N], mode N, version V, report, quit
bool runCommand(const std::string& line, DeviceModel& model, PlugControl& device,
                std::string& answer);

} // namespace klsim
