// upgrader.exe as a process: its window, its command line, one instance at a
// time, its resources. Under Wine there is no device of ours, so every start
// shows the no-device screen; what the screen says comes from the trace.
#include "ProgramProcess.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::wstring program = windowsPath(UPGRADER_PROGRAM);

// A folder of this run with an image (updater version 0.12A), a short file, a
// folder, and the image again in a folder whose name has a blank.
class Files {
public:
    Files()
    {
        std::vector<char> image = firmwareImage();
        folder.makeFolder(L"folder");
        folder.makeFolder(L"dir with blank");
        folder.write(L"image.bin", image);
        folder.write(L"dir with blank\\image.bin", image);
        image.pop_back();
        folder.write(L"short.bin", image);
    }

    RunFolder folder{ L"upgrader-program" };
    const std::wstring& base = folder.path;
};

const char* const loadedFile = "\"file\": \"Updater version : ver. 0.12A\"";
const char* const noFile = "\"file\": \"File is not ready.\"";

TEST(Program, WindowTitleSizeCaptionAndPlace)
{
    ProgramProcess upgrader(program, L"");
    ASSERT_TRUE(upgrader.started());
    HWND window = upgrader.waitForMainWindow();
    ASSERT_NE(window, nullptr);
    // JUCE may still be settling the window's size just after it shows.
    ASSERT_FALSE(upgrader.waitForTrace({ screenEvent }).empty());

    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 450);
    EXPECT_EQ(client.bottom - client.top, 370);

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION) << "native title bar";
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";

    // Centred on the main screen's work area: the client area's centre.
    POINT origin{ 0, 0 };
    ClientToScreen(window, &origin);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_NEAR(origin.x + 225, (work.left + work.right) / 2, 1);
    EXPECT_NEAR(origin.y + 185, (work.top + work.bottom) / 2, 1);

    EXPECT_TRUE(upgrader.boxes().empty());
    upgrader.close();
    EXPECT_EQ(upgrader.waitForExit(), 0u);
}

TEST(Program, CommandLineNamesTheImage)
{
    Files files;
    struct Case {
        std::wstring arguments;
        bool loads;
    } cases[] = {
        { L"image.bin", true },                                   // relative to the working folder
        { L"\"" + files.base + L"\\dir with blank\\image.bin\"", true },
        { L"'" + files.base + L"\\image.bin'", true },           // single quotes come off
        { L"\"  image.bin  \"", true },                           // blanks inside the quotes
        { L"'image.bin", true },                                  // a quote at one end only
        { L"image.bin'", true },
        { L"\"image.bin'", true },
        { L"dir with blank\\image.bin", false },                  // three arguments
        { L"image.bin image.bin", false },
        { L"folder", false },
        { L"missing.bin", false },
        { L"", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.arguments));
        ProgramProcess upgrader(program, c.arguments, files.base);
        ASSERT_NE(upgrader.waitForMainWindow(), nullptr);
        const std::string screen = upgrader.waitForTrace({ screenEvent });
        EXPECT_NE(screen.find(c.loads ? loadedFile : noFile), std::string::npos) << screen;
        // Start-up shows its boxes before the first screen line can come: none.
        EXPECT_TRUE(upgrader.boxes().empty());
        upgrader.close();
        EXPECT_EQ(upgrader.waitForExit(), 0u);
    }
}

TEST(Program, AShortImageIsRefusedWithABoxOverTheWindow)
{
    Files files;
    ProgramProcess upgrader(program, L"short.bin", files.base);
    HWND box = upgrader.waitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(upgrader.mainWindow(), nullptr) << "the window shows before the box";
    EXPECT_EQ(ProgramProcess::boxTitle(box), L"Error");
    EXPECT_EQ(ProgramProcess::boxText(box), L"File is invalid.");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(IsWindowEnabled(upgrader.mainWindow()));
    EXPECT_TRUE(ProgramProcess::closeBox(box));
    const std::string screen = upgrader.waitForTrace({ screenEvent, noFile });
    EXPECT_FALSE(screen.empty());
    upgrader.close();
    EXPECT_EQ(upgrader.waitForExit(), 0u);
}

TEST(Program, ASecondStartEndsWithNoSecondWindow)
{
    Files files;
    ProgramProcess first(program, L"", files.base);
    HWND window = first.waitForMainWindow();
    ASSERT_NE(window, nullptr);
    RECT before{};
    GetWindowRect(window, &before);

    for (const wchar_t* arguments : { L"", L"image.bin" }) {
        ProgramProcess second(program, arguments, files.base);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.waitForExit(), 0u);
        EXPECT_EQ(second.mainWindow(), nullptr);
    }
    // The first keeps its window, its place and its screen: the file named by
    // the second start is not loaded.
    EXPECT_EQ(first.mainWindow(), window);
    RECT after{};
    GetWindowRect(window, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_NE(first.lastScreen().find(noFile), std::string::npos);
    first.close();
    EXPECT_EQ(first.waitForExit(), 0u);
}

TEST(Program, ResourcesIconAndVersion)
{
    EXPECT_GE(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 1u);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    wchar_t* product = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_STREQ(product, L"KL-RV2900 Upgrade program");
}

} // namespace
