// The whole program: asiopanel.exe started as a process against registrations
// in the test prefix and the stand-in driver DLL; its message boxes are read
// and answered from here.

#include "DriverList.h"
#include "TestRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace asiotest;

namespace {

const char makerName[] = "KALDO DJ ASIO Driver";
const char panelTitle[] = "KALDO DJ ASIO Driver Ver.1.01";
const char notFound[] = "[EM001]:\n\nKDJ ASIO driver was not found.";
const char notOpened[] = "[EM002]:\n\nKDJ ASIO driver was not opened.";

// The same family with 1, 2 and 3 gives three separate class ids: two for drivers under the
// maker's name and one for other drivers. All three go to every RegFile through registry().
constexpr unsigned family = 0xE1;
const std::string makerClass = classId(family, 1);
const std::string secondMakerClass = classId(family, 2);
const std::string otherClass = classId(family, 3);
const std::vector<std::string> ownedClasses{makerClass, secondMakerClass, otherClass};

// The driver under test appends one line per call to this file, given to it as the "log" value in
// behaviour(). SetUp and each case delete it, so every run starts from an empty log.
const std::string logPath = tempFile("launcher.log");

using Lines = std::vector<std::string>;

// A message box as the launcher showed it.
struct Box {
    // check() expects "#32770", the class of a standard dialog.
    std::string className;
    std::string text;
    bool hasOwner = false;
    // These are control IDs of the buttons, and check() expects IDOK alone.
    std::vector<int> buttons; // the visible ones
    bool showsIcon = false;
    Lines logWhileShown; // the driver's calls up to the moment it was shown
};

struct LauncherRun {
    // Stays false only when the process could not be started, and check() asserts on it first.
    // exitCode starts at 0xFFFFFFFF, so an unread code never passes as 0.
    bool ended = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<Box> boxes;
};

BOOL CALLBACK inspectControl(HWND control, LPARAM boxPointer)
{
    // Callback for EnumChildWindows, with the Box passed through the LPARAM. Returning TRUE keeps
    // the walk going over every child. Hidden children are skipped, so buttons and showsIcon come
    // only from what the user could see.
    auto* box = reinterpret_cast<Box*>(boxPointer);
    // Longer class names are cut to 31 characters, which is enough for "Button" and "Static".
    char className[32] = {};
    GetClassNameA(control, className, sizeof className);
    if (!IsWindowVisible(control))
        return TRUE;
    if (lstrcmpiA(className, "Button") == 0)
        box->buttons.push_back(GetDlgCtrlID(control));
    // The box keeps a place for an icon and fills it only when asked for one.
    if (lstrcmpiA(className, "Static") == 0 && SendMessageA(control, STM_GETICON, 0, 0) != 0)
        box->showsIcon = true;
    return TRUE;
}

// A visible top-level window of `process` titled `title`, or null.
HWND findWindowOf(DWORD process, const char* title)
{
    // With no parent, FindWindowExA walks top-level windows with exactly this title, each call
    // starting after the previous match. The owner's process id filters out same-titled windows of
    // other processes, such as the window OpenPanel creates in this one.
    for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, title); window != nullptr;
         window = FindWindowExA(nullptr, window, nullptr, title)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process)
            return window;
    }
    return nullptr;
}

Box readAndCloseBox(HWND window)
{
    Box box;
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    box.className = className;
    char text[512] = {};
    // Reads the text of the child with control ID 0xFFFF; check() compares it against the whole
    // message, prefix and line breaks included.
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    box.text = text;
    box.hasOwner = GetWindow(window, GW_OWNER) != nullptr;
    EnumChildWindows(window, inspectControl, reinterpret_cast<LPARAM>(&box));
    // Read before the box is answered, so the log shows whether, for example, release came before
    // or after the error was shown.
    box.logWhileShown = readLines(logPath);
    // Posting WM_COMMAND with IDOK answers the box as a click on OK would. The loop then waits up
    // to 500 × 10 ms = 5 s for the window to go, so the next poll does not read the same box
    // twice.
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 500 && IsWindow(window); ++i)
        Sleep(10);
    return box;
}

