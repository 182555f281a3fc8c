// The simulated device's start-up options, as klsim and the Windows test
// builds read them.
#include "klsim/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace klsim;

namespace {

TEST(StartOptions, EachOptionReachesItsField)
{
    StartOptions o;
    std::string error;
    // 20482 is decimal for 0x5002, so values are read in decimal as well as with 0x. Every other
    // value sits at the top of its range, and --unplugged takes no value.
    ASSERT_EQ(parseStartOptions({"--root", "/tmp/t", "--index", "9999", "--vid", "0x2B2B", "--pid", "20482",
                     "--unit", "15", "--version", "0xFFFF", "--mode", "0xFF", "--pace-us", "10000000",
                     "--pull-at", "18446744073709551615", "--unplugged"},
                    OptionSet::deviceAndTree, o, error),
              OptionsResult::ok)
        << error;
    EXPECT_EQ(o.root, "/tmp/t");
    EXPECT_EQ(o.index, 9999);
    EXPECT_EQ(o.vendorId, 0x2B2B);
    EXPECT_EQ(o.productId, 0x5002);
    EXPECT_EQ(o.identity.unit, 15);
    EXPECT_EQ(o.identity.softwareVersion, 0xFFFF);
    EXPECT_EQ(o.identity.mode, 0xFF);
    EXPECT_EQ(o.paceUs, 10000000u);
    // 18446744073709551615 is 2^64-1, the largest pull-at accepted.
    EXPECT_EQ(o.pullAt, ~0ULL);
    EXPECT_FALSE(o.plugged);

    // Nothing given: the test pair, the model's identity, no pace, no pull, plugged.
    StartOptions d;
    // With no words the device set succeeds and fills in the defaults.
    ASSERT_EQ(parseStartOptions({}, OptionSet::device, d, error), OptionsResult::ok);
    EXPECT_EQ(d.vendorId, 0xFF00);
    EXPECT_EQ(d.productId, 0x0101);
    EXPECT_EQ(d.identity.softwareVersion, Identity().softwareVersion);
    EXPECT_EQ(d.paceUs, 0u);
    // pullAt 0 stands for no pull, which is why --pull-at 0 is refused as a given value.
    EXPECT_EQ(d.pullAt, 0u);
    EXPECT_TRUE(d.plugged);
}

// Each case checks both the result and the exact error text. The bad values sit one past the top
// of a range, below zero, or do not parse at all.
TEST(StartOptions, MistakesAreNamed)
{
    struct Case {
        std::vector<std::string> words;
        OptionSet set;
        OptionsResult result;
        const char* error;
    } cases[] = {
        {{"--vid"}, OptionSet::device, OptionsResult::misuse, "--vid needs a value"},
        {{"--colour", "red"}, OptionSet::device, OptionsResult::misuse, "unknown option --colour"},
        // The fake tree's options are klsim's alone.
        {{"--root", "/tmp/t"}, OptionSet::device, OptionsResult::misuse, "unknown option --root"},
        {{"--index", "1"}, OptionSet::device, OptionsResult::misuse, "unknown option --index"},
        {{"--help"}, OptionSet::device, OptionsResult::misuse, "--help needs a value"},
        {{"--vid", "0x10000"}, OptionSet::device, OptionsResult::badValue, "bad value for --vid: 0x10000"},
        {{"--pid", "-1"}, OptionSet::device, OptionsResult::badValue, "bad value for --pid: -1"},
        {{"--unit", "16"}, OptionSet::device, OptionsResult::badValue, "bad value for --unit: 16"},
        {{"--version", "1x"}, OptionSet::device, OptionsResult::badValue, "bad value for --version: 1x"},
        {{"--mode", "256"}, OptionSet::device, OptionsResult::badValue, "bad value for --mode: 256"},
        {{"--pace-us", "10000001"}, OptionSet::device, OptionsResult::badValue,
         "bad value for --pace-us: 10000001"},
        {{"--pull-at", "0"}, OptionSet::device, OptionsResult::badValue, "bad value for --pull-at: 0"},
        {{"--pull-at", "18446744073709551616"}, OptionSet::device, OptionsResult::badValue,
         "bad value for --pull-at: 18446744073709551616"},
        {{"--index", "10000"}, OptionSet::deviceAndTree, OptionsResult::badValue,
         "bad value for --index: 10000"},
        // The first mistake is the one named; --help counts only before it.
        {{"--unit", "16", "--help"}, OptionSet::deviceAndTree, OptionsResult::badValue,
         "bad value for --unit: 16"},
        {{"--help", "--unit", "16"}, OptionSet::deviceAndTree, OptionsResult::help, ""},
    };
    for (const Case& c : cases) {
        StartOptions o;
        std::string error;
        // words[0] names the failing case in the test output.
        EXPECT_EQ(parseStartOptions(c.words, c.set, o, error), c.result) << c.words[0];
        EXPECT_EQ(error, c.error) << c.words[0];
    }
}

TEST(StartOptions, TheModelStartsWithTheIdentityAndThePull)
{
    StartOptions o;
    std::string error;
    ASSERT_EQ(parseStartOptions({"--version", "0x0203", "--mode", "1", "--unit", "4", "--pull-at", "3"},
                    OptionSet::device, o, error),
              OptionsResult::ok);
    // makeModel carries both the identity and the pull into the model.
    const auto model = makeModel(o);
    EXPECT_EQ(model->identity().softwareVersion, 0x0203);
    EXPECT_EQ(model->identity().mode, 1);
    EXPECT_EQ(model->identity().unit, 4);
    const Report report{};
    // A zeroed report. With the pull at 3, the first two writes return 0 and the third fails.
    EXPECT_EQ(model->write(report.data(), reportSize), 0);
    EXPECT_EQ(model->write(report.data(), reportSize), 0);
    EXPECT_NE(model->write(report.data(), reportSize), 0);
}

} // namespace
