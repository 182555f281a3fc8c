/*
 * Checks how the program turns its command line into an image file and what its window is titled.
 */
#include "ApplicationStartUp.h"
#include "MainWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Only a single argument after the program name counts; with none, or with two (as a path split at
// a blank would give), the argument is empty.
TEST(CommandLine, ExactlyOneArgumentCounts)
{
    const char* none[] = { "upgrader" };
    const char* one[] = { "upgrader", "image.bin" };
    const char* two[] = { "upgrader", "my", "image.bin" };
    EXPECT_EQ(ApplicationStartUp::commandLineArgument(1, none), "");
    EXPECT_EQ(ApplicationStartUp::commandLineArgument(2, one), "image.bin");
    EXPECT_EQ(ApplicationStartUp::commandLineArgument(3, two), "");
}

TEST(CommandLine, ArgumentIsTrimmedUnquotedAndRelativeToTheWorkingDirectory)
{
    ScratchFolder scratch;
    const juce::File plain = scratch.imageFile("image.bin");
    const juce::File blanks = scratch.imageFile("my image.bin");
    const juce::String dir = scratch.folder().getFullPathName() + "/";

    // Blanks around the argument and a single or double quote at either end are stripped, whether
    // or not the quotes pair up.
    struct Case { juce::String argument; juce::File file; };
    const Case cases[] = {
        { dir + "image.bin", plain },
        { "\"" + dir + "image.bin\"", plain },
        { "'" + dir + "image.bin'", plain },
        { "  \"" + dir + "my image.bin\"  ", blanks },
        { "\t" + dir + "my image.bin ", blanks },
        { "\"" + dir + "my image.bin'", blanks },       // the two quotes need not match
        { dir + "my image.bin\"", blanks },             // a quote at one end only
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.argument);
        EXPECT_EQ(ApplicationStartUp::argumentFile(k.argument).getFullPathName(), k.file.getFullPathName());
    }

    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    // A bare name resolves against the working directory, so the test moves there and moves back
    // so later tests see the usual directory.
    scratch.folder().setAsCurrentWorkingDirectory();
    EXPECT_EQ(ApplicationStartUp::argumentFile("my image.bin"), blanks);
    EXPECT_TRUE(ApplicationStartUp::argumentFile("my image.bin").existsAsFile());
    cwd.setAsCurrentWorkingDirectory();

    // An empty argument, or one that is only two quotes, names no existing file.
    EXPECT_FALSE(ApplicationStartUp::argumentFile("").existsAsFile());
    EXPECT_FALSE(ApplicationStartUp::argumentFile("\"\"").existsAsFile());
}

TEST(MainWindow, TitleIsNameAndVersion)
{
    EXPECT_EQ(MainWindow::title(), "KL-RV2900 Upgrade program Ver.1.00");
}

} // namespace
