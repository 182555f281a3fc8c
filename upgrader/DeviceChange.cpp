// Following the device being plugged in and pulled out while the program runs.
#include "MainComponent.h"

#include "HIDTransmission.h"
#include "ScreenTexts.h"

void MainComponent::deviceChangeCallback(int event, const klhid::HIDDeviceIdentifier* identifier, void* context)
{
    auto* component = static_cast<MainComponent*>(context);
    if (component != nullptr && identifier != nullptr)
        component->deviceChanged(event, *identifier);
}

void MainComponent::deviceChanged(int event, const klhid::HIDDeviceIdentifier& identifier)
{
    if (event == klhid::deviceRemoved) {
        if (device == nullptr || !device->matches(identifier))
            return;
        deviceStatusText = screenText::notConnected;
        // Stops both workers before the device goes.
        setState(stateNoDevice);
        holdDevice(nullptr);
        return;
    }

    if (event != klhid::deviceArrived)
        return;

    if (device != nullptr) {
        // A held device that still answers stays; one that does not is let go
        // without touching the screen or the workers.
        ASIOCaps ignored;
        if (pollDevice(ignored) == klhid::resultOk)
            return;
        holdDevice(nullptr);
    }

    klhid::HIDDevice* arrived = nullptr;
    if (deviceSource.openDevice(identifier, &arrived) != 0 || arrived == nullptr) {
        setState(stateNoDevice);
        return;
    }
    if (!isSupportedDevice(arrived)) {
        arrived->release();
        return;
    }
    holdDevice(arrived);
    pollIdentity();
}
