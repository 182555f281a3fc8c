#include "Launcher.h"

#include "ForegroundApi.h"

bool bringPanelToFront()
{
    const ForegroundApi& api = foregroundApi();
    HWND panel = api.FindWindowExA(nullptr, nullptr, nullptr, panelTitle);
    if (panel == nullptr)
        return false;

    // Sharing the foreground thread's input lets this process, which owns no
    // window, hand the foreground to the panel.
    DWORD foregroundThread = api.GetWindowThreadProcessId(api.GetForegroundWindow(), nullptr);
    DWORD ownThread = api.GetCurrentThreadId();
    api.AttachThreadInput(ownThread, foregroundThread, TRUE);

    // The lock time-out is lifted only for this moment; neither change goes to
    // the user profile. A value that cannot be read is put back as Windows'
    // own default rather than left at 0.
    DWORD savedTimeout = 0;
    if (!api.SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &savedTimeout, 0))
        savedTimeout = defaultForegroundLockTimeout;
    api.SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    api.SetForegroundWindow(panel);
    api.SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                              reinterpret_cast<void*>(static_cast<ULONG_PTR>(savedTimeout)), 0);

    api.AttachThreadInput(ownThread, foregroundThread, FALSE);
    return true;
}
