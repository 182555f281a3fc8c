#pragma once
// The ASIO driver's COM interface, as far as the launcher uses it.
//
// The slot order is what matters: a driver is reached only through its vtable.
// IUnknown's three methods come first (stdcall); the driver's own operations
// follow in the convention the drivers are built with: thiscall on i686 (this
// in ECX, the callee pops the arguments). It is spelled out rather than left
// to the compiler's default; the i686 build checks the call sites. x86_64 has
// one convention only.
//
// The call-site check sees only where the object goes, and __fastcall puts it
// in ECX too (but passes init's argument in EDX and leaves the stack 4 bytes
// off after the call): the asserts at the end pin thiscall itself, wherever
// the header is compiled.

#include <windows.h>
#include <unknwn.h>

#include <type_traits>

#if defined(__i386__)
#define ASIOCALL __thiscall
#else
#define ASIOCALL
#endif

struct IASIO : public IUnknown {
    // Slot 4: nonzero when the driver is ready. The launcher passes no window.
    virtual long ASIOCALL init(void* systemHandle) = 0;
    // Slot 5: writes a NUL-terminated name of at most 32 bytes.
    virtual void ASIOCALL getDriverName(char* name) = 0;
    // Slot 6.
    virtual long ASIOCALL getDriverVersion() = 0;
    // Slot 7: writes a NUL-terminated text of at most 124 bytes.
    virtual void ASIOCALL getErrorMessage(char* text) = 0;
    // Slots 8 to 21: operations the launcher never calls. Their real
    // signatures do not matter here, only that they take up their slots.
    virtual void ASIOCALL unused08() = 0;
    virtual void ASIOCALL unused09() = 0;
    virtual void ASIOCALL unused10() = 0;
    virtual void ASIOCALL unused11() = 0;
    virtual void ASIOCALL unused12() = 0;
    virtual void ASIOCALL unused13() = 0;
    virtual void ASIOCALL unused14() = 0;
    virtual void ASIOCALL unused15() = 0;
    virtual void ASIOCALL unused16() = 0;
    virtual void ASIOCALL unused17() = 0;
    virtual void ASIOCALL unused18() = 0;
    virtual void ASIOCALL unused19() = 0;
    virtual void ASIOCALL unused20() = 0;
    virtual void ASIOCALL unused21() = 0;
    // Slot 22: 0 when the driver has opened its control panel window.
    virtual long ASIOCALL controlPanel() = 0;
};

#if defined(__i386__)
static_assert(std::is_same<decltype(&IASIO::init), long (__thiscall IASIO::*)(void*)>::value,
              "IASIO::init must be thiscall");
static_assert(std::is_same<decltype(&IASIO::getDriverName), void (__thiscall IASIO::*)(char*)>::value,
              "IASIO::getDriverName must be thiscall");
static_assert(std::is_same<decltype(&IASIO::getDriverVersion), long (__thiscall IASIO::*)()>::value,
              "IASIO::getDriverVersion must be thiscall");
static_assert(std::is_same<decltype(&IASIO::getErrorMessage), void (__thiscall IASIO::*)(char*)>::value,
              "IASIO::getErrorMessage must be thiscall");
static_assert(std::is_same<decltype(&IASIO::controlPanel), long (__thiscall IASIO::*)()>::value,
              "IASIO::controlPanel must be thiscall");
#endif
