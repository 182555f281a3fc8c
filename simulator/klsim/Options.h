// The simulated device's start-up options, read the same way by the klsim
// program (its command line) and by a Windows test build (KL_SIM_OPTIONS).
// Numbers as parseNumber takes them.
//   --vid V --pid P --unit N --version V --mode N --pace-us N --pull-at N --unplugged
// and, where the device lives behind a fake tree (klsim): --root DIR --index N --help.
#pragma once

#include "klsim/DeviceModel.h"

#include <memory>
#include <string>
#include <vector>

namespace klsim {

struct StartOptions {
    int vendorId = 0xFF00;
    int productId = 0x0101;
    Identity identity;
    unsigned long long paceUs = 0;   // 0: no pace
    unsigned long long pullAt = 0;   // 0: no pull planned
    bool plugged = true;
    // The fake tree's root and the N of hidrawN.
    std::string root;
    int index = 0;
};

// Which options a program takes.
enum class OptionSet { device, deviceAndTree };

enum class OptionsResult {
    ok,
    help,       // --help came before any mistake; the rest is not read
    misuse,     // an option it does not know, or one without its value
    badValue,   // a value that is not a number or is out of range
};

// Anything but ok and help comes with error: "unknown option X",
// "X needs a value" or "bad value for X: V".
OptionsResult parseStartOptions(const std::vector<std::string>& words, OptionSet set,
                                StartOptions& options, std::string& error);

// A model with the options' identity, pace and pulled plug.
std::shared_ptr<DeviceModel> makeModel(const StartOptions& options);

} // namespace klsim
