#pragma once
// The ASIO drivers registered under HKEY_LOCAL_MACHINE "software\asio", and
// loading one of them through COM.

#include "IASIO.h"

// Result codes; 0 is success. A failing HRESULT of CoCreateInstance is also
// passed on unchanged.
constexpr int listErrorNullArgument = -5001;
constexpr int listErrorAlreadyCreated = -5002;
constexpr int listErrorNoEntry = -5003;
constexpr int resultNoDriver = -1000;

struct DriverEntry {
    int index;
    CLSID classId; // all zero when the registry text does not convert
    char name[128];
    IASIO* object; // the one reference that creation returned, or null
    DriverEntry* next;
};

struct DriverStatus {
    int version;
    char name[32];
    char errorText[124];
};

// The object of the driver that DriverList::loadByName loaded, or null.
extern IASIO* loadedDriver;

class DriverList {
public:
    DriverList();
    // The launcher never destroys its list; a list that is destroyed gives
    // back the objects it still holds and leaves loadedDriver null if it was
    // one of them.
    ~DriverList();
    DriverList(const DriverList&) = delete;
    DriverList& operator=(const DriverList&) = delete;

    int getCount() const;
    int getName(int index, char* buffer, unsigned size) const;
    bool getCurrentName(char* buffer) const; // buffer of 32
    int fillNames(char (*names)[32], int max) const;
    int createObject(int index, IASIO** object);
    int releaseObject(int index);
    // Loads the first entry of that name as the current driver.
    bool loadByName(const char* name);
    // Loads entry `index` as the current driver, as loadByName does once it
    // has found its entry.
    bool loadByIndex(int index);
    void unloadCurrent();

private:
    void readRegistry();
    DriverEntry* findEntry(int index) const;

    DriverEntry* entries = nullptr;
    int count = 0;
    int current = -1;
};

// Adds one entry for the driver subkey `name` of `parent` at the end of `list`
// when the driver is acceptable; `position` is the index of the list's head.
void appendEntry(HKEY parent, const char* name, int position, DriverEntry*& list);

// 0 when `classIdText` is registered under HKEY_CLASSES_ROOT "clsid" with an
// "InprocServer32" file that exists, else -1. Lower-cases the text in place.
int findServerFile(char* classIdText, char* path, unsigned pathSize);

int initDriver(DriverStatus& status);
int openControlPanel();
