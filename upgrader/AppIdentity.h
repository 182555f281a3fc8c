// What names the program and sizes its window.
#pragma once

namespace appIdentity {

// Also names JUCE's single-instance lock.
constexpr const char* name = "KL-RV2900 Upgrade program";
constexpr const char* version = "Ver.1.00";

// The client area of the window, which the main component fills.
constexpr int width = 450;
constexpr int height = 370;

} // namespace appIdentity
