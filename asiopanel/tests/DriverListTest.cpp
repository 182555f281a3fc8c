// The driver list against registrations in the test prefix and the stand-in
// driver DLL, in this process.

#include "DriverList.h"
#include "TestRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace asiotest;

namespace {

// ownedClasses lists every class text this file registers; registry() hands it to each RegFile it
// makes.
constexpr unsigned family = 0xD1;
const std::string classA = classId(family, 1);
const std::string classB = classId(family, 2);
const std::string classC = classId(family, 3);
const std::string classD = classId(family, 4);
const std::string classE = classId(family, 5);
const std::string classF = classId(family, 6);
// Not a GUID: its entry is still listed, but creating its object fails with a COM error.
const std::string notAClassId = "KlTestNotAClassId";
const std::vector<std::string> ownedClasses{classA, classB, classC, classD, classE, classF, notAClassId};

// ASCII-only lower-casing, used to register a class, or write a clsid text, in a letter case
// different from the other side.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

class DriverListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The global outlives every list, so each test starts with it null. The log is deleted so
        // that log() shows only this test's calls.
        loadedDriver = nullptr;
        DeleteFileA(logPath.c_str());
    }

    RegFile registry() const
    {
        return RegFile(ownedClasses);
    }

    // Behaviour values of one registered class, logging to this test's file.
    Values behaviour(const char* tag, Values extra = {}) const
    {
        // The driver's log lines begin with this tag, as "A:create" in the tests below shows.
        extra.emplace_back("tag", text(tag));
        extra.emplace_back("log", text(logPath));
        return extra;
    }

    std::vector<std::string> log() const
    {
        return readLines(logPath);
    }

    static std::string name(const DriverList& list, int index)
    {
        // 256 bytes is more than any name field holds, so names come back uncut.
        char buffer[256] = {};
        EXPECT_EQ(0, list.getName(index, buffer, sizeof buffer));
        return buffer;
    }

    const std::string logPath = tempFile("driverlist.log");
};

using Names = std::vector<std::string>;

Names allNames(const DriverList& list)
{
    Names names;
    for (int i = 0; i < list.getCount(); ++i) {
        char buffer[256] = {};
        // The result is ignored because indices 0 to getCount()-1 all exist.
        list.getName(i, buffer, sizeof buffer);
        names.push_back(buffer);
    }
    return names;
}

TEST_F(DriverListTest, EmptyListLeavesComUninitialised)
{
    // No key at all, then a key whose only subkey is not acceptable.
    RegFile noKey = registry();
    // The subkey's class is never registered, so the walk skips it and the list is empty.
    RegFile nothingAcceptable = registry();
    nothingAcceptable.driver("unregistered", classA, "Unregistered");
    for (const RegFile* setup : {&noKey, &nothingAcceptable}) {
        ASSERT_TRUE(setup->import());
        // A thread of its own, so that what COM state it ends with is the list's.
        std::thread([] {
            DriverList list;
            EXPECT_EQ(0, list.getCount());
            char names[3][32];
            // Filled with 'x' to show that fillNames writes no row when there are no entries.
            std::memset(names, 'x', sizeof names);
            EXPECT_EQ(0, list.fillNames(names, 3));
            EXPECT_EQ('x', names[0][0]);
            APTTYPE type;
            APTTYPEQUALIFIER qualifier;
            // The list made no CoInitialize call on this thread.
            EXPECT_EQ(CO_E_NOTINITIALIZED, CoGetApartmentType(&type, &qualifier));
        }).join();
    }

    // One accepted subkey is enough for the list to call CoInitialize.
    ASSERT_TRUE(registry().driver("one", classA, "One").driverClass(classA).import());
    std::thread([] {
        DriverList list;
        EXPECT_EQ(1, list.getCount());
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        ASSERT_EQ(S_OK, CoGetApartmentType(&type, &qualifier));
        // CoInitialize gives the thread a single-threaded apartment.
        EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
        // Undoes the list's CoInitialize, which the list does not undo itself.
        CoUninitialize();
    }).join();
}

