#include "Launcher.h"

#include <windows.h>

bool bringPanelToFront()
{
    HWND panel = FindWindowExA(nullptr, nullptr, nullptr, panelTitle);
    if (panel == nullptr)
        return false;

    // Sharing the foreground thread's input lets this process, which owns no
    // window, hand the foreground to the panel.
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD ownThread = GetCurrentThreadId();
    AttachThreadInput(ownThread, foregroundThread, TRUE);

    // The lock time-out is lifted only for this moment and only when its value
    // can be put back afterwards; neither change goes to the user profile.
    DWORD savedTimeout = 0;
    bool haveTimeout = SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &savedTimeout, 0) != FALSE;
    if (haveTimeout)
        SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(panel);
    if (haveTimeout)
        SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                              reinterpret_cast<void*>(static_cast<ULONG_PTR>(savedTimeout)), 0);

    AttachThreadInput(ownThread, foregroundThread, FALSE);
    return true;
}
