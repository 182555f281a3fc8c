// The parts of a device that need no operating system: path matching and the
// identifier's path.
#include "HIDDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HIDDevice, MatchesFoldsOnlyTheLettersAToZ)
{
    struct Case {
        const wchar_t* devicePath;
        const wchar_t* notifiedPath;
        bool expected;
    };
    const Case cases[] = {
        {L"\\\\?\\HID#VID_FF00&PID_0101#7&1a2b", L"\\\\?\\hid#vid_ff00&pid_0101#7&1A2B", true},
        {L"/dev/hidraw3", L"/DEV/HIDRAW3", true},
        {L"/dev/hidraw3", L"/dev/hidraw3", true},
        {L"/dev/hidraw3", L"/dev/hidraw30", false},
        {L"/dev/hidraw30", L"/dev/hidraw3", false},
        {L"", L"", true},
        {L"a\u00C9", L"a\u00E9", false},   // E with acute, the two cases
        {L"\u00DF", L"\u1E9E", false},     // sharp s, the two cases
        {L"\u00C9", L"\u00C9", true},
        {L"@[", L"`{", false},   // neighbours of A and Z that also differ by 0x20
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        klhid::HIDDevice device;
        device.impl->setDevicePath(c.devicePath);
        klhid::HIDDeviceIdentifier identifier;
        ASSERT_EQ(identifier.setPath(c.notifiedPath), 0);
        EXPECT_EQ(device.matches(identifier), c.expected);
    }
}

TEST(HIDDevice, WithoutPathsNothingMatches)
{
    klhid::HIDDevice device;
    klhid::HIDDeviceIdentifier identifier;
    EXPECT_FALSE(device.matches(identifier));
    ASSERT_EQ(identifier.setPath(L"x"), 0);
    EXPECT_FALSE(device.matches(identifier));
    device.impl->setDevicePath(L"x");
    EXPECT_TRUE(device.matches(identifier));
    klhid::HIDDeviceIdentifier empty;
    EXPECT_FALSE(device.matches(empty));
}

TEST(HIDDeviceIdentifier, SetPathReplacesThePath)
{
    klhid::HIDDeviceIdentifier identifier;
    EXPECT_EQ(identifier.getPath(), nullptr);

    std::wstring first = L"/dev/hidraw1";
    ASSERT_EQ(identifier.setPath(first.c_str()), 0);
    first[0] = L'X';   // the identifier holds its own copy
    EXPECT_STREQ(identifier.getPath(), L"/dev/hidraw1");

    ASSERT_EQ(identifier.setPath(L"/dev/hidraw22"), 0);
    EXPECT_STREQ(identifier.getPath(), L"/dev/hidraw22");
}

} // namespace
