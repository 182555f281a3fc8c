// The whole road under Wine: the Windows program with the simulated KL-RV2900
// behind the device layer's Win32 call table. The buttons are clicked with
// mouse messages, the boxes are read and closed as a user would, the screen is
// read from the trace and what the device received from its report.
#include "ProgramProcess.h"
#include "klsim/DeviceModel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

const std::wstring program = windowsPath(UPGRADER_SIMULATED);

// A firmware image in a folder of this run.
class ImageFile {
public:
    ImageFile() { run.write(L"image.bin", bytes); }

    std::string digest() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(klsim::fnv1a64(bytes.data(), bytes.size())));
        return text;
    }

    const std::vector<char> bytes = firmwareImage();
    RunFolder run{ L"upgrader-road" };
    const std::wstring& folder = run.path;
};

// The value of key=... in a report line.
std::string reportValue(const std::string& report, const std::string& key)
{
    std::istringstream words(report);
    std::string word;
    while (words >> word)
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    return {};
}


// Waits for the next box, checks it and closes it.
void answerBox(ProgramProcess& upgrader, const wchar_t* title, const wchar_t* text)
{
    HWND box = upgrader.waitForBox();
    ASSERT_NE(box, nullptr) << narrow(text);
    EXPECT_EQ(ProgramProcess::boxTitle(box), title);
    EXPECT_EQ(ProgramProcess::boxText(box), text);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(IsWindowEnabled(upgrader.mainWindow()));
    ASSERT_TRUE(ProgramProcess::closeBox(box));
}

class SimulatedRoad : public testing::Test {
protected:
    // Starts the program on the image with the simulated device, and waits
    // until it is ready to load.
    std::unique_ptr<ProgramProcess> start(const std::wstring& deviceOptions = L"")
    {
        auto upgrader = std::make_unique<ProgramProcess>(
            program, L"image.bin", image.folder,
            std::vector<std::wstring>{ L"KL_SIM_OPTIONS=--version 0x0102 --unit 3 " + deviceOptions });
        EXPECT_TRUE(upgrader->started()) << GetLastError();
        EXPECT_FALSE(upgrader->waitForOutput("klsim ready").empty());
        EXPECT_NE(upgrader->waitForMainWindow(), nullptr);
        EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(3), "ver. 0.102\\nKL-RV2900\\n4" }).empty());
        return upgrader;
    }

    // A load, then the device pulled and plugged again (state 3) while its
    // "Load was completed." stays open; returns that box.
    HWND loadAndReplugUnderItsBox(ProgramProcess& upgrader)
    {
        clickLoad(upgrader.mainWindow());
        HWND box = upgrader.waitForBox(L"Load was completed.");
        EXPECT_NE(box, nullptr);
        const size_t mark = upgrader.traceLines().size();
        upgrader.send("unplug");
        EXPECT_FALSE(upgrader.waitForTraceAfter(mark, { screenEvent, stateIs(0) }).empty());
        upgrader.send("plug");
        EXPECT_FALSE(upgrader.waitForTraceAfter(mark, { screenEvent, stateIs(3), "\"load\": true" }).empty());
        return box;
    }

    std::string report(ProgramProcess& upgrader)
    {
        const size_t before = upgrader.outputLines().size();
        upgrader.send("report");
        std::string line;
        waitUntil([&] {
            const std::vector<std::string> lines = upgrader.outputLines();
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].find("klsim report") != std::string::npos)
                    line = lines[i];
            return !line.empty();
        });
        return line;
    }

    ImageFile image;
};

TEST_F(SimulatedRoad, LoadThenExecute)
{
    auto upgrader = start();
    HWND window = upgrader->mainWindow();
    ASSERT_NE(window, nullptr);

    clickLoad(window);
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(4), "\"phase\": \"Now Loading...\"" }).empty());
    answerBox(*upgrader, L"Infomation", L"Load was completed.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(5), "\"execute\": true" }).empty());

    std::string r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "complete"), "1") << r;
    EXPECT_EQ(reportValue(r, "digest"), image.digest()) << r;
    EXPECT_EQ(reportValue(r, "select"), "1") << r;

    clickExecute(window);
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(7), "\"phase\": \"Version up was completed.\"" }).empty());
    answerBox(*upgrader, L"Infomation", L"Version up was completed.");
    r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "execute"), "1") << r;

    upgrader->close();
    EXPECT_EQ(upgrader->waitForExit(), 0u);
}

