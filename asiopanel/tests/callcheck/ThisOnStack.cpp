// The launcher's two driver calls as in DriverList.cpp, but with the driver's
// operations in a convention that passes `this` on the stack (THIS_ON_STACK:
// __stdcall or __cdecl). The i686 build must refuse these objects; otherwise
// its call-site check would pass whatever the convention.

#include <windows.h>
#include <unknwn.h>

struct StackDriver : public IUnknown {
    virtual long THIS_ON_STACK init(void* systemHandle) = 0;
    virtual void THIS_ON_STACK getDriverName(char* name) = 0;
    virtual long THIS_ON_STACK getDriverVersion() = 0;
    virtual void THIS_ON_STACK getErrorMessage(char* text) = 0;
    virtual void THIS_ON_STACK unused08() = 0;
    virtual void THIS_ON_STACK unused09() = 0;
    virtual void THIS_ON_STACK unused10() = 0;
    virtual void THIS_ON_STACK unused11() = 0;
    virtual void THIS_ON_STACK unused12() = 0;
    virtual void THIS_ON_STACK unused13() = 0;
    virtual void THIS_ON_STACK unused14() = 0;
    virtual void THIS_ON_STACK unused15() = 0;
    virtual void THIS_ON_STACK unused16() = 0;
    virtual void THIS_ON_STACK unused17() = 0;
    virtual void THIS_ON_STACK unused18() = 0;
    virtual void THIS_ON_STACK unused19() = 0;
    virtual void THIS_ON_STACK unused20() = 0;
    virtual void THIS_ON_STACK unused21() = 0;
    virtual long THIS_ON_STACK controlPanel() = 0;
};

StackDriver* loadedDriver = nullptr;

int initDriver(char* errorText)
{
    if (loadedDriver == nullptr)
        return -1000;
    if (loadedDriver->init(nullptr) == 0) {
        loadedDriver->getErrorMessage(errorText);
        loadedDriver = nullptr;
        return -1000;
    }
    return 0;
}

int openControlPanel()
{
    if (loadedDriver == nullptr)
        return -1000;
    return static_cast<int>(loadedDriver->controlPanel());
}
