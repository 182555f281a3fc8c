#include "TestRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace asiotest {

std::string classId(unsigned family, unsigned number)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{4B4C5450-%04X-4000-8000-%012X}", family, number);
    return buffer;
}

std::string besideProgram(const char* file)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string result(path, length);
    return result.substr(0, result.find_last_of('\\') + 1) + file;
}

// The launcher finds a server file only by a path shorter than OFS_MAXPATHNAME,
// and a build folder can be deep: the driver is registered from a short copy
// on the prefix's own drive.
std::string driverServerPath()
{
    static const std::string path = [] {
        const std::string built = besideProgram("asiopanel_testdriver.dll");
        const std::string copy = "C:\\kltest\\asiopanel_testdriver.dll";
        CreateDirectoryA("C:\\kltest", nullptr);
        // A copy in use by a driver still loaded elsewhere is the same build.
        if (CopyFileA(built.c_str(), copy.c_str(), FALSE) || GetFileAttributesA(copy.c_str()) != INVALID_FILE_ATTRIBUTES)
            return copy;
        return built;
    }();
    return path;
}

std::string tempFile(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "asiopanel-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

std::string text(const std::string& value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string dword(DWORD value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "dword:%08lx", static_cast<unsigned long>(value));
    return buffer;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

RegFile::RegFile(const std::vector<std::string>& ownedClasses)
{
    content = "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\ASIO]\r\n";
    for (const std::string& owned : ownedClasses)
        content += "[-HKEY_CLASSES_ROOT\\CLSID\\" + owned + "]\r\n";
}

RegFile& RegFile::key(const std::string& path, const Values& values)
{
    content += "\r\n[" + path + "]\r\n";
    for (const auto& value : values)
        content += (value.first.empty() ? "@" : text(value.first)) + "=" + value.second + "\r\n";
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
    key(classKey + "\\InprocServer32", {{"", text(server)}});
    return key(classKey + "\\TestDriver", behaviour);
}

bool RegFile::import() const
{
    std::string path = tempFile("case.reg");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
        if (!file)
            return false;
    }
    std::string command = "regedit.exe /S \"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace asiotest
