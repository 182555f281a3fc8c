#pragma once
// The ASIO driver's COM interface, as far as the launcher uses it.
//
// The slot order is what matters: a driver is reached only through its vtable.
// IUnknown's three methods come first (stdcall); the driver's own operations
// follow as plain virtual member functions, which on i686 is the compiler's
// member calling convention (thiscall), as the drivers themselves are built.

#include <windows.h>
#include <unknwn.h>

struct IASIO : public IUnknown {
    // Slot 4: nonzero when the driver is ready. The launcher passes no window.
    virtual long init(void* systemHandle) = 0;
    // Slot 5: writes a NUL-terminated name of at most 32 bytes.
    virtual void getDriverName(char* name) = 0;
    // Slot 6.
    virtual long getDriverVersion() = 0;
    // Slot 7: writes a NUL-terminated text of at most 124 bytes.
    virtual void getErrorMessage(char* text) = 0;
    // Slots 8 to 21: operations the launcher never calls. Their real
    // signatures do not matter here, only that they take up their slots.
    virtual void unused08() = 0;
    virtual void unused09() = 0;
    virtual void unused10() = 0;
    virtual void unused11() = 0;
    virtual void unused12() = 0;
    virtual void unused13() = 0;
    virtual void unused14() = 0;
    virtual void unused15() = 0;
    virtual void unused16() = 0;
    virtual void unused17() = 0;
    virtual void unused18() = 0;
    virtual void unused19() = 0;
    virtual void unused20() = 0;
    virtual void unused21() = 0;
    // Slot 22: 0 when the driver has opened its control panel window.
    virtual long controlPanel() = 0;
};
