// asiopanel: opens the control panel of the maker's ASIO driver, or brings an
// open one to the front.

#include "DriverList.h"
#include "Launcher.h"

#include <cstring>

namespace {

constexpr int slotCount = 20;

DriverStatus driverStatus;

void showMessage(const char* text)
{
    MessageBoxA(nullptr, text, messageCaption, MB_OK);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char names[slotCount][32] = {};
    // Lives for the whole run and is never destroyed: what it holds is given
    // back only where the steps below release it.
    DriverList& drivers = *new DriverList;
    drivers.fillNames(names, slotCount);

    // The scan stops at the first empty name; of equal names the last wins.
    int chosen = -1;
    for (int i = 0; i < slotCount && names[i][0] != '\0'; ++i) {
        if (std::strcmp(names[i], makerDriverName) == 0)
            chosen = i;
    }
    if (chosen < 0) {
        showMessage(messageNotFound);
        return 0;
    }

    if (bringPanelToFront())
        return 0;

    // Slot i holds entry i's name. By name the first of equal names would be
    // loaded, not the chosen one.
    if (!drivers.loadByIndex(chosen)) {
        showMessage(messageNotOpened);
        return 0;
    }
    if (initDriver(driverStatus) == resultNoDriver || std::strcmp(names[chosen], driverStatus.name) != 0) {
        showMessage(messageNotOpened);
        drivers.unloadCurrent();
        return 0;
    }
    if (openControlPanel() != 0) {
        drivers.unloadCurrent();
        return 0;
    }

    // The panel is served by the driver's own thread; stay until it is gone.
    while (FindWindowExA(nullptr, nullptr, nullptr, panelTitle) != nullptr)
        Sleep(panelSearchInterval);
    drivers.unloadCurrent();
    return 0;
}
