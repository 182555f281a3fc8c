// A stand-in ASIO driver for the tests: a COM in-process server whose
// behaviour is chosen per class identifier by the values of the registry key
// HKEY_CLASSES_ROOT\CLSID\{class}\TestDriver:
//   tag          text put in front of each log line (default "drv")
//   name         the name getDriverName reports (default "KALDO DJ ASIO Driver")
//   nameUnterminated nonzero: getDriverName writes the name's first 32 bytes
//                and no NUL (the name must be that long)
//   version      what getDriverVersion returns (default 1)
//   initResult   what init returns (default 1: ready)
//   errorText    what getErrorMessage writes
//   panelResult  what controlPanel returns (default 0: opened)
//   panelMs      0: no panel window; otherwise a window titled
//                "KALDO DJ ASIO Driver Ver.1.01" stays this many milliseconds,
//                0xFFFFFFFF: until it is closed
//   createResult nonzero: creation of the object fails with this HRESULT
//   log          file that receives one line per call, "tag:event"
//
// The interface is declared here on its own rather than taken from the
// launcher, so that a slot out of place on either side shows in the log. Its
// own operations are thiscall on i686, as the real drivers are built.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__i386__)
#define DRIVERCALL __thiscall
#else
#define DRIVERCALL
#endif

namespace {

HINSTANCE module = nullptr;
std::atomic<long> liveObjects{0};
std::mutex logMutex;

const char panelWindowTitle[] = "KALDO DJ ASIO Driver Ver.1.01";
const char panelClassName[] = "KlTestDriverPanel";

struct Config {
    std::string tag = "drv";
    std::string name = "KALDO DJ ASIO Driver";
    std::string errorText;
    std::string log;
    DWORD nameUnterminated = 0;
    DWORD version = 1;
    DWORD initResult = 1;
    DWORD panelResult = 0;
    DWORD panelMs = 0;
    DWORD createResult = 0;
};

std::string classText(REFCLSID classId)
{
    WCHAR wide[40];
    char text[40];
    StringFromGUID2(classId, wide, 40);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

Config readConfig(REFCLSID classId)
{
    Config config;
    std::string path = "CLSID\\" + classText(classId) + "\\TestDriver";
    auto text = [&](const char* value, std::string& out) {
        char buffer[512];
        DWORD size = sizeof buffer;
        if (RegGetValueA(HKEY_CLASSES_ROOT, path.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size)
            == ERROR_SUCCESS)
            out = buffer;
    };
    auto number = [&](const char* value, DWORD& out) {
        DWORD size = sizeof out;
        RegGetValueA(HKEY_CLASSES_ROOT, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &out, &size);
    };
    text("tag", config.tag);
    text("name", config.name);
    text("errorText", config.errorText);
    text("log", config.log);
    number("nameUnterminated", config.nameUnterminated);
    number("version", config.version);
    number("initResult", config.initResult);
    number("panelResult", config.panelResult);
    number("panelMs", config.panelMs);
    number("createResult", config.createResult);
    return config;
}

void writeLog(const std::string& file, const std::string& tag, const char* event)
{
    if (file.empty())
        return;
    std::lock_guard<std::mutex> lock(logMutex);
    HANDLE handle = CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    std::string line = tag + ":" + event + "\n";
    DWORD written;
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(handle);
}

void copyText(char* buffer, size_t capacity, const std::string& text)
{
    size_t length = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// The control panel: a window on a thread of its own with its own message
// loop, as a real driver keeps it after controlPanel has returned.
struct Panel {
    std::string log;
    std::string tag;
    DWORD milliseconds;
    HANDLE ready;
};

LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        break;
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY: {
        auto* panel = reinterpret_cast<Panel*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        writeLog(panel->log, panel->tag, "panelClosed");
        PostQuitMessage(0);
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI panelThread(void* argument)
{
    auto* panel = static_cast<Panel*>(argument);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = panelProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = panelClassName;
    RegisterClassA(&windowClass); // already registered by an earlier panel: fine
    HWND window = CreateWindowExA(0, panelClassName, panelWindowTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr, module, panel);
    if (window != nullptr) {
        writeLog(panel->log, panel->tag, "panelOpen");
        if (panel->milliseconds != INFINITE)
            SetTimer(window, 1, panel->milliseconds, nullptr);
    }
    SetEvent(panel->ready);
    if (window != nullptr) {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    delete panel;
    return 0;
}

class Driver final : public IUnknown {
public:
    explicit Driver(const Config& config) : config(config)
    {
        ++liveObjects;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // A driver answers to its own class identifier as its interface.
        if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, classId)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return ++references;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --references;
        if (left == 0) {
            log("release");
            delete this;
        }
        return left;
    }

    // Slots 4 to 22 of the driver interface.
    virtual long DRIVERCALL init(void* systemHandle)
    {
        log(systemHandle == nullptr ? "init" : "init(window)");
        return static_cast<long>(config.initResult);
    }
    virtual void DRIVERCALL getDriverName(char* name)
    {
        log("getDriverName");
        if (config.nameUnterminated != 0 && config.name.size() >= 32)
            std::memcpy(name, config.name.data(), 32);
        else
            copyText(name, 32, config.name);
    }
    virtual long DRIVERCALL getDriverVersion()
    {
        log("getDriverVersion");
        return static_cast<long>(config.version);
    }
    virtual void DRIVERCALL getErrorMessage(char* text)
    {
        log("getErrorMessage");
        copyText(text, 124, config.errorText);
    }
    virtual long DRIVERCALL slot08() { return unexpected("slot08"); }
    virtual long DRIVERCALL slot09() { return unexpected("slot09"); }
    virtual long DRIVERCALL slot10() { return unexpected("slot10"); }
    virtual long DRIVERCALL slot11() { return unexpected("slot11"); }
    virtual long DRIVERCALL slot12() { return unexpected("slot12"); }
    virtual long DRIVERCALL slot13() { return unexpected("slot13"); }
    virtual long DRIVERCALL slot14() { return unexpected("slot14"); }
    virtual long DRIVERCALL slot15() { return unexpected("slot15"); }
    virtual long DRIVERCALL slot16() { return unexpected("slot16"); }
    virtual long DRIVERCALL slot17() { return unexpected("slot17"); }
    virtual long DRIVERCALL slot18() { return unexpected("slot18"); }
    virtual long DRIVERCALL slot19() { return unexpected("slot19"); }
    virtual long DRIVERCALL slot20() { return unexpected("slot20"); }
    virtual long DRIVERCALL slot21() { return unexpected("slot21"); }
    virtual long DRIVERCALL controlPanel()
    {
        log("controlPanel");
        if (config.panelMs != 0) {
            HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            auto* panel = new Panel{config.log, config.tag, config.panelMs, ready};
            HANDLE thread = CreateThread(nullptr, 0, panelThread, panel, 0, nullptr);
            if (thread != nullptr) {
                WaitForSingleObject(ready, 10000);
                CloseHandle(thread);
            } else {
                delete panel;
            }
            CloseHandle(ready);
        }
        return static_cast<long>(config.panelResult);
    }

    CLSID classId{};

private:
    ~Driver()
    {
        --liveObjects;
    }
    void log(const char* event)
    {
        writeLog(config.log, config.tag, event);
    }
    long unexpected(const char* slot)
    {
        log(slot);
        return 0;
    }

    Config config;
    std::atomic<ULONG> references{1};
};

class Factory final : public IClassFactory {
public:
    explicit Factory(REFCLSID classId) : classId(classId)
    {
        ++liveObjects;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_IClassFactory)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return ++references;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        Config config = readConfig(classId);
        if (config.createResult != 0) {
            writeLog(config.log, config.tag, "createFailed");
            return static_cast<HRESULT>(config.createResult);
        }
        auto* driver = new Driver(config);
        driver->classId = classId;
        HRESULT result = driver->QueryInterface(interfaceId, object);
        writeLog(config.log, config.tag, SUCCEEDED(result) ? "create" : "createWrongInterface");
        driver->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override
    {
        return S_OK;
    }

private:
    ~Factory()
    {
        --liveObjects;
    }

    CLSID classId;
    std::atomic<ULONG> references{1};
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    auto* factory = new Factory(classId);
    HRESULT result = factory->QueryInterface(interfaceId, object);
    factory->Release();
    return result;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow()
{
    return liveObjects == 0 ? S_OK : S_FALSE;
}
