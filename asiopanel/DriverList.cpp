/*
 * Reads the subkeys of HKEY_LOCAL_MACHINE software\asio into a linked list once, at construction.
 * A subkey is kept only when its clsid text names a class under HKEY_CLASSES_ROOT clsid whose
 * InprocServer32 file exists. readRegistry calls appendEntry for each subkey, appendEntry asks
 * findServerFile for the file, and accepted entries are numbered 0 upwards in list order.
 * createObject and releaseObject keep at most one COM object per entry. loadByIndex makes one
 * entry current by creating its object into the global loadedDriver, and initDriver and
 * openControlPanel call the driver through that global.
 */
#include "DriverList.h"

#include <cstring>

// Only a copy of the pointer that an entry's object field owns, so nulling it releases nothing.
// The list nulls it wherever it releases that object, and initDriver nulls it after a failed init
// while the entry keeps the object.
IASIO* loadedDriver = nullptr;

namespace {

constexpr unsigned nameSize = 32;

// Reads a text value into `buffer`. A value that is missing, is not text, or
// fills the whole buffer without a terminating NUL counts as unreadable; text
// stored without its NUL is terminated here when there is room.
bool readText(HKEY key, const char* valueName, char* buffer, DWORD capacity)
{
    DWORD type = REG_NONE;
    // size goes in as the capacity and comes back as the bytes stored. A value larger than the
    // buffer makes the query fail with ERROR_MORE_DATA, so a too-long text counts as unreadable
    // rather than being cut.
    DWORD size = capacity;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // Only the returned bytes are searched. For example, "abc" stored with its NUL returns size 4
    // and is found here; stored without it, size is 3 and buffer[3] gets the NUL.
    if (std::memchr(buffer, '\0', size) != nullptr)
        return true;
    if (size >= capacity)
        return false;
    buffer[size] = '\0';
    return true;
}

// Copies `text` into `buffer`, cut to fit, always NUL-terminated.
void copyText(char* buffer, size_t capacity, const char* text)
{
    size_t length = std::strlen(text);
    if (length >= capacity)
        length = capacity - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void lowerCase(char* text)
{
    CharLowerBuffA(text, static_cast<DWORD>(std::strlen(text)));
}

} // namespace

DriverList::DriverList()
{
    readRegistry();
}

DriverList::~DriverList()
{
    while (entries != nullptr) {
        DriverEntry* next = entries->next;
        if (entries->object != nullptr) {
            if (loadedDriver == entries->object)
                loadedDriver = nullptr;
            entries->object->Release();
        }
        delete entries;
        entries = next;
    }
}

void DriverList::readRegistry()
{
    entries = nullptr;
    count = 0;
    HKEY asioKey;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asioKey) == ERROR_SUCCESS) {
        // A subkey name of 128 characters or more does not fit, so RegEnumKeyA fails and the walk
        // ends at that subkey; the subkeys after it are not read.
        char name[128];
        // Any failure ends the walk, not only the end of the subkeys.
        for (DWORD i = 0; RegEnumKeyA(asioKey, i, name, sizeof name) == ERROR_SUCCESS; ++i)
            appendEntry(asioKey, name, 0, entries);
        RegCloseKey(asioKey);
    }
    // Counted from the built list because appendEntry may skip subkeys; the entries carry indices
    // 0 to count-1.
    for (const DriverEntry* entry = entries; entry != nullptr; entry = entry->next)
        ++count;
    // COM is initialised only when there is a driver to create, so an empty list leaves the
    // thread's COM state as it was. The result is ignored.
    if (count > 0)
        (void)CoInitialize(nullptr);
}

