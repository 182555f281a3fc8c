/*
 * Builds one registry case as .reg text and checks that regedit applied it. The constructor opens
 * the text with deletions of the ASIO driver list and of the owned class keys. Then key, driver
 * and driverClass append sections and record each path and value name. import writes the file to a
 * temporary path, runs regedit silently and reopens the registry to confirm each recorded key and
 * value exists, and that each deleted key is either absent or holds only keys the case wrote. The
 * free helpers format .reg value data and place files.
 */
#include "TestRegistry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace asiotest {

namespace {

// The root key and the rest of a path as a .reg file names them.
bool splitPath(const std::string& path, HKEY& root, std::string& rest)
{
    // Each prefix keeps its trailing backslash, so a bare root with no subkey is not split. The
    // comparison is case-sensitive.
    static const std::pair<const char*, HKEY> roots[] = {
        {"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
        {"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
    };
    for (const auto& candidate : roots) {
        const std::string prefix = candidate.first;
        if (path.compare(0, prefix.size(), prefix) == 0) {
            root = candidate.second;
            rest = path.substr(prefix.size());
            return true;
        }
    }
    return false;
}

std::string lowered(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when the key `inner` is `outer` or lies beneath it.
bool within(const std::string& inner, const std::string& outer)
{
    const std::string a = lowered(inner);
    const std::string b = lowered(outer) + "\\";
    // The appended backslash stops "...\ab" from counting as beneath "...\a". For example, inner
    // "HKLM\A\B" and outer "hklm\a" give b = "hklm\a\", and a = "hklm\a\b" starts with it.
    return a + "\\" == b || a.compare(0, b.size(), b) == 0;
}

bool sameFile(const std::string& first, const std::string& second)
{
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    // Either file missing counts as a difference.
    if (!a || !b)
        return false;
    return std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {});
}

} // namespace

std::string classId(unsigned family, unsigned number)
{
    char buffer[40];
    // Both numbers are written in uppercase hex, zero-padded. Family 1 and number 2 give 0001 in
    // the fourth group and 000000000002 in the last. The 40-byte buffer holds the 38 characters
    // and the NUL.
    std::snprintf(buffer, sizeof buffer, "{4B4C5450-%04X-4000-8000-%012X}", family, number);
    return buffer;
}

std::string besideProgram(const char* file)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string result(path, length);
    // Cuts the module path just after its last backslash, so `file` is joined to the folder.
    return result.substr(0, result.find_last_of('\\') + 1) + file;
}

// The launcher finds a server file only by a path shorter than OFS_MAXPATHNAME,
// and a build folder can be deep: the driver is registered from a short copy
// on the prefix's own drive.
std::string driverServerPath()
{
    struct Copy {
        std::string path;
        std::string error;
    };
    // The lambda runs once per process. Its path and error are kept, so every later call reports
    // the same failure into the test that is running.
    static const Copy copy = [] {
        const std::string built = besideProgram("asiopanel_testdriver.dll");
        const std::string path = "C:\\kltest\\asiopanel_testdriver.dll";
        // The result is ignored: a folder that already exists is fine.
        CreateDirectoryA("C:\\kltest", nullptr);
        // FALSE lets the copy overwrite an earlier one.
        if (CopyFileA(built.c_str(), path.c_str(), FALSE))
            return Copy{path, ""};
        // A copy still loaded by another process cannot be replaced; it will
        // do when it is this build.
        const DWORD error = GetLastError();
        if (sameFile(built, path))
            return Copy{path, ""};
        return Copy{path, "cannot copy " + built + " to " + path + " (error " + std::to_string(error)
                              + "), and the copy there is another build"};
    }();
    if (!copy.error.empty())
        ADD_FAILURE() << copy.error;
    return copy.path;
}

std::string tempFile(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // The process id keeps test programs that run at once from sharing a file.
    return std::string(folder) + "asiopanel-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

std::string text(const std::string& value)
{
    std::string quoted = "\"";
    for (char c : value) {
        // Backslash and quote get a backslash in front, so C:\a becomes "C:\\a".
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string dword(DWORD value)
{
    char buffer[16];
    // Eight lowercase hex digits: 255 gives dword:000000ff.
    std::snprintf(buffer, sizeof buffer, "dword:%08lx", static_cast<unsigned long>(value));
    return buffer;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    // An absent file fails to open, and the loop reads nothing.
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

RegFile::RegFile(const std::vector<std::string>& ownedClasses)
{
    // The deletions come first in the text, so the sections added later recreate keys beneath
    // them.
    deleted.push_back("HKEY_LOCAL_MACHINE\\Software\\ASIO");
    for (const std::string& owned : ownedClasses)
        deleted.push_back("HKEY_CLASSES_ROOT\\CLSID\\" + owned);
    content = "REGEDIT4\r\n\r\n";
    for (const std::string& path : deleted)
        content += "[-" + path + "]\r\n";
}

RegFile& RegFile::key(const std::string& path, const Values& values)
{
    // Each call opens a new section. Value data is written raw, so callers pass it already
    // formatted by text or dword.
    content += "\r\n[" + path + "]\r\n";
    Key added{path, {}};
    for (const auto& value : values) {
        // An empty name writes "@", the key's default value.
        content += (value.first.empty() ? "@" : text(value.first)) + "=" + value.second + "\r\n";
        added.values.push_back(value.first);
    }
    // Recorded so that import can read the key and its value names back.
    written.push_back(added);
    return *this;
}

RegFile& RegFile::driver(const std::string& subkey, const std::string& classIdText, const char* description)
{
    Values values{{"clsid", text(classIdText)}};
    if (description != nullptr)
        values.emplace_back("description", text(description));
    return key("HKEY_LOCAL_MACHINE\\Software\\ASIO\\" + subkey, values);
}

RegFile& RegFile::driverClass(const std::string& classIdText, const Values& behaviour)
{
    std::string classKey = "HKEY_CLASSES_ROOT\\CLSID\\" + classIdText;
    std::string server = driverServerPath();
    // The launcher tests a server file with OpenFile, which takes no longer paths.
    if (server.size() >= OFS_MAXPATHNAME)
        ADD_FAILURE() << "build in a shorter folder: the driver's path has " << server.size()
                      << " characters, the launcher finds a file by a path of at most "
                      << OFS_MAXPATHNAME - 1;
    // The server path becomes the default value of InprocServer32.
    key(classKey + "\\InprocServer32", {{"", text(server)}});
    return key(classKey + "\\TestDriver", behaviour);
}

::testing::AssertionResult RegFile::import() const
{
    std::string path = tempFile("case.reg");
    {
        // Binary mode writes the CRLF line ends as they stand.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
        if (!file)
            return ::testing::AssertionFailure() << "cannot write " << path;
    }
    // /S keeps regedit silent. CreateProcessA may modify its command line, hence the writable
    // &command[0].
    std::string command = "regedit.exe /S \"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return ::testing::AssertionFailure() << "cannot run regedit: error " << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts at 1, so an exit code that cannot be read counts as a failure.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (exitCode != 0)
        return ::testing::AssertionFailure() << "regedit ended with " << exitCode;

    for (const Key& key : written) {
        HKEY root;
        std::string rest;
        HKEY handle;
        if (!splitPath(key.path, root, rest) || RegOpenKeyExA(root, rest.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "not imported: " << key.path;
        for (const std::string& value : key.values) {
            // A nullptr name queries the key's default value.
            if (RegQueryValueExA(handle, value.empty() ? nullptr : value.c_str(), nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS) {
                RegCloseKey(handle);
                return ::testing::AssertionFailure() << "not imported: " << key.path << " value \"" << value << "\"";
            }
        }
        RegCloseKey(handle);
    }
    for (const std::string& gone : deleted) {
        HKEY root;
        std::string rest;
        HKEY handle;
        // A deleted key that cannot be opened counts as gone.
        if (!splitPath(gone, root, rest) || RegOpenKeyExA(root, rest.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            continue;
        // Written anew: only what this file wrote may be beneath it.
        char name[256];
        std::string leftOver;
        // Stops at the first subkey that lies under no written key, or when enumeration fails.
        // Each name buffer of 256 fits a key name of up to 255 characters.
        for (DWORD i = 0; leftOver.empty(); ++i) {
            DWORD size = sizeof name;
            if (RegEnumKeyExA(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            const std::string subkey = gone + "\\" + name;
            bool wanted = false;
            for (const Key& key : written)
                wanted = wanted || within(key.path, subkey);
            if (!wanted)
                leftOver = subkey;
        }
        RegCloseKey(handle);
        bool rewritten = false;
        // A deleted key still present passes only if the case wrote it or something beneath it.
        // For example, Software\ASIO survives once driver() has written Software\ASIO\X.
        for (const Key& key : written)
            rewritten = rewritten || within(key.path, gone);
        if (!rewritten)
            return ::testing::AssertionFailure() << "not deleted: " << gone;
        if (!leftOver.empty())
            return ::testing::AssertionFailure() << "not deleted: " << leftOver;
    }
    return ::testing::AssertionSuccess();
}

} // namespace asiotest
