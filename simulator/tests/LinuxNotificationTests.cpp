// Plugging and unplugging the simulated device reach the library's Linux
// device-change callback as arrival and removal of the node's path.
#include "klsim/PtyDevice.h"

#include "DeviceNotification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

namespace {

using Event = std::pair<int, std::wstring>;

void record(int event, const klhid::HIDDeviceIdentifier* identifier, void* context)
{
    static_cast<std::vector<Event>*>(context)->emplace_back(event, identifier->getPath());
}

// Serves the notification descriptor as an event loop would, for a while.
void serveFor(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{klhid::deviceNotificationFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            klhid::dispatchDeviceNotifications();
    }
}

TEST(LinuxNotification, PlugAndUnplugOfTheSimulatedDevice)
{
    char pattern[] = "/tmp/klsim-notify-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string root = pattern;

    klsim::PtyOptions options;
    options.root = root;
    options.index = 4;
    klsim::PtyDevice device(std::make_shared<klsim::DeviceModel>(), options);
    std::string error;
    ASSERT_TRUE(device.start(error, false)) << error;

    // The watch takes its directory from the environment on the first start.
    ::setenv("KLHID_DEV_ROOT", device.devRoot().c_str(), 1);
    std::vector<Event> events;
    klhid::startDeviceNotification(record, &events);
    ASSERT_GE(klhid::deviceNotificationFd(), 0);
    const std::string nodePath = device.nodePath();
    const std::wstring node(nodePath.begin(), nodePath.end());

    ASSERT_TRUE(device.plug(error)) << error;
    EXPECT_TRUE(events.empty()) << "nothing may arrive outside the owner's dispatch";
    serveFor(std::chrono::milliseconds(300));
    ASSERT_FALSE(events.empty());
    for (const Event& e : events)
        EXPECT_EQ(Event(klhid::deviceArrived, node), e);

    events.clear();
    device.unplug();
    serveFor(std::chrono::milliseconds(300));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Event(klhid::deviceRemoved, node), events.front());

    klhid::startDeviceNotification(nullptr, nullptr);
    device.stop();
    ::unsetenv("KLHID_DEV_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace
