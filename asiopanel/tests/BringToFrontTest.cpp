// Bringing an open panel to the front, in this process: Wine enforces no
// foreground lock, so the calls are stood in for and recorded, with their
// arguments and in their order.

#include "ForegroundApi.h"
#include "Launcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

HWND const panelWindow = reinterpret_cast<HWND>(0x1111);
HWND const foregroundWindow = reinterpret_cast<HWND>(0x2222);
constexpr DWORD foregroundThread = 33;
constexpr DWORD ownThread = 44;
constexpr DWORD savedTimeout = 5555;

// What the stand-ins record and answer.
struct Recorder {
    // These are static because the table holds plain function pointers, which carry no object;
    // SetUp resets them for each test.
    static Calls calls;
    static HWND panel;          // what the search finds
    static bool timeoutReadable; // whether reading the time-out succeeds

    // Pointers print as decimal numbers, so a null pointer prints as 0, as the expected strings
    // write it.
    static std::string handle(const void* value)
    {
        return std::to_string(reinterpret_cast<std::uintptr_t>(value));
    }

    static HWND WINAPI findWindowEx(HWND parent, HWND after, LPCSTR className, LPCSTR title)
    {
        // A null title prints as "null", so it stays apart from an empty one.
        calls.push_back("FindWindowExA(" + handle(parent) + "," + handle(after) + "," + handle(className) + ","
                        + (title != nullptr ? title : "null") + ")");
        return panel;
    }
    static HWND WINAPI getForegroundWindow()
    {
        calls.push_back("GetForegroundWindow");
        return foregroundWindow;
    }
    static DWORD WINAPI getWindowThreadProcessId(HWND window, LPDWORD process)
    {
        calls.push_back("GetWindowThreadProcessId(" + handle(window) + "," + handle(process) + ")");
        // Any window other than the foreground marker gives thread 0, which would then show in the
        // recorded attach calls.
        return window == foregroundWindow ? foregroundThread : 0;
    }
    static DWORD WINAPI getCurrentThreadId()
    {
        calls.push_back("GetCurrentThreadId");
        return ownThread;
    }
    static BOOL WINAPI attachThreadInput(DWORD from, DWORD to, BOOL attach)
    {
        calls.push_back("AttachThreadInput(" + std::to_string(from) + "," + std::to_string(to) + ","
                        + std::to_string(attach) + ")");
        return TRUE;
    }
    static BOOL WINAPI systemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni)
    {
        std::string call = "SystemParametersInfoA(" + std::to_string(action) + "," + std::to_string(uiParam) + ",";
        // The get call's pointer is a local variable of the code under test, so it is recorded as
        // "out" rather than as an address.
        if (action == SPI_GETFOREGROUNDLOCKTIMEOUT) {
            calls.push_back(call + "out," + std::to_string(winIni) + ")");
            // On failure the out value is left as the caller set it.
            if (!timeoutReadable)
                return FALSE;
            *static_cast<DWORD*>(pvParam) = savedTimeout;
            return TRUE;
        }
        // For set calls the time-out travels in the pointer argument itself, so printing it as a
        // number shows the value set.
        calls.push_back(call + handle(pvParam) + "," + std::to_string(winIni) + ")");
        return TRUE;
    }
    static BOOL WINAPI setForegroundWindow(HWND window)
    {
        calls.push_back("SetForegroundWindow(" + handle(window) + ")");
        return TRUE;
    }
};
Calls Recorder::calls;
HWND Recorder::panel = nullptr;
bool Recorder::timeoutReadable = true;

class BringToFrontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole table is saved before any entry is overwritten, and TearDown copies it back.
        saved = foregroundApi();
        ForegroundApi& api = foregroundApi();
        api.FindWindowExA = &Recorder::findWindowEx;
        api.GetForegroundWindow = &Recorder::getForegroundWindow;
        api.GetWindowThreadProcessId = &Recorder::getWindowThreadProcessId;
        api.GetCurrentThreadId = &Recorder::getCurrentThreadId;
        api.AttachThreadInput = &Recorder::attachThreadInput;
        api.SystemParametersInfoA = &Recorder::systemParametersInfo;
        api.SetForegroundWindow = &Recorder::setForegroundWindow;
        // The statics outlive each test, so they are reset here.
        Recorder::calls.clear();
        Recorder::panel = panelWindow;
        Recorder::timeoutReadable = true;
    }
    void TearDown() override
    {
        foregroundApi() = saved;
    }

    ForegroundApi saved{};
};

// The search call as recorded: null parent, child-after and class each print as 0, and the title
// is panelTitle.
const std::string search = "FindWindowExA(0,0,0,KALDO DJ ASIO Driver Ver.1.01)";

TEST_F(BringToFrontTest, NoPanelWindowMeansNothingElseIsTouched)
{
    // Without a panel window the search is the only call made.
    Recorder::panel = nullptr;
    EXPECT_FALSE(bringPanelToFront());
    EXPECT_EQ(Calls{search}, Recorder::calls);
}

TEST_F(BringToFrontTest, LockIsLiftedOnlyAroundSettingTheForeground)
{
    // 8192 and 8193: SPI_GETFOREGROUNDLOCKTIMEOUT and SPI_SETFOREGROUNDLOCKTIMEOUT;
    // the last argument 0 keeps both changes out of the user profile.
    struct Case {
        const char* what;
        bool readable;
        std::string restored;
    };
    const std::vector<Case> cases{
        {"the time-out is read", true, std::to_string(savedTimeout)},
        {"the time-out cannot be read", false, std::to_string(defaultForegroundLockTimeout)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::calls.clear();
        Recorder::timeoutReadable = c.readable;
        EXPECT_TRUE(bringPanelToFront());
        // The order is attach, read, lift, set, restore, detach. The lock time-out is 0 only
        // around SetForegroundWindow, then goes back to what was read or, failing that, to the
        // default.
        const Calls expected{
            search,
            "GetForegroundWindow",
            "GetWindowThreadProcessId(" + Recorder::handle(foregroundWindow) + ",0)",
            "GetCurrentThreadId",
            "AttachThreadInput(44,33,1)", // own thread, foreground thread
            "SystemParametersInfoA(8192,0,out,0)",
            "SystemParametersInfoA(8193,0,0,0)",
            "SetForegroundWindow(" + Recorder::handle(panelWindow) + ")",
            "SystemParametersInfoA(8193,0," + c.restored + ",0)",
            "AttachThreadInput(44,33,0)",
        };
        EXPECT_EQ(expected, Recorder::calls);
    }
}

} // namespace
