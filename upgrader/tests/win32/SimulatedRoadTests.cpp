// The whole road under Wine: the Windows program with the simulated KL-RV2900
// behind the device layer's Win32 call table. The buttons are clicked with
// mouse messages, the boxes are read and closed as a user would, the screen is
// read from the trace and what the device received from its report.
#include "ProgramProcess.h"
#include "klsim/DeviceModel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

const std::wstring program = windowsPath(UPGRADER_SIMULATED);

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A firmware image in a folder of this run.
class ImageFile {
public:
    ImageFile()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"upgrader-road-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        bytes.resize(524288);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
        bytes[0x7A000] = 0x01;
        bytes[0x7A001] = 0x2A;
        std::ofstream(narrow(folder + L"\\image.bin"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile()
    {
        DeleteFileW((folder + L"\\image.bin").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    std::string digest() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(klsim::fnv1a64(bytes.data(), bytes.size())));
        return text;
    }

    std::wstring folder;
    std::vector<char> bytes;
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


std::string state(int s)
{
    return "\"state\": " + std::to_string(s) + ",";
}

const char* const screenEvent = "\"event\": \"screen\"";

// Waits for the next box, checks it and closes it.
void closeBox(ProgramProcess& upgrader, const wchar_t* title, const wchar_t* text)
{
    HWND box = upgrader.waitForBox();
    ASSERT_NE(box, nullptr) << narrow(text);
    EXPECT_EQ(ProgramProcess::boxTitle(box), title);
    EXPECT_EQ(ProgramProcess::boxText(box), text);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(IsWindowEnabled(upgrader.mainWindow()));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(box); }));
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
        EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(3), "ver. 0.102\\nKL-RV2900\\n4" }).empty());
        return upgrader;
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
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(4), "\"phase\": \"Now Loading...\"" }).empty());
    closeBox(*upgrader, L"Infomation", L"Load was completed.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(5), "\"execute\": true" }).empty());

    std::string r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "complete"), "1") << r;
    EXPECT_EQ(reportValue(r, "digest"), image.digest()) << r;
    EXPECT_EQ(reportValue(r, "select"), "1") << r;

    clickExecute(window);
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(7), "\"phase\": \"Version up was completed.\"" }).empty());
    closeBox(*upgrader, L"Infomation", L"Version up was completed.");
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
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(0), "\"device\": \"KL-RV2900 is not connected.\"" }).empty());
    closeBox(*upgrader, L"Error", L"Load failed. Check the connection, and retry.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(0), "\"load\": false" }).empty());
    std::string r = report(*upgrader);
    EXPECT_EQ(reportValue(r, "plug_pulled"), "1") << r;
    EXPECT_EQ(reportValue(r, "complete"), "0") << r;

    upgrader->send("plug");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(3), "\"load\": true" }).empty());
    clickLoad(window);
    closeBox(*upgrader, L"Infomation", L"Load was completed.");
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(5) }).empty());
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
    EXPECT_FALSE(upgrader->waitForTrace({ screenEvent, state(4), "\"progress\": 0.1" }).empty());
    upgrader->close();
    EXPECT_EQ(upgrader->waitForExit(), 0u);
    EXPECT_TRUE(upgrader->boxes().empty());
}

} // namespace
