// The program's name and version, once, as macros: the C++ code takes them
// through AppIdentity.h, and upgrader.rc, which windres runs through the C
// preprocessor, puts them into the version resource.
#pragma once

#define KL_UPGRADER_NAME "KL-RV2900 Upgrade program"
#define KL_UPGRADER_VERSION "Ver.1.00"
