#pragma once
// The Windows calls that bring the open panel to the front, reached through one
// replaceable table: Wine enforces no foreground lock, so tests stand in for
// these calls to see them made.

#include <windows.h>

struct ForegroundApi {
    decltype(&::FindWindowExA) FindWindowExA;
    decltype(&::GetForegroundWindow) GetForegroundWindow;
    decltype(&::GetWindowThreadProcessId) GetWindowThreadProcessId;
    decltype(&::GetCurrentThreadId) GetCurrentThreadId;
    decltype(&::AttachThreadInput) AttachThreadInput;
    decltype(&::SystemParametersInfoA) SystemParametersInfoA;
    decltype(&::SetForegroundWindow) SetForegroundWindow;
};

// The operating system's own functions.
const ForegroundApi& realForegroundApi();

// The table bringPanelToFront calls through; it starts as realForegroundApi().
// Tests replace entries and put the table back when they are done.
ForegroundApi& foregroundApi();
