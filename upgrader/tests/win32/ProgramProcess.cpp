/*
 * Starts the upgrader as a child process with all three standard streams piped, and lets tests
 * watch it. Two reader threads copy standard error's "KLTRACE " lines and every standard output
 * line into two lists under one mutex, and wake waiters through a condition variable. Windows and
 * boxes are found by enumerating top-level windows and keeping those of the child's process id.
 * The destructor closes boxes and the window, forces an end only after 30 seconds, and only then
 * stops and joins the readers, so whatever the program wrote is still read. Around it sit
 * run-folder, path, polling, image and click helpers.
 */
#include "ProgramProcess.h"

#include "FirmwareLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

const wchar_t* const mainWindowTitle = L"KL-RV2900 Upgrade program Ver.1.00";
const char* const screenEvent = "\"event\": \"screen\"";

std::string stateIs(int state)
{
    // The trailing comma keeps stateIs(3) from also matching a line whose state is 30 or 31.
    return "\"state\": " + std::to_string(state) + ",";
}

std::string narrow(const std::wstring& text)
{
    // Each wide character is cast to char, so only text below code 128 comes through unchanged.
    return std::string(text.begin(), text.end());
}

std::vector<char> firmwareImage()
{
    // The i / 4096 term shifts the pattern by one per 4096-byte block, so blocks differ: byte 4097
    // is (28679 + 1) & 0xFF = 8.
    std::vector<char> bytes(firmware::imageSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    // High byte first, giving the version word 0x012A.
    bytes[firmware::updaterVersionOffset] = 0x01;
    bytes[firmware::updaterVersionOffset + 1] = 0x2A;
    return bytes;
}

namespace {

std::wstring temporaryFolder()
{
    // GetTempPathW ends the path with a backslash, so the run folder's name is appended directly.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

} // namespace

// The process id keeps runs that happen at the same time out of each other's folders.
RunFolder::RunFolder(const std::wstring& name)
    : path(temporaryFolder() + name + L"-" + std::to_wstring(GetCurrentProcessId()))
{
    CreateDirectoryW(path.c_str(), nullptr);
}

RunFolder::~RunFolder()
{
    // Newest first, so files go before the folders that hold them; DeleteFileW fails on a folder,
    // which is then removed as a directory.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (!DeleteFileW(it->c_str()))
            RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(path.c_str());
}

void RunFolder::makeFolder(const std::wstring& relative)
{
    made.push_back(path + L"\\" + relative);
    CreateDirectoryW(made.back().c_str(), nullptr);
}

void RunFolder::write(const std::wstring& relative, const std::vector<char>& bytes)
{
    made.push_back(path + L"\\" + relative);
    // The temporary stream is flushed and closed at the end of this statement, before any process
    // can read the file.
    std::ofstream(narrow(made.back()), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wstring windowsPath(const std::string& builtPath)
{
    std::wstring path(builtPath.begin(), builtPath.end());
    // Only absolute Unix paths change: "/tmp/a" becomes "Z:\tmp\a"; relative and Windows paths
    // pass as they are.
    if (!path.empty() && path[0] == L'/') {
        // Wine shows the Unix root as drive Z:.
        std::replace(path.begin(), path.end(), L'/', L'\\');
        path = L"Z:" + path;
    }
    return path;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so one that already holds returns true even with a
    // zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(20);
    }
    return true;
}

namespace {

std::wstring environmentWith(const std::vector<std::wstring>& extra)
{
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    // The block is NAME=value strings each ending in NUL, the inherited ones first, then the extra
    // ones, and one more NUL ends it.
    for (const wchar_t* p = current; *p != 0; p += wcslen(p) + 1)
        block.append(p).push_back(0);
    FreeEnvironmentStringsW(current);
    for (const std::wstring& e : extra)
        block.append(e).push_back(0);
    block.push_back(0);
    return block;
}

// Reads lines until the pipe breaks, or until stop is set and the pipe holds
// nothing more. The end of the program does not always break the pipe: a
// process that Wine starts on the program's behalf (the desktop's explorer)
// can inherit its write end and keep it open.
void readLines(HANDLE pipe, const std::atomic<bool>& stop, std::mutex& mutex,
               std::condition_variable& changed, std::vector<std::string>& lines,
               const char* onlyWithPrefix)
{
    static const bool echo = std::getenv("KL_ECHO_TRACE") != nullptr;
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking, so the thread can notice stop; a failed peek
        // means the pipe is broken.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            break;
        // Stop only ends the loop once the pipe is empty, so nothing already written is lost.
        if (available == 0) {
            if (stop)
                break;
            Sleep(10);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
            break;
        // A partial line stays in pending until its newline arrives in a later read.
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // rfind at position 0 tests for a prefix; the prefix stays in the stored line.
            if (onlyWithPrefix != nullptr && line.rfind(onlyWithPrefix, 0) != 0)
                continue;
            // KL_ECHO_TRACE=1 shows what the program says as it says it.
            if (echo)
                std::fprintf(stderr, "%s\n", line.c_str());
            // One lock and notification per line, so a waiter can match a line as soon as it is
            // complete.
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        }
    }
}

struct Search {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* title;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId)
        return TRUE;
    if (search->visibleOnly && !IsWindowVisible(window))
        return TRUE;
    // The buffer serves for the class name and then the title; longer texts are cut at 255
    // characters and will not match.
    wchar_t text[256] = {};
    if (search->className != nullptr) {
        GetClassNameW(window, text, 256);
        if (wcscmp(text, search->className) != 0)
            return TRUE;
    }
    if (search->title != nullptr) {
        GetWindowTextW(window, text, 256);
        if (wcscmp(text, search->title) != 0)
            return TRUE;
    }
    search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> windowsOf(DWORD processId, const wchar_t* className, const wchar_t* title, bool visibleOnly)
{
    Search search{ processId, className, title, visibleOnly, {} };
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

ProgramProcess::ProgramProcess(const std::wstring& program, const std::wstring& arguments,
                               const std::wstring& workingDirectory,
                               const std::vector<std::wstring>& environment)
{
    // The pipes are made inheritable for the child's ends; the parent's ends are then made
    // non-inheritable so the child holds no copy that would keep a pipe from breaking.
    SECURITY_ATTRIBUTES inherit{ sizeof inherit, nullptr, TRUE };
    HANDLE errorsWrite = nullptr, outputWrite = nullptr, inputRead = nullptr;
    CreatePipe(&errorsRead, &errorsWrite, &inherit, 0);
    CreatePipe(&outputRead, &outputWrite, &inherit, 0);
    CreatePipe(&inputRead, &inputWrite, &inherit, 0);
    SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = errorsWrite;

    std::vector<std::wstring> variables = environment;
    // The trace is always switched on, because every wait in this class reads it.
    variables.push_back(L"KL_UPGRADER_TRACE=1");
    std::wstring block = environmentWith(variables);
    // The program is quoted so a path with blanks stays one word; CreateProcessW may write into
    // the command line, hence the mutable buffer.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;

    PROCESS_INFORMATION info{};
    // The environment block is wide, which CREATE_UNICODE_ENVIRONMENT declares.
    if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       &block[0], workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                       &info)) {
        process = info.hProcess;
        processId = info.dwProcessId;
        CloseHandle(info.hThread);
    }
    // Closing the parent's copies of the child's ends lets the pipes break once the child and
    // anything it handed them to have gone; if the start failed, the readers find broken pipes and
    // end at once.
    CloseHandle(errorsWrite);
    CloseHandle(outputWrite);
    CloseHandle(inputRead);
    // Standard error keeps only trace lines, in lines; standard output keeps every line, in
    // output.
    errorsThread = std::thread([this] { readLines(errorsRead, stopReading, mutex, changed, lines, "KLTRACE "); });
    outputThread = std::thread([this] { readLines(outputRead, stopReading, mutex, changed, output, nullptr); });
}

ProgramProcess::~ProgramProcess()
{
    if (process != nullptr) {
        // A box left open keeps the program in its loop: close those too.
        waitUntil([&] {
            for (HWND box : boxes())
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            close();
            return waitForExit(std::chrono::milliseconds(200)) != STILL_ACTIVE;
        }, std::chrono::seconds(30));
        if (waitForExit(std::chrono::milliseconds(0)) == STILL_ACTIVE) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
    }
    CloseHandle(inputWrite);
    // What the program wrote is in the pipes by now.
    stopReading = true;
    errorsThread.join();
    outputThread.join();
    CloseHandle(errorsRead);
    CloseHandle(outputRead);
}

HWND ProgramProcess::mainWindow() const
{
    const std::vector<HWND> found = windowsOf(processId, nullptr, mainWindowTitle, true);
    return found.empty() ? nullptr : found.front();
}

HWND ProgramProcess::waitForMainWindow()
{
    HWND window = nullptr;
    waitUntil([&] {
        window = mainWindow();
        // A process that has ended stops the wait at once, and the result is then null.
        return window != nullptr || waitForExit(std::chrono::milliseconds(0)) != STILL_ACTIVE;
    });
    return window;
}

std::vector<HWND> ProgramProcess::boxes() const
{
    return windowsOf(processId, L"#32770", nullptr, false);
}

HWND ProgramProcess::waitForBox(const std::wstring& text)
{
    HWND box = nullptr;
    waitUntil([&] {
        // Only visible boxes count here, unlike boxes().
        for (HWND b : windowsOf(processId, L"#32770", nullptr, true)) {
            if (text.empty() || boxText(b) == text) {
                box = b;
                return true;
            }
        }
        return false;
    });
    return box;
}

bool ProgramProcess::closeBox(HWND box)
{
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // PostMessageW returns before the box handles OK, so the wait is for the window to be
    // destroyed.
    return waitUntil([&] { return !IsWindow(box); });
}

std::wstring ProgramProcess::boxTitle(HWND box)
{
    wchar_t text[512] = {};
    GetWindowTextW(box, text, 512);
    return text;
}

std::wstring ProgramProcess::boxText(HWND box)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    return text;
}

std::vector<std::string> ProgramProcess::traceLines() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

std::string ProgramProcess::waitForTrace(const std::vector<std::string>& fragments,
                                         std::chrono::milliseconds limit)
{
    return waitForTraceAfter(0, fragments, limit);
}

std::string ProgramProcess::waitForTraceAfter(size_t mark, const std::vector<std::string>& fragments,
                                              std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // seen survives between wakes, so each wake scans only new lines; an empty fragment list
    // matches the first line at or after mark, and a timeout returns empty.
    size_t seen = mark;
    std::string match;
    changed.wait_for(lock, limit, [&] {
        for (; seen < lines.size(); ++seen) {
            const std::string& line = lines[seen];
            if (std::all_of(fragments.begin(), fragments.end(),
                            [&](const std::string& f) { return line.find(f) != std::string::npos; })) {
                match = line;
                return true;
            }
        }
        return false;
    });
    return match;
}

std::string ProgramProcess::lastScreen() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Newest first, so the screen the program shows now is returned.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("\"event\": \"screen\"") != std::string::npos)
            return *it;
    return {};
}

