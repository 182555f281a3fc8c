// The real Windows calls, against the HID devices that Wine itself offers: a
// virtual mouse (845E:0001, input reports of 2 bytes with the ID) and keyboard.
#include "HIDDevice.h"
#include "win32/Win32Api.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <string>

namespace klhid {
namespace {

TEST(WineHid, EnumerationFindsAndOpensTheVirtualMouse)
{
    std::vector<std::wstring> paths;
    platform::forEachInterface([&](const wchar_t* path) {
        EXPECT_NE(path, nullptr);
        if (path != nullptr)
            paths.push_back(path);
    });
    EXPECT_GE(paths.size(), 2u);

    const int vendors[] = {0x845E};
    const int products[] = {0x0001};
    std::vector<HIDDevice*> devices;
    ASSERT_EQ(enumerateDevices(vendors, products, 1, devices), 0);
    ASSERT_EQ(devices.size(), 1u);
    HIDDevice* mouse = devices[0];
    EXPECT_EQ(mouse->vendorId, 0x845E);
    EXPECT_EQ(mouse->productId, 0x0001);
    EXPECT_EQ(mouse->impl->inputReportLength, 2);
    ASSERT_NE(mouse->impl->devicePath, nullptr);
    HIDDeviceIdentifier identifier;
    ASSERT_EQ(identifier.setPath(mouse->impl->devicePath), 0);
    EXPECT_TRUE(mouse->matches(identifier));
    mouse->release();

    // Released: open it again by its path, shared.
    HIDDevice* opened = nullptr;
    ASSERT_EQ(openDevice(identifier, &opened), 0);
    EXPECT_EQ(opened->vendorId, 0x845E);
    EXPECT_EQ(opened->impl->inputReportLength, 2);
    // No mouse moves here: the read times out and is withdrawn.
    unsigned char report[32] = {};
    EXPECT_EQ(opened->read(report, 32, 50), 996);
    // The system's own flush of the input queue. Wine's HID class driver answers
    // ERROR_NOT_SUPPORTED, which is why a failed flush fails no transaction.
    const int flushed = opened->flushInput();
    EXPECT_TRUE(flushed == 0 || flushed == ERROR_NOT_SUPPORTED) << flushed;
    opened->release();
}

} // namespace
} // namespace klhid