TEST_F(DriverListTest, UnacceptableSubkeysAreSkippedWithConsecutiveIndices)
{
    // Subkeys are listed in name order.
    RegFile setup = registry();
    // Only k01, k08, k09 and k10 are accepted. k02 has no clsid, k03's class is unregistered,
    // k04's class has no InprocServer32 key, k05's file does not exist, and k06's clsid and k07's
    // server path are not text.
    setup.driver("k01", classA, "First")
        .key("HKEY_LOCAL_MACHINE\\Software\\ASIO\\k02 no clsid", {{"description", text("No clsid")}})
        .driver("k03 unregistered", classId(family, 99), "Unregistered")
        .driver("k04 no server key", classD, "No server key")
        .key("HKEY_CLASSES_ROOT\\CLSID\\" + classD, {{"", text("class without server")}})
        .driver("k05 missing file", classE, "Missing file")
        .key("HKEY_CLASSES_ROOT\\CLSID\\" + classE + "\\InprocServer32",
             {{"", text("Z:\\nonexistent\\asiopanel\\gone.dll")}})
        .key("HKEY_LOCAL_MACHINE\\Software\\ASIO\\k06 clsid not text",
             {{"clsid", dword(1)}, {"description", text("Clsid not text")}})
        .driver("k07 server not text", classF, "Server not text")
        .key("HKEY_CLASSES_ROOT\\CLSID\\" + classF + "\\InprocServer32", {{"", dword(1)}})
        .driver("k08", classB, "Second")
        // The class is registered in lower case, the text names it in upper case,
        .driver("k09", classC, "Third")
        // and the other way round.
        .driver("k10", lowerCase(classA), "Fourth")
        .driverClass(classA, behaviour("A"))
        .driverClass(classB, behaviour("B"))
        .driverClass(lowerCase(classC), behaviour("C"));
    ASSERT_TRUE(setup.import());

    DriverList list;
    // Skipped subkeys take no index, so Second is index 1 although eight subkeys come before it.
    EXPECT_EQ((Names{"First", "Second", "Third", "Fourth"}), allNames(list));

    // Each index reaches its own driver.
    IASIO* second = nullptr;
    IASIO* third = nullptr;
    ASSERT_EQ(0, list.createObject(1, &second));
    ASSERT_EQ(0, list.createObject(2, &third));
    list.releaseObject(1);
    list.releaseObject(2);
    // Index 1 reaches class B and index 2 reaches class C, each created and released once.
    EXPECT_EQ((Names{"B:create", "C:create", "B:release", "C:release"}), log());
}

TEST_F(DriverListTest, NameIsTheDescriptionOrElseTheSubkeyName)
{
    // Traced through readText's 256-byte buffer and the 128-byte name field. 200 characters are
    // cut to 127. 255 characters plus the NUL just fill the buffer and are also cut to 127. 256
    // characters need 257 bytes, cannot be read, and the subkey name is used.
    const std::string longText(200, 'L');
    const std::string longestText(255, 'M');
    const std::string tooLongText(256, 'T');

    struct Case {
        const char* subkey;
        std::string description; // raw value data; empty: no value
        std::string expected;
    };
    const std::vector<Case> cases{
        {"n01", text("Plain Driver"), "Plain Driver"},
        {"n02 without description", "", "n02 without description"},
        {"n03", text(longText), longText.substr(0, 127)},
        {"n04", text(longestText), longestText.substr(0, 127)},
        {"n05 description too long", text(tooLongText), "n05 description too long"},
        {"n06 description not text", dword(7), "n06 description not text"},
        {"n07", text(""), ""},
        // Made text without its NUL below: it fills the whole read buffer.
        {"n08 description fills buffer", text("placeholder"), "n08 description fills buffer"},
    };
    RegFile setup = registry();
    for (const Case& c : cases) {
        Values values{{"clsid", text(classA)}};
        // An empty description field means the value is not written at all. n07 writes an empty
        // text instead, which gives an empty name rather than the subkey's.
        if (!c.description.empty())
            values.emplace_back("description", c.description);
        setup.key(std::string("HKEY_LOCAL_MACHINE\\Software\\ASIO\\") + c.subkey, values);
    }
    ASSERT_TRUE(setup.driverClass(classA).import());
    // regedit always stores a NUL; the API stores exactly what it is given.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ASIO\\n08 description fills buffer", 0,
                                           KEY_SET_VALUE, &key));
    // 256 characters, and no NUL after them in memory either: the API would
    // count that one in.
    const std::wstring unterminated(257, L'U');
    // 256 wide characters read through the ANSI call come back as 256 bytes without a NUL. They
    // fill the buffer, so the subkey name is used.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"description", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(unterminated.data()),
                                            256 * sizeof(wchar_t)));
    RegCloseKey(key);

    DriverList list;
    // The ASIO subkeys are listed in name order, n01 to n08, so index i is case i.
    ASSERT_EQ(static_cast<int>(cases.size()), list.getCount());
    for (int i = 0; i < list.getCount(); ++i)
        EXPECT_EQ(cases[i].expected, name(list, i)) << cases[i].subkey;
}