// Runs the launcher to its end, answering each box with OK. `whileRunning`
// is called once with the process while it runs.
LauncherRun runLauncher(const std::function<void(const PROCESS_INFORMATION&)>& whileRunning = {})
{
    LauncherRun run;
    std::string program = besideProgram("asiopanel.exe");
    // The path is quoted so a path with spaces stays one argument. CreateProcessA may write into
    // the command-line buffer, so it gets the string's own writable storage.
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
        return run;
    }
    // Runs before the polling loop, so any box shown meanwhile is read only after the callback
    // returns.
    if (whileRunning)
        whileRunning(process);

    // The launcher gets 30 s in all and is polled every 20 ms. Past that it is killed with exit
    // code 1, which check() then reports as a wrong exit code.
    const DWORD deadline = GetTickCount() + 30000;
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
        if (GetTickCount() > deadline) {
            ADD_FAILURE() << "the launcher did not end";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        // A box can be found before it is shown.
        HWND box = findWindowOf(process.dwProcessId, "Error");
        // Only a visible box is read, so half-built boxes are left for a later poll.
        if (box != nullptr && IsWindowVisible(box))
            run.boxes.push_back(readAndCloseBox(box));
    }
    run.ended = true;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// What the driver calls look like in the log, for the maker's class.
Lines calls(std::initializer_list<const char*> events, const char* tag = "K")
{
    Lines lines;
    for (const char* event : events)
        lines.push_back(std::string(tag) + ":" + event);
    return lines;
}

// The log at the box when the driver opens but reports a name the launcher rejects.
const Lines openedUpToName = calls({"create", "init", "getDriverName", "getDriverVersion"});

Values behaviour(const char* tag, Values extra = {})
{
    // The tag and log path are appended after the caller's own settings.
    extra.emplace_back("tag", text(tag));
    extra.emplace_back("log", text(logPath));
    return extra;
}

// The maker's driver refusing its panel: the quickest run that loads it.
const Values makerWithoutPanel = behaviour("K", {{"panelResult", dword(1)}});
// The driver is loaded, refuses its panel, and is released right after, so release shows here
// although the list is never destroyed.
const Lines loadedWithoutPanel =
    calls({"create", "init", "getDriverName", "getDriverVersion", "controlPanel", "release"});

struct Expected {
    // Box texts in the order shown; an empty list means the run must show none.
    std::vector<std::string> boxes;
    // Compared only when the run showed exactly one box.
    Lines logAtBox; // the log while the (only) box is shown
    // The log at the end. The launcher never destroys its driver list, so a
    // release shows only where one of its steps asks for it.
    Lines log;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteFileA(logPath.c_str());
    }

    static RegFile registry()
    {
        // A fresh registration over the three owned classes; on its own it registers no driver, as
        // the last test uses to unregister.
        return RegFile(ownedClasses);
    }

    // Only the maker's driver, behaving as given.
    static RegFile makerOnly(const Values& behaviour)
    {
        RegFile reg = registry();
        // Registers the maker's name under makerClass and gives that class the behaviour.
        reg.driver("maker", makerClass, makerName).driverClass(makerClass, behaviour);
        return reg;
    }

    // Checks a run: its boxes, the driver's calls and the exit code.
    static void check(const Expected& expected, const LauncherRun& run)
    {
        // ASSERT stops the check for a run that never started, since nothing else in it would mean
        // anything.
        ASSERT_TRUE(run.ended);
        // The launcher ends with 0 even after showing an error box.
        EXPECT_EQ(0u, run.exitCode);
        std::vector<std::string> texts;
        for (const Box& box : run.boxes) {
            texts.push_back(box.text);
            // Every box must be an ownerless dialog with only OK visible and no icon.
            EXPECT_EQ("#32770", box.className);
            EXPECT_FALSE(box.hasOwner);
            EXPECT_EQ(std::vector<int>{IDOK}, box.buttons);
            EXPECT_FALSE(box.showsIcon);
        }
        EXPECT_EQ(expected.boxes, texts);
        if (run.boxes.size() == 1) {
            EXPECT_EQ(expected.logAtBox, run.boxes[0].logWhileShown);
        }
        EXPECT_EQ(expected.log, readLines(logPath));
    }
};

std::string driverKey(const std::string& subkey)
{
    // Path of a driver's key, as used where a test writes a driver's values itself rather than
    // through RegFile::driver.
    return "HKEY_LOCAL_MACHINE\\Software\\ASIO\\" + subkey;
}

// The names of the drivers listed here, as the launcher sees them.
Lines listedNames()
{
    DriverList list;
    Lines names;
    for (int i = 0; i < list.getCount(); ++i) {
        // Names longer than 31 characters come back cut.
        char name[32] = {};
        list.getName(i, name, sizeof name);
        names.push_back(name);
    }
    return names;
}

