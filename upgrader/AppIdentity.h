// What names the program and sizes its window.
#pragma once

#include "AppNameVersion.h"

namespace appIdentity {

// Also names JUCE's single-instance lock.
constexpr const char* name = KL_UPGRADER_NAME;
constexpr const char* version = KL_UPGRADER_VERSION;

// The client area of the window, which the main component fills.
constexpr int width = 450;
constexpr int height = 370;

} // namespace appIdentity
