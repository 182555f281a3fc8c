// The device status texts that more than one part of the screen logic sets.
#pragma once

namespace screenText {

constexpr const char* notConnected = "KL-RV2900 is not connected.";
constexpr const char* notReady = "KL-RV2900 is not ready for version up.";

} // namespace screenText