TEST_F(LauncherTest, MakersDriverIsLookedUpByItsExactName)
{
    struct Case {
        const char* what;
        std::function<void(RegFile&)> setup;
        Lines listed; // what the set-up lists, checked before the run
        Expected expected;
    };
    // The names manyDrivers(count) makes the list show: "Other driver d01" to dNN, then the
    // maker's name last.
    auto others = [](int count) {
        Lines names;
        char subkey[16];
        for (int i = 1; i <= count; ++i) {
            std::snprintf(subkey, sizeof subkey, "d%02d", i);
            names.push_back(std::string("Other driver ") + subkey);
        }
        names.push_back(makerName);
        return names;
    };
    auto manyDrivers = [](int before) {
        // Registers before other drivers under d01 and up, then the maker under "d99 maker", so it
        // is listed after them. With 19 others it is 20th and loaded; with 20 it is 21st and
        // reported not found.
        return [before](RegFile& reg) {
            char subkey[16];
            for (int i = 1; i <= before; ++i) {
                std::snprintf(subkey, sizeof subkey, "d%02d", i);
                reg.driver(subkey, otherClass, (std::string("Other driver ") + subkey).c_str());
            }
            reg.driver("d99 maker", makerClass, makerName)
                .driverClass(otherClass, behaviour("O"))
                .driverClass(makerClass, makerWithoutPanel);
        };
    };
    const std::vector<Case> cases{
        {"no ASIO drivers", [](RegFile&) {}, {}, {{notFound}, {}, {}}},
        {"only other drivers",
         [](RegFile& reg) { reg.driver("other", otherClass, "Other").driverClass(otherClass, behaviour("O")); },
         {"Other"},
         {{notFound}, {}, {}}},
        {"registered but its file is gone",
         [](RegFile& reg) {
             // The maker is registered, but its class points at a file that does not exist. It is
             // then not listed at all, and the launcher reports it not found.
             reg.driver("maker", makerClass, makerName)
                 .key("HKEY_CLASSES_ROOT\\CLSID\\" + makerClass + "\\InprocServer32",
                      {{"", text("Z:\\nonexistent\\asiopanel\\gone.dll")}});
         },
         {},
         {{notFound}, {}, {}}},
        {"name in lower case",
         [](RegFile& reg) {
             // Name matching is exact: this differs from makerName only in case, and the
             // trailing-space case below only by one space. Both are not found.
             reg.driver("maker", makerClass, "kaldo dj asio driver").driverClass(makerClass, makerWithoutPanel);
         },
         {"kaldo dj asio driver"},
         {{notFound}, {}, {}}},
        {"name with a trailing space",
         [](RegFile& reg) {
             reg.driver("maker", makerClass, "KALDO DJ ASIO Driver ").driverClass(makerClass, makerWithoutPanel);
         },
         {"KALDO DJ ASIO Driver "},
         {{notFound}, {}, {}}},
        {"listed after an empty name",
         [](RegFile& reg) {
             // Though the maker is listed second under its exact name, it is reported not found
             // when a driver with an empty name is listed before it.
             reg.driver("a empty", otherClass, "")
                 .driver("b maker", makerClass, makerName)
                 .driverClass(otherClass, behaviour("O"))
                 .driverClass(makerClass, makerWithoutPanel);
         },
         {"", makerName},
         {{notFound}, {}, {}}},
        {"listed 21st", manyDrivers(20), others(20), {{notFound}, {}, {}}},
        {"listed 20th", manyDrivers(19), others(19), {{}, {}, loadedWithoutPanel}},
        {"listed by its subkey name, without description",
         [](RegFile& reg) {
             // Only a clsid value sits under a subkey named like the driver, with no description.
             // The list then shows the subkey name, and the launcher finds and loads it.
             reg.key(driverKey(makerName), {{"clsid", text(makerClass)}}).driverClass(makerClass, makerWithoutPanel);
         },
         {makerName},
         {{}, {}, loadedWithoutPanel}},
    };
    // Each case gets an empty log and a fresh registration. The listing is checked before the run,
    // so a set-up mistake fails there rather than as a launcher result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(logPath.c_str());
        RegFile reg = registry();
        c.setup(reg);
        ASSERT_TRUE(reg.import());
        ASSERT_EQ(c.listed, listedNames());
        check(c.expected, runLauncher());
    }
}

