// Puts the device layer's table of Windows calls back as it was when the test ends.
#pragma once

#include "win32/Win32Api.h"

namespace klhid {
namespace test {

class ScopedApi {
public:
    ScopedApi() : saved(win32Api()) {}
    ~ScopedApi() { win32Api() = saved; }
    Win32Api& api() { return win32Api(); }

    ScopedApi(const ScopedApi&) = delete;
    ScopedApi& operator=(const ScopedApi&) = delete;

private:
    Win32Api saved;
};

} // namespace test
} // namespace klhid