void appendEntry(HKEY parent, const char* name, int position, DriverEntry*& list)
{
    // Each entry passed adds one to position, so the new index is position plus the entries
    // already there. For example, readRegistry passes 0, and after two accepted entries the next
    // accepted one gets index 2, whatever was skipped in between.
    DriverEntry** link = &list;
    while (*link != nullptr) {
        link = &(*link)->next;
        ++position;
    }

    HKEY key;
    if (RegOpenKeyExA(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char classIdText[256];
    char path[512];
    // Without a text clsid and an existing server file no entry is made, so a skipped subkey takes
    // no index. findServerFile lower-cases classIdText before it is converted.
    if (!readText(key, "clsid", classIdText, sizeof classIdText)
        || findServerFile(classIdText, path, sizeof path) != 0) {
        RegCloseKey(key);
        return;
    }

    DriverEntry* entry = new DriverEntry{};
    entry->index = position;

    WCHAR wideText[100];
    CLSID classId;
    // Text that does not convert, or is no GUID, leaves classId zero, and the entry is still
    // added.
    if (MultiByteToWideChar(CP_ACP, 0, classIdText, -1, wideText, 100) != 0
        && CLSIDFromString(wideText, &classId) == NOERROR)
        entry->classId = classId;

    // A description longer than the name field is cut to fit.
    char description[256];
    // A description of 256 characters or more cannot be read into this buffer, so the subkey name
    // is used instead.
    if (readText(key, "description", description, sizeof description))
        copyText(entry->name, sizeof entry->name, description);
    else
        copyText(entry->name, sizeof entry->name, name);

    RegCloseKey(key);
    *link = entry;
}

int findServerFile(char* classIdText, char* path, unsigned pathSize)
{
    // Lowering both this text and each subkey name makes the strcmp below ignore letter case; the
    // caller's buffer stays lower-cased.
    lowerCase(classIdText);
    HKEY classesKey;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "clsid", &classesKey) != ERROR_SUCCESS)
        return -1;

    int result = -1;
    char name[512];
    for (DWORD i = 0; RegEnumKeyA(classesKey, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        lowerCase(name);
        if (std::strcmp(name, classIdText) != 0)
            continue;
        HKEY classKey;
        if (RegOpenKeyExA(classesKey, name, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
            HKEY serverKey;
            if (RegOpenKeyExA(classKey, "InprocServer32", 0, KEY_READ, &serverKey) == ERROR_SUCCESS) {
                OFSTRUCT fileInfo;
                if (readText(serverKey, nullptr, path, pathSize)
                    && OpenFile(path, &fileInfo, OF_EXIST) != HFILE_ERROR)
                    result = 0;
                RegCloseKey(serverKey);
            }
            RegCloseKey(classKey);
        }
        // The first matching subkey decides. Without an InprocServer32 key or an existing file the
        // result stays -1 and the search still stops.
        break;
    }
    RegCloseKey(classesKey);
    return result;
}

DriverEntry* DriverList::findEntry(int index) const
{
    for (DriverEntry* entry = entries; entry != nullptr; entry = entry->next)
        if (entry->index == index)
            return entry;
    return nullptr;
}

int DriverList::getCount() const
{
    return count;
}

int DriverList::getName(int index, char* buffer, unsigned size) const
{
    if (buffer == nullptr)
        return listErrorNullArgument;
    const DriverEntry* entry = findEntry(index);
    if (entry == nullptr)
        return listErrorNoEntry;

    size_t length = std::strlen(entry->name);
    if (length < size) {
        std::memcpy(buffer, entry->name, length + 1);
    } else if (size >= 4) {
        // For example, a 32-character name and size 32 give its first 28 characters plus "..." and
        // the NUL, 32 bytes; size 4 gives "..." alone.
        std::memcpy(buffer, entry->name, size - 4);
        std::memcpy(buffer + size - 4, "...", 4);
    } else if (size > 0) {
        // No room for any of the name: as many full stops as fit.
        std::memset(buffer, '.', size - 1);
        buffer[size - 1] = '\0';
    }
    return 0;
}

bool DriverList::getCurrentName(char* buffer) const
{
    if (buffer == nullptr)
        return false;
    if (current >= 0)
        return getName(current, buffer, nameSize) == 0;
    buffer[0] = '\0';
    return false;
}

int DriverList::fillNames(char (*names)[32], int max) const
{
    // For example, 3 entries and max 5 fill rows 0 to 2 and return 3, and later rows are not
    // touched. Indices run consecutively from 0, so each row's entry exists.
    int filled = count < max ? count : max;
    for (int i = 0; i < filled; ++i)
        getName(i, names[i], nameSize);
    return filled;
}

int DriverList::createObject(int index, IASIO** object)
{
    if (object == nullptr)
        return listErrorNullArgument;
    DriverEntry* entry = findEntry(index);
    if (entry == nullptr)
        return listErrorNoEntry;
    if (entry->object != nullptr)
        return listErrorAlreadyCreated;

    // A driver gives its IASIO interface under its own class identifier.
    HRESULT result = CoCreateInstance(entry->classId, nullptr, CLSCTX_INPROC_SERVER, entry->classId,
                                      reinterpret_cast<void**>(object));
    // A failing HRESULT is negative and comes back unchanged. The entry stays empty, so creation
    // can be tried again.
    if (FAILED(result))
        return result;
    entry->object = *object;
    return 0;
}

int DriverList::releaseObject(int index)
{
    DriverEntry* entry = findEntry(index);
    if (entry != nullptr && entry->object != nullptr) {
        // The global must not keep pointing at a released object.
        if (loadedDriver == entry->object)
            loadedDriver = nullptr;
        entry->object->Release();
        entry->object = nullptr;
    }
    return 0;
}

bool DriverList::loadByName(const char* name)
{
    if (name == nullptr)
        return false;
    char entryName[nameSize];
    // Names are compared case-sensitively in their 32-byte form, and the first match in index
    // order is loaded. A name of 32 characters or more matches only as its first 28 characters
    // plus "...".
    for (int index = 0; index < count; ++index) {
        getName(index, entryName, nameSize);
        if (std::strcmp(entryName, name) == 0)
            return loadByIndex(index);
    }
    return false;
}

bool DriverList::loadByIndex(int index)
{
    char entryName[nameSize];
    if (getName(index, entryName, nameSize) != 0)
        return false;

    char previous[nameSize];
    getCurrentName(previous);
    // Unloading first lets the current entry itself be loaded again; otherwise createObject would
    // refuse it as already created.
    unloadCurrent();

    if (createObject(index, &loadedDriver) == 0) {
        current = index;
        return true;
    }
    loadedDriver = nullptr;
    // Put the driver that was loaded before back; nothing is current now, so
    // this reload starts no further one.
    if (previous[0] != '\0' && std::strcmp(previous, entryName) != 0)
        loadByName(previous);
    return false;
}

void DriverList::unloadCurrent()
{
    if (current != -1)
        releaseObject(current);
    current = -1;
}

int initDriver(DriverStatus& status)
{
    status.version = 0;
    copyText(status.name, sizeof status.name, "No ASIO Driver");
    if (loadedDriver == nullptr)
        return resultNoDriver;

    // An init result of 0 means failure. The driver's error text is kept, ended by the NUL set at
    // its last byte, and the global forgets the driver while its entry holds the object until
    // unloadCurrent.
    if (loadedDriver->init(nullptr) == 0) {
        loadedDriver->getErrorMessage(status.errorText);
        status.errorText[sizeof status.errorText - 1] = '\0';
        loadedDriver = nullptr;
        return resultNoDriver;
    }
    copyText(status.errorText, sizeof status.errorText, "No ASIO Driver Error");
    // A 32-byte name without its NUL is cut to 31 characters by the NUL set at the last byte.
    loadedDriver->getDriverName(status.name);
    status.name[sizeof status.name - 1] = '\0';
    status.version = static_cast<int>(loadedDriver->getDriverVersion());
    return 0;
}

int openControlPanel()
{
    if (loadedDriver == nullptr)
        return resultNoDriver;
    return static_cast<int>(loadedDriver->controlPanel());
}