TEST_F(LauncherTest, DriverThatCannotBeOpenedIsReportedAndReleased)
{
    struct Case {
        const char* what;
        Values behaviour;
        Expected expected;
    };
    // Where the driver was created, the box comes before release: logAtBox lacks "release" and the
    // final log ends with it. When creation fails there is nothing to release.
    const std::vector<Case> cases{
        {"creation fails",
         {{"createResult", dword(0x80004005)}},
         {{notOpened}, calls({"createFailed"}), calls({"createFailed"})}},
        {"init fails",
         {{"initResult", dword(0)}, {"errorText", text("No device")}},
         {{notOpened}, calls({"create", "init", "getErrorMessage"}),
          calls({"create", "init", "getErrorMessage", "release"})}},
        {"it reports another name",
         {{"name", text("KALDO DJ ASIO Driver 2")}},
         {{notOpened}, openedUpToName, calls({"create", "init", "getDriverName", "getDriverVersion", "release"})}},
        {"it reports the name in other case",
         {{"name", text("Kaldo DJ ASIO Driver")}},
         {{notOpened}, openedUpToName, calls({"create", "init", "getDriverName", "getDriverVersion", "release"})}},
        // Not reported: the driver gave its own reason for not opening a panel.
        {"its panel does not open", {{"panelResult", dword(1)}}, {{}, {}, loadedWithoutPanel}},
        {"it opens no window although it says so",
         {{"panelResult", dword(0)}, {"panelMs", dword(0)}},
         {{}, {}, loadedWithoutPanel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(logPath.c_str());
        ASSERT_TRUE(makerOnly(behaviour("K", c.behaviour)).import());
        check(c.expected, runLauncher());
    }
}

TEST_F(LauncherTest, LaterOfTwoDriversWithTheNameIsLoaded)
{
    // Two registrations carry the maker's name. Only the later one, tagged "L", appears in the
    // log, so the first is never created.
    ASSERT_TRUE(registry()
                    .driver("a maker", makerClass, makerName)
                    .driver("b maker", secondMakerClass, makerName)
                    .driverClass(makerClass, makerWithoutPanel)
                    .driverClass(secondMakerClass, behaviour("L", {{"panelResult", dword(1)}}))
                    .import());
    check({{}, {}, calls({"create", "init", "getDriverName", "getDriverVersion", "controlPanel", "release"}, "L")},
          runLauncher());
}

TEST_F(LauncherTest, LauncherStaysWhileThePanelIsOpen)
{
    // panelOpen and panelClosed between controlPanel and release show that the driver is released
    // only after its panel closed.
    const Lines fullRun = calls(
        {"create", "init", "getDriverName", "getDriverVersion", "controlPanel", "panelOpen", "panelClosed", "release"});

    // The panel closes on its own.
    ASSERT_TRUE(makerOnly(behaviour("K", {{"panelMs", dword(300)}})).import());
    check({{}, {}, fullRun}, runLauncher());

    // The panel stays until it is closed from here.
    DeleteFileA(logPath.c_str());
    // With INFINITE the panel stays open until the WM_CLOSE below.
    ASSERT_TRUE(makerOnly(behaviour("K", {{"panelMs", dword(INFINITE)}})).import());
    LauncherRun run = runLauncher([](const PROCESS_INFORMATION& process) {
        HWND panel = nullptr;
        // Polls for the panel in the launcher's own process for up to 1000 × 10 ms = 10 s.
        for (int i = 0; i < 1000 && panel == nullptr; ++i) {
            panel = findWindowOf(process.dwProcessId, panelTitle);
            if (panel == nullptr)
                Sleep(10);
        }
        ASSERT_NE(nullptr, panel);
        // After half a second the launcher must still be running with the log stopped at
        // panelOpen, so nothing was released while the panel was open.
        Sleep(500);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process.hProcess, 0))
            << "ended with the panel open";
        EXPECT_EQ(calls({"create", "init", "getDriverName", "getDriverVersion", "controlPanel", "panelOpen"}),
                  readLines(logPath));
        // Closing the panel lets the launcher release the driver and end. runLauncher then waits
        // for that.
        PostMessageA(panel, WM_CLOSE, 0, 0);
    });
    check({{}, {}, fullRun}, run);
}

// A window titled like the panel, with another window to hold the foreground
// first; both served by a thread of their own.
class OpenPanel {
public:
    OpenPanel()
    {
        // Manual-reset event, so the constructor's wait returns once the serving thread has set
        // it. The wait is capped at 10 s.
        ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &OpenPanel::serve, this, 0, &threadId);
        WaitForSingleObject(ready, 10000);
    }
    ~OpenPanel()
    {
        // WM_QUIT ends the thread's GetMessage loop. The thread then destroys its windows itself,
        // as DestroyWindow requires the thread that created them.
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(ready);
    }
    HWND panel = nullptr;
    HWND other = nullptr;

