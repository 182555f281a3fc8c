// Component IDs of the main component's widgets. Their names are shared
// ("new label", "new button"), so whatever looks at the screen from outside
// (the screen trace, the tests) tells the widgets apart by these.
#pragma once

namespace WidgetIds {

constexpr const char* loadButton = "loadButton";
constexpr const char* executeButton = "executeButton";
constexpr const char* nowLoadingLabel = "nowLoadingLabel";
constexpr const char* progressBar = "progressBar";
constexpr const char* connectionIcon = "connectionIcon";
constexpr const char* captionsLabel = "captionsLabel";
constexpr const char* deviceStatusLabel = "deviceStatusLabel";
constexpr const char* valuesLabel = "valuesLabel";
constexpr const char* updaterVersionLabel = "updaterVersionLabel";
constexpr const char* marquee = "marquee";

} // namespace WidgetIds
