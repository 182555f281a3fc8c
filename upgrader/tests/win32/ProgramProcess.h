// One started upgrader.exe for the Windows process tests: its window, its
// message boxes and the screen trace it writes to standard error.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Windows path of a program built in this tree (a Unix path under Wine).
std::wstring windowsPath(const std::string& builtPath);

// The main window's title.
extern const wchar_t* const mainWindowTitle;

// Clicks on the main window, as a user's mouse gives them: at a point of the
// client area, and on the Load and Execute buttons.
void click(HWND window, int x, int y);
void clickLoad(HWND window);
void clickExecute(HWND window);

// Polls until condition holds or limit passes; the limit only ends a wait
// that would otherwise hang.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Text of ASCII only, as the tests' paths and box texts are.
std::string narrow(const std::wstring& text);

// A whole firmware image: a pattern, with the updater version word 0x012A
// (0.12A on screen).
std::vector<char> firmwareImage();

// A folder of this run in the temporary folder, holding what a test puts in
// it; removed with it.
class RunFolder {
public:
    explicit RunFolder(const std::wstring& name);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // relative is a path inside the folder; its folders must be there.
    void makeFolder(const std::wstring& relative);
    void write(const std::wstring& relative, const std::vector<char>& bytes);

    const std::wstring path;

private:
    std::vector<std::wstring> made;   // in the order made
};

// Fragments of the screen trace's lines: a screen line, and its state.
extern const char* const screenEvent;
std::string stateIs(int state);

class ProgramProcess {
public:
    // Starts program with the arguments as written on a command line, in
    // workingDirectory (empty: this process's), with the screen trace on and
    // extra environment variables ("NAME=value").
    ProgramProcess(const std::wstring& program, const std::wstring& arguments,
                   const std::wstring& workingDirectory = {},
                   const std::vector<std::wstring>& environment = {});
    // Closes the window and waits for the end; ends the process by force only
    // when it does not go.
    ~ProgramProcess();

    bool started() const { return process != nullptr; }
    DWORD id() const { return processId; }

    // The visible main window of this process, or null.
    HWND mainWindow() const;
    HWND waitForMainWindow();

    // This process's message boxes (dialog class #32770), visible or not.
    std::vector<HWND> boxes() const;
    // The first visible box (that says text, when given), waited for.
    HWND waitForBox(const std::wstring& text = {});
    static std::wstring boxTitle(HWND box);
    static std::wstring boxText(HWND box);
    // Closes a box as its OK button does and waits until it has gone.
    static bool closeBox(HWND box);

    // The trace lines ("KLTRACE {...}") so far, and a wait for one holding
    // every given fragment; returns the line or empty.
    std::vector<std::string> traceLines() const;
    std::string waitForTrace(const std::vector<std::string>& fragments,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));
    // As waitForTrace, among the lines after the first mark ones
    // (mark: traceLines().size() before an action).
    std::string waitForTraceAfter(size_t mark, const std::vector<std::string>& fragments,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The last screen line.
    std::string lastScreen() const;

    // Exit code after waiting, or STILL_ACTIVE.
    DWORD waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void close();

    // Writes a line to the program's standard input (its simulated device's
    // commands in the test build).
    void send(const std::string& line);

private:
    void readErrors();
    void readOutput();

    HANDLE process = nullptr;
    DWORD processId = 0;
    HANDLE errorsRead = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE inputWrite = nullptr;
    std::atomic<bool> stopReading{ false };
    std::thread errorsThread;
    std::thread outputThread;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

public:
    // Lines the program wrote to standard output.
    std::vector<std::string> outputLines() const;
    std::string waitForOutput(const std::string& fragment,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    std::vector<std::string> output;
};
