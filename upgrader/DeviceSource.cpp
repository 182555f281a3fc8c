/*
 * Supplies the program's device source: SystemDeviceSource forwards each call to the klhid library
 * and, on Linux and BSD, hooks the library's notification descriptor into JUCE's event loop so
 * that device events are dispatched there.
 */
#include "DeviceSource.h"

#include <juce_events/juce_events.h>

namespace {

class SystemDeviceSource : public DeviceSource {
public:
    int enumerateDevices(const int* vendorIds, const int* productIds, int count,
                         std::vector<klhid::HIDDevice*>& devices) override
    {
        return klhid::enumerateDevices(vendorIds, productIds, count, devices);
    }

    int openDevice(const klhid::HIDDeviceIdentifier& identifier, klhid::HIDDevice** device) override
    {
        return klhid::openDevice(identifier, device);
    }

    void startNotification(klhid::DeviceChangeCallback callback, void* context) override
    {
        klhid::startDeviceNotification(callback, context);
#if JUCE_LINUX || JUCE_BSD
        // The library's descriptor is served by the message loop, message
        // boxes' loops included, so callbacks arrive on the message thread.
        if (callback != nullptr && watchedFd < 0) {
            const int fd = klhid::deviceNotificationFd();
            if (fd >= 0) {
                juce::LinuxEventLoop::registerFdCallback(fd, [](int) { klhid::dispatchDeviceNotifications(); });
                watchedFd = fd;
            }
        } else if (callback == nullptr && watchedFd >= 0) {
            juce::LinuxEventLoop::unregisterFdCallback(watchedFd);
            watchedFd = -1;
        }
#endif
    }

private:
    // -1 while no descriptor is registered; it keeps a second start with a callback from
    // registering again, and lets a null callback unregister only what was registered.
    int watchedFd = -1;
};

} // namespace

DeviceSource& DeviceSource::system()
{
    // Made on the first call and shared by every caller for the rest of the program.
    static SystemDeviceSource source;
    return source;
}
