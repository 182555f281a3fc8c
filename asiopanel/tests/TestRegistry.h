#pragma once
// Registry cases for the launcher's tests: each case is written as one .reg
// file and imported with regedit, which is much faster under Wine than one
// call per value.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace asiotest {

// A class identifier of the test driver, distinct per test program (`family`)
// so that programs never touch each other's classes.
std::string classId(unsigned family, unsigned number);

// Windows path of a file beside the running test program.
std::string besideProgram(const char* file);
// Where the stand-in driver is registered from (a short path). A copy there
// that cannot be made fresh and differs from the build fails the calling test.
std::string driverServerPath();

// A file in the temporary folder, named for this process.
std::string tempFile(const char* name);

// Value data as a .reg file writes it.
std::string text(const std::string& value);
std::string dword(DWORD value);

// Lines of a driver log; an absent file reads as no lines.
std::vector<std::string> readLines(const std::string& path);

using Values = std::vector<std::pair<std::string, std::string>>;

class RegFile {
public:
    // The case starts from nothing: no "software\asio" key and none of
    // `ownedClasses` registered.
    explicit RegFile(const std::vector<std::string>& ownedClasses);

    // A key with raw values; the name "" is the key's default value.
    RegFile& key(const std::string& path, const Values& values = {});
    // HKLM\Software\ASIO\<subkey> with its "clsid" and, unless null,
    // "description".
    RegFile& driver(const std::string& subkey, const std::string& classIdText, const char* description);
    // The class served by the test driver DLL, with its behaviour values.
    RegFile& driverClass(const std::string& classIdText, const Values& behaviour = {});

    // Writes the file, imports it and reads back that every key and value of
    // it is there and every deleted key is gone, except what the file wrote
    // anew (regedit reports success whatever it could not import).
    ::testing::AssertionResult import() const;

private:
    struct Key {
        std::string path;
        std::vector<std::string> values;
    };
    std::string content;
    std::vector<std::string> deleted;
    std::vector<Key> written;
};

} // namespace asiotest