// The plug pulled during the load: the removal and the arrival reach the
// program as WM_DEVICECHANGE through the device layer's notification window.
TEST_F(SimulatedRoad, APullDuringTheLoadAndAPlugAgain)
{
    auto upgrader = start(L"--pull-at 3000");
    HWND window = upgrader->mainWindow();
    ASSERT_NE(window, nullptr);

    clickLoad(window);
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(0), "\"device\": \"KL-RV2900 is not connected.\"" }).empty());
    answerBox(*upgrader, L"Error", L"Load failed. Check the connection, and retry.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(0), "\"load\": false" }).empty());
    std::string r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "plug_pulled"), "1") << r;
    EXPECT_EQ(reportValue(r, "complete"), "0") << r;

    const size_t mark = upgrader->traceLines().size();
    upgrader->send("plug");
    EXPECT_FALSE(upgrader->waitForTraceAfter(mark, { screenEvent, stateIs(3), "\"load\": true" }).empty());
    clickLoad(window);
    answerBox(*upgrader, L"Infomation", L"Load was completed.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(5) }).empty());
    r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "complete"), "1") << r;
    EXPECT_EQ(reportValue(r, "digest"), image.digest()) << r;

    upgrader->close();
    EXPECT_EQ(upgrader->waitForExit(), 0u);
}

TEST_F(SimulatedRoad, ClosingTheWindowDuringALoadEndsTheProgram)
{
    // Paced so that the load is surely under way when the window closes.
    auto upgrader = start(L"--pace-us 2000");
    HWND window = upgrader->mainWindow();
    ASSERT_NE(window, nullptr);
    clickLoad(window);
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, stateIs(4), "\"progress\": 0.1" }).empty());
    upgrader->close();
    EXPECT_EQ(upgrader->waitForExit(), 0u);
    EXPECT_TRUE(upgrader->boxes().empty());
    // The stopped load sent end of transmission before the device went.
    const std::string r = upgrader->waitForOutput("klsim report");
    EXPECT_EQ(reportValue(r, "eot"), "1") << r;
    EXPECT_EQ(reportValue(r, "end"), "0") << r;
    EXPECT_EQ(reportValue(r, "complete"), "0") << r;
}

// A box stays open while the main window takes clicks. "Load was completed."
// is left open while the device is pulled and plugged again through the
// notification window and Load is clicked: closing it late must not settle the
// newer load's screen.
TEST_F(SimulatedRoad, AnOldBoxClosedAfterTheNewerLoadsBoxLeavesItsScreen)
{
    auto upgrader = start();
    HWND window = upgrader->mainWindow();
    ASSERT_NE(window, nullptr);
    HWND first = loadAndReplugUnderItsBox(*upgrader);
    ASSERT_NE(first, nullptr);
    upgrader->send("fault select nak 3");
    clickLoad(window);
    HWND second = upgrader->waitForBox(L"Load failed. Check the connection, and retry.");
    ASSERT_NE(second, nullptr);
    const size_t mark = upgrader->traceLines().size();
    ASSERT_TRUE(ProgramProcess::closeBox(second));
    EXPECT_FALSE(upgrader->waitForTraceAfter(mark, { screenEvent, stateIs(3), "\"execute\": false" }).empty());

    ASSERT_TRUE(ProgramProcess::closeBox(first));
    // The main thread is past the first box's return once it answers; the
    // trace, looking every 20 ms, would then show any change.
    SendMessageW(window, WM_NULL, 0, 0);
    Sleep(500);
    for (const std::string& line : upgrader->traceLines())
        EXPECT_EQ(line.find(stateIs(5)), std::string::npos) << line;
    EXPECT_NE(upgrader->lastScreen().find(stateIs(3)), std::string::npos) << upgrader->lastScreen();
    EXPECT_NE(upgrader->lastScreen().find("\"execute\": false"), std::string::npos) << upgrader->lastScreen();
}

TEST_F(SimulatedRoad, AnOldBoxClosedWhileTheNewerLoadRunsLetsItRunOn)
{
    auto upgrader = start();
    HWND window = upgrader->mainWindow();
    ASSERT_NE(window, nullptr);
    HWND first = loadAndReplugUnderItsBox(*upgrader);
    ASSERT_NE(first, nullptr);
    // Paced, so that the newer load is surely under way when the box closes.
    upgrader->send("pace 1000");
    const size_t mark = upgrader->traceLines().size();
    clickLoad(window);
    EXPECT_FALSE(upgrader->waitForTraceAfter(mark, { screenEvent, stateIs(4) }).empty());
    ASSERT_TRUE(ProgramProcess::closeBox(first));
    EXPECT_FALSE(upgrader->waitForTraceAfter(mark, { screenEvent, stateIs(4), "\"progress\": 0.2" }).empty());
    upgrader->send("pace 0");
    answerBox(*upgrader, L"Infomation", L"Load was completed.");
    EXPECT_FALSE(upgrader->waitForTraceAfter(mark, { screenEvent, stateIs(5), "\"execute\": true" }).empty());
    const std::string r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "select"), "2") << r;
    EXPECT_EQ(reportValue(r, "complete"), "1") << r;
    EXPECT_EQ(reportValue(r, "digest"), image.digest()) << r;
}

} // namespace