std::vector<std::string> ProgramProcess::outputLines() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return output;
}

std::string ProgramProcess::waitForOutput(const std::string& fragment, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The scan starts at 0, so a matching line written before the call is found at once.
    size_t seen = 0;
    std::string match;
    changed.wait_for(lock, limit, [&] {
        for (; seen < output.size(); ++seen)
            if (output[seen].find(fragment) != std::string::npos) {
                match = output[seen];
                return true;
            }
        return false;
    });
    return match;
}

DWORD ProgramProcess::waitForExit(std::chrono::milliseconds limit)
{
    // A process that never started reads as still running.
    if (process == nullptr)
        return STILL_ACTIVE;
    // A zero limit only polls; the code is STILL_ACTIVE while the process runs.
    WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

void ProgramProcess::close()
{
    // Hidden main windows are closed too.
    for (HWND window : windowsOf(processId, nullptr, mainWindowTitle, false))
        PostMessageW(window, WM_CLOSE, 0, 0);
}

void ProgramProcess::send(const std::string& line)
{
    // The newline ends one command for the simulated device.
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(inputWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A click on the main window at a point of its client area. The mouse comes
// from elsewhere first: JUCE takes a move to where it already is for no move,
// and drops moves that follow each other too closely.
void click(HWND window, int x, int y)
{
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    Sleep(50);
    const LPARAM at = MAKELPARAM(x, y);
    SendMessageW(window, WM_MOUSEMOVE, 0, at);
    Sleep(50);
    // Down and up follow with no pause, and SendMessageW returns only after the window has handled
    // each.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
}

// The centres of the Load and Execute buttons.
void clickLoad(HWND window)
{
    click(window, 214 + 51, 321 + 12);
}

void clickExecute(HWND window)
{
    click(window, 318 + 52, 321 + 12);
}