private:
    static DWORD WINAPI serve(void* argument)
    {
        auto* self = static_cast<OpenPanel*>(argument);
        // The other window is created first and given the foreground, so the test starts with the
        // panel not in front.
        self->other = CreateWindowExA(0, "STATIC", "Another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                      nullptr, nullptr, nullptr, nullptr);
        self->panel = CreateWindowExA(0, "STATIC", panelTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100,
                                      nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(self->other);
        SetEvent(self->ready);
        MSG message;
        // Pumps messages so both windows stay responsive while the launcher looks for and
        // activates the panel.
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
        DestroyWindow(self->panel);
        DestroyWindow(self->other);
        return 0;
    }

    HANDLE ready;
    HANDLE thread;
    DWORD threadId = 0;
};

// Given as the only argument, this makes main exit with the current time-out instead of running
// tests.
const char printTimeoutArgument[] = "--foreground-lock-timeout";

DWORD foregroundLockTimeout()
{
    DWORD value = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &value, 0);
    return value;
}

// A process reads the time-out once and keeps it: ask a fresh one.
DWORD currentForegroundLockTimeout()
{
    // Runs this same test program with printTimeoutArgument and takes its exit code as the value.
    // It returns 0xFFFFFFFF if the program cannot be started.
    std::string program = besideProgram("asiopanel_launcher_tests.exe");
    std::string commandLine = "\"" + program + "\" " + printTimeoutArgument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, 30000);
    DWORD value = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &value);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return value;
}

void setForegroundLockTimeout(DWORD value)
{
    // SPI_SETFOREGROUNDLOCKTIMEOUT takes the value itself in the pointer argument. With 0 as the
    // last argument the change is not written to the user profile.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<ULONG_PTR>(value)), 0);
}

// The time-out as the user profile keeps it.
const char desktopKey[] = "Control Panel\\Desktop";
const char timeoutValue[] = "ForegroundLockTimeout";

// The value as a number, or -1 when the profile has none.
long long profileForegroundLockTimeout()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD accepts only a DWORD value, so a missing value or one of another type gives
    // -1.
    if (RegGetValueA(HKEY_CURRENT_USER, desktopKey, timeoutValue, RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return -1;
    return value;
}

void setProfileForegroundLockTimeout(long long value)
{
    if (value < 0) {
        // A negative value deletes the entry, bringing back the "profile has none" state that
        // profileForegroundLockTimeout reported.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, desktopKey, timeoutValue);
        return;
    }
    DWORD data = static_cast<DWORD>(value);
    RegSetKeyValueA(HKEY_CURRENT_USER, desktopKey, timeoutValue, REG_DWORD, &data, sizeof data);
}

TEST_F(LauncherTest, OpenPanelIsBroughtToTheFrontWhenTheDriverIsRegistered)
{
    OpenPanel open;
    ASSERT_NE(nullptr, open.panel);
    // The panel must start out of the foreground, or bringing it forward would prove nothing.
    ASSERT_EQ(open.other, GetForegroundWindow());
    const DWORD originalTimeout = foregroundLockTimeout();
    const long long originalProfileTimeout = profileForegroundLockTimeout();
    // Different values in the session and in the profile let the checks below tell which one the
    // launcher touched.
    setForegroundLockTimeout(12345);
    setProfileForegroundLockTimeout(54321);

    ASSERT_TRUE(makerOnly(makerWithoutPanel).import());
    // No box and an empty log: with its panel already open, the driver is never created.
    check({{}, {}, {}}, runLauncher());
    EXPECT_EQ(open.panel, GetForegroundWindow());
    // The lock time-out is back as it was, and the profile never saw a change.
    EXPECT_EQ(12345u, currentForegroundLockTimeout());
    EXPECT_EQ(54321, profileForegroundLockTimeout());
    // Restores what the test found, including deleting the profile value when there was none.
    setForegroundLockTimeout(originalTimeout);
    setProfileForegroundLockTimeout(originalProfileTimeout);

    // Unregistered, the driver is missing although its window is there.
    ASSERT_TRUE(registry().import());
    ASSERT_EQ(Lines{}, listedNames());
    check({{notFound}, {}, {}}, runLauncher());
}

} // namespace

int main(int argc, char** argv)
{
    // The time-out goes out as the exit code, and GetExitCodeProcess in
    // currentForegroundLockTimeout reads it back as a DWORD.
    if (argc == 2 && std::strcmp(argv[1], printTimeoutArgument) == 0)
        return static_cast<int>(foregroundLockTimeout());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