TEST_F(DriverListTest, LimitsOfTheRegistryWalk)
{
    // Copies of the stand-in driver under paths of a given length; they are
    // only looked for, never loaded.
    auto serverCopy = [](size_t length) {
        const std::string folder = "C:\\kltest\\";
        // For example, length 127 gives the 10-character folder, 113 fill characters and ".dll",
        // 127 in all.
        std::string path = folder + std::string(length - folder.size() - 4, 'p') + ".dll";
        EXPECT_TRUE(CopyFileA(driverServerPath().c_str(), path.c_str(), FALSE)) << path << ": " << GetLastError();
        return path;
    };
    const std::string path127 = serverCopy(127);
    const std::string path128 = serverCopy(128);
    ASSERT_EQ(127u, path127.size());
    ASSERT_EQ(128u, path128.size());

    struct Case {
        const char* what;
        std::function<void(RegFile&)> setup;
        Names expected;
    };
    // Subkeys are listed in name order: "a" first, "c" last.
    auto longSubkey = [this](size_t length) {
        return [this, length](RegFile& reg) {
            reg.driver("a", classA, "First")
                .driver("b" + std::string(length - 1, 'b'), classA, "Long subkey")
                .driver("c", classA, "Last")
                .driverClass(classA, behaviour("A"));
        };
    };
    // Class B has only an InprocServer32 path, and findServerFile needs no more than that to
    // accept the entry.
    auto server = [this](const std::string& path) {
        return [this, path](RegFile& reg) {
            reg.driver("a", classA, "First")
                .driver("b", classB, "Long server path")
                .driverClass(classA, behaviour("A"))
                .key("HKEY_CLASSES_ROOT\\CLSID\\" + classB + "\\InprocServer32", {{"", text(path)}});
        };
    };
    const std::vector<Case> cases{
        {"subkey name of 127 characters", longSubkey(127), {"First", "Long subkey", "Last"}},
        // RegEnumKeyA has 128 bytes for the name: the walk ends there.
        {"subkey name of 128 characters", longSubkey(128), {"First"}},
        {"server path of 127 characters", server(path127), {"First", "Long server path"}},
        // Looked for with OpenFile, which takes paths of up to 127 characters.
        {"server path of 128 characters", server(path128), {"First"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegFile reg = registry();
        c.setup(reg);
        ASSERT_TRUE(reg.import());
        DriverList list;
        // At 128 characters the subkey case also loses "c", since the walk ends there; the server
        // case loses only its own entry.
        EXPECT_EQ(c.expected, allNames(list));
    }
}

TEST_F(DriverListTest, GetNameCutsLongNamesToTheSize)
{
    const std::string name31 = "Thirty-one characters long name";
    const std::string name32 = "Thirty-two characters long name!";
    ASSERT_EQ(31u, name31.size());
    ASSERT_EQ(32u, name32.size());
    // Both subkeys share class A, so the entries differ only by name.
    ASSERT_TRUE(registry()
                    .driver("g1", classA, name31.c_str())
                    .driver("g2", classA, name32.c_str())
                    .driverClass(classA)
                    .import());
    DriverList list;

    struct Case {
        int index;
        unsigned size;
        std::string expected; // what is written, with its NUL
    };
    // Traced through getName. A 32-character name at size 32 does not fit with its NUL, so 28
    // characters and "..." are written. At size 31 the 31-character name gets 27 characters and
    // "...". Sizes 4, 3 and 1 give "...", ".." and "".
    const std::vector<Case> cases{
        {0, 32, name31},
        {1, 32, name32.substr(0, 28) + "..."},
        {1, 33, name32},
        {0, 31, name31.substr(0, 27) + "..."},
        {0, 4, "..."},
        {0, 3, ".."},
        {0, 1, ""},
    };
    for (const Case& c : cases) {
        // The 'x' filling shows where writing stopped.
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(0, list.getName(c.index, buffer, c.size));
        EXPECT_EQ(c.expected, std::string(buffer)) << c.index << "/" << c.size;
        // The byte after the NUL keeps its 'x', so nothing is written beyond the returned text.
        EXPECT_EQ('x', buffer[c.expected.size() + 1]) << "written past the name";
    }
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // Size 0 writes nothing and still returns 0.
    EXPECT_EQ(0, list.getName(0, untouched, 0));
    EXPECT_EQ('x', untouched[0]);

    // Loading by name compares against the cut form.
    EXPECT_FALSE(list.loadByName(name32.c_str()));
    EXPECT_TRUE(list.loadByName((name32.substr(0, 28) + "...").c_str()));
    char current[32];
    ASSERT_TRUE(list.getCurrentName(current));
    EXPECT_EQ(name32.substr(0, 28) + "...", current);
    list.unloadCurrent();
}

TEST_F(DriverListTest, ArgumentErrorsComeInTheirOrder)
{
    ASSERT_TRUE(registry().driver("only", classA, "Only").driverClass(classA, behaviour("A")).import());
    DriverList list;
    char buffer[32];
    IASIO* object = nullptr;

    // A null buffer or object pointer is reported before the index is looked at.
    EXPECT_EQ(listErrorNullArgument, list.getName(5, nullptr, 32));
    EXPECT_EQ(listErrorNoEntry, list.getName(1, buffer, 32));
    EXPECT_EQ(listErrorNoEntry, list.getName(-1, buffer, 32));
    EXPECT_EQ(listErrorNullArgument, list.createObject(5, nullptr));
    EXPECT_EQ(listErrorNoEntry, list.createObject(1, &object));
    EXPECT_EQ(listErrorNoEntry, list.createObject(-1, &object));

    ASSERT_EQ(0, list.createObject(0, &object));
    ASSERT_NE(nullptr, object);
    IASIO* second = nullptr;
    EXPECT_EQ(listErrorNullArgument, list.createObject(0, nullptr));
    // The second call returns before any creation, so second stays null.
    EXPECT_EQ(listErrorAlreadyCreated, list.createObject(0, &second));
    EXPECT_EQ(nullptr, second);

    EXPECT_EQ(0, list.releaseObject(0));
    // Releasing nothing, or an entry that does not exist, does nothing.
    EXPECT_EQ(0, list.releaseObject(0));
    EXPECT_EQ(0, list.releaseObject(1));
    EXPECT_EQ(0, list.releaseObject(-1));
    // Only one creation and one release reached the driver.
    EXPECT_EQ((Names{"A:create", "A:release"}), log());

    // Released, the entry can be created again.
    ASSERT_EQ(0, list.createObject(0, &object));
    list.releaseObject(0);
}

TEST_F(DriverListTest, FailedCreationPassesTheComResultOn)
{
    // Entry 0's class is registered to fail creation. Entry 1's clsid text is no GUID but has a
    // server path, so both entries are listed.
    ASSERT_TRUE(registry()
                    .driver("c1 refused", classA, "Refused")
                    .driverClass(classA, behaviour("A", {{"createResult", dword(0x80004005)}}))
                    .driver("c2 not a class id", notAClassId, "Not a class id")
                    .key("HKEY_CLASSES_ROOT\\CLSID\\" + notAClassId + "\\InprocServer32",
                         {{"", text(driverServerPath())}})
                    .import());
    DriverList list;
    ASSERT_EQ(2, list.getCount());
    IASIO* object = nullptr;

    // The class's registered createResult comes back as the call's result.
    EXPECT_EQ(static_cast<int>(E_FAIL), list.createObject(0, &object));
    // The entry holds nothing: the same failure again, not "already created".
    EXPECT_EQ(static_cast<int>(E_FAIL), list.createObject(0, &object));
    EXPECT_EQ((Names{"A:createFailed", "A:createFailed"}), log());

    // A class text that is no GUID is kept with a zero class: COM refuses it.
    int result = list.createObject(1, &object);
    // The result is negative like any failing HRESULT, and it is none of the list's own codes.
    EXPECT_LT(result, 0);
    EXPECT_NE(listErrorNullArgument, result);
    EXPECT_NE(listErrorAlreadyCreated, result);
    EXPECT_NE(listErrorNoEntry, result);
}

TEST_F(DriverListTest, FillNamesAndCurrentName)
{
    ASSERT_TRUE(registry()
                    .driver("f1", classA, "Alpha")
                    .driver("f2", classB, "Beta")
                    .driver("f3", classC, "Gamma")
                    .driverClass(classA)
                    .driverClass(classB)
                    .driverClass(classC)
                    .import());
    DriverList list;
    char names[5][32];

    std::memset(names, 'x', sizeof names);
    // max 2 of 3 entries: two rows are written and the third is untouched.
    EXPECT_EQ(2, list.fillNames(names, 2));
    EXPECT_STREQ("Alpha", names[0]);
    EXPECT_STREQ("Beta", names[1]);
    EXPECT_EQ('x', names[2][0]);

    std::memset(names, 'x', sizeof names);
    // max is larger than the count, so only the 3 entries' rows are written.
    EXPECT_EQ(3, list.fillNames(names, 5));
    EXPECT_STREQ("Gamma", names[2]);
    EXPECT_EQ('x', names[3][0]);
    EXPECT_EQ('x', names[4][0]);

    char current[32];
    std::memset(current, 'x', sizeof current);
    // Nothing is current, so the call returns false and the buffer is emptied.
    EXPECT_FALSE(list.getCurrentName(current));
    EXPECT_STREQ("", current);
    ASSERT_TRUE(list.loadByName("Beta"));
    EXPECT_TRUE(list.getCurrentName(current));
    EXPECT_STREQ("Beta", current);
    list.unloadCurrent();
    EXPECT_FALSE(list.getCurrentName(current));
}

TEST_F(DriverListTest, LoadByName)
{
    ASSERT_TRUE(registry()
                    .driver("l1", classA, "Alpha")
                    .driver("l2", classB, "Twin")
                    .driver("l3", classC, "Twin")
                    .driverClass(classA, behaviour("A"))
                    .driverClass(classB, behaviour("B"))
                    .driverClass(classC, behaviour("C"))
                    .import());
    DriverList list;
    char current[32];

    ASSERT_TRUE(list.loadByName("Alpha"));
    // The global is the loaded entry's object.
    IASIO* alpha = loadedDriver;
    ASSERT_NE(nullptr, alpha);

    // Unknown names, also in other letter case, change nothing.
    EXPECT_FALSE(list.loadByName("Nothing"));
    EXPECT_FALSE(list.loadByName("alpha"));
    EXPECT_EQ(alpha, loadedDriver);
    ASSERT_TRUE(list.getCurrentName(current));
    EXPECT_STREQ("Alpha", current);
    EXPECT_EQ((Names{"A:create"}), log());

    // The current driver's own name makes a new object.
    EXPECT_TRUE(list.loadByName("Alpha"));
    EXPECT_NE(nullptr, loadedDriver);
    // loadByIndex unloads the current driver before creating, so Alpha is released and created
    // anew rather than refused as already created.
    EXPECT_EQ((Names{"A:create", "A:release", "A:create"}), log());

    // Of equal names the first entry is taken by name; by index either.
    EXPECT_TRUE(list.loadByName("Twin"));
    EXPECT_TRUE(list.loadByIndex(2));
    // Loading Twin by name releases A and creates B at index 1; loading index 2 releases B and
    // creates C.
    EXPECT_EQ((Names{"A:create", "A:release", "A:create", "A:release", "B:create", "B:release", "C:create"}), log());
    // An unknown index fails before anything is unloaded, so C stays loaded.
    EXPECT_FALSE(list.loadByIndex(3));
    EXPECT_FALSE(list.loadByIndex(-1));
    EXPECT_NE(nullptr, loadedDriver);

    list.unloadCurrent();
    // unloadCurrent releases C's object and nulls the global through releaseObject.
    EXPECT_EQ(nullptr, loadedDriver);
    EXPECT_FALSE(list.getCurrentName(current));
    EXPECT_EQ("C:release", log().back());

    // A list that goes away gives its driver back and forgets it.
    {
        DriverList other;
        ASSERT_TRUE(other.loadByName("Alpha"));
    }
    // The destructor released Alpha's object and nulled the global, which pointed at it.
    EXPECT_EQ(nullptr, loadedDriver);
    const Names lines = log();
    // Only the last two lines come from the other list; the first list's lines come before them.
    EXPECT_EQ((Names{"A:create", "A:release"}), Names(lines.end() - 2, lines.end()));
}

TEST_F(DriverListTest, FailedLoadReloadsThePreviousDriver)
{
    ASSERT_TRUE(registry()
                    .driver("r1", classA, "Alpha")
                    .driver("r2", classB, "Broken")
                    .driverClass(classA, behaviour("A"))
                    .driverClass(classB, behaviour("B", {{"createResult", dword(0x8007000E)}}))
                    .import());
    DriverList list;
    char current[32];

    // With nothing loaded before, nothing is loaded after.
    EXPECT_FALSE(list.loadByName("Broken"));
    EXPECT_EQ(nullptr, loadedDriver);
    EXPECT_FALSE(list.getCurrentName(current));
    EXPECT_EQ((Names{"B:createFailed"}), log());

    // The log is cleared so the lines below show only this sequence.
    DeleteFileA(logPath.c_str());
    ASSERT_TRUE(list.loadByName("Alpha"));
    EXPECT_FALSE(list.loadByName("Broken"));
    // The failed load leaves Alpha current again.
    ASSERT_TRUE(list.getCurrentName(current));
    EXPECT_STREQ("Alpha", current);
    EXPECT_NE(nullptr, loadedDriver);
    // Alpha is released before Broken is tried, then reloaded by name when Broken's creation
    // fails.
    EXPECT_EQ((Names{"A:create", "A:release", "B:createFailed", "A:create"}), log());
    list.unloadCurrent();
}

TEST_F(DriverListTest, InitDriver)
{
    // Forty characters, longer than the 32-byte name field.
    const std::string longName = "A driver name of forty characters, long.";
    ASSERT_EQ(40u, longName.size());
    ASSERT_TRUE(registry()
                    .driver("i1", classA, "Ready")
                    .driver("i2", classB, "Unterminated")
                    .driver("i3", classC, "Failing")
                    .driverClass(classA, behaviour("A", {{"name", text("Reported Name")}, {"version", dword(7)}}))
                    .driverClass(classB, behaviour("B", {{"name", text(longName)}, {"nameUnterminated", dword(1)}}))
                    .driverClass(classC, behaviour("C", {{"initResult", dword(0)},
                                                         {"errorText", text("Hardware not present")}}))
                    .import());
    DriverList list;
    DriverStatus status;

    // Without a driver only the version and name are reset.
    std::memset(&status, 'x', sizeof status);
    EXPECT_EQ(resultNoDriver, initDriver(status));
    EXPECT_EQ(0, status.version);
    EXPECT_STREQ("No ASIO Driver", status.name);
    EXPECT_EQ('x', status.errorText[0]);

    struct Case {
        const char* driver;
        int result;
        int version;
        std::string name;
        std::string errorText;
        Names log;
    };
    const std::vector<Case> cases{
        {"Ready", 0, 7, "Reported Name", "No ASIO Driver Error",
         {"A:create", "A:init", "A:getDriverName", "A:getDriverVersion"}},
        // 32 bytes and no NUL: cut to 31 characters and terminated.
        {"Unterminated", 0, 1, longName.substr(0, 31), "No ASIO Driver Error",
         {"B:create", "B:init", "B:getDriverName", "B:getDriverVersion"}},
        {"Failing", resultNoDriver, 0, "No ASIO Driver", "Hardware not present",
         {"C:create", "C:init", "C:getErrorMessage"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.driver);
        DeleteFileA(logPath.c_str());
        // Loading needs no earlier unload here, because the previous case ended with
        // unloadCurrent.
        ASSERT_TRUE(list.loadByName(c.driver));
        std::memset(&status, 'x', sizeof status);
        EXPECT_EQ(c.result, initDriver(status));
        EXPECT_EQ(c.version, status.version);
        // strnlen keeps the check inside the field in case the field lacks a NUL.
        EXPECT_EQ(c.name, std::string(status.name, strnlen(status.name, sizeof status.name)));
        EXPECT_EQ(c.errorText, std::string(status.errorText, strnlen(status.errorText, sizeof status.errorText)));
        // Only this case's calls appear, because the log is deleted at the start of each case.
        EXPECT_EQ(c.log, log());
        // A failed init forgets the driver, but its entry keeps the object
        // until the driver is unloaded.
        EXPECT_EQ(c.result == 0, loadedDriver != nullptr);
        IASIO* again = nullptr;
        // Index i is case i's entry, which still holds its object.
        EXPECT_EQ(listErrorAlreadyCreated, list.createObject(static_cast<int>(i), &again));
        list.unloadCurrent();
        // The first log line's first two characters give the tag, such as "A:", so each driver's
        // own release is checked.
        EXPECT_EQ(c.log.front().substr(0, 2) + "release", log().back());
    }
}

TEST_F(DriverListTest, OpenControlPanelPassesTheDriversResultOn)
{
    ASSERT_TRUE(registry()
                    .driver("p1", classA, "Opens")
                    .driver("p2", classB, "Refuses")
                    .driverClass(classA, behaviour("A"))
                    .driverClass(classB, behaviour("B", {{"panelResult", dword(0xFFFFFFFF)}}))
                    .import());
    DriverList list;

    // No driver has been loaded, so no driver is called.
    EXPECT_EQ(resultNoDriver, openControlPanel());
    ASSERT_TRUE(list.loadByName("Opens"));
    EXPECT_EQ(0, openControlPanel());
    // Loading Refuses releases Opens first, as the log shows.
    ASSERT_TRUE(list.loadByName("Refuses"));
    // The driver's registered panelResult comes back through the long result as -1.
    EXPECT_EQ(-1, openControlPanel());
    // Once unloaded, the released driver is not reached any more.
    list.unloadCurrent();
    EXPECT_EQ(resultNoDriver, openControlPanel());
    EXPECT_EQ((Names{"A:create", "A:controlPanel", "A:release", "B:create", "B:controlPanel", "B:release"}), log());
}

} // namespace
