// The entries SimulatedHid puts into the device layer's call table. Each one
// serves our interfaces, lists, handles and parser data and hands everything
// else to the operating system.
#include "SimulatedHidState.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace klsim {
namespace win32 {

namespace {

// The system's own entries, used for every call that is not ours and for the system part of mixed
// lists.
const klhid::Win32Api& real()
{
    return klhid::realWin32Api();
}

bool isHidGuid(const GUID* guid)
{
    // A null guid never matches.
    GUID hid;
    real().HidD_GetHidGuid(&hid);
    return guid != nullptr && IsEqualGUID(*guid, hid);
}

InterfaceList* ourList(SimulatedHid::State& s, HDEVINFO list)
{
    // A list is ours only if its value is one of the InterfaceList pointers getClassDevs handed
    // out and destroyList has not yet taken back; caller holds the mutex.
    auto* candidate = static_cast<const InterfaceList*>(list);
    return s.lists.count(candidate) != 0 ? const_cast<InterfaceList*>(candidate) : nullptr;
}

// The index of the interface record in our part of the list, or -1.
long ourRecord(const InterfaceList& list, const SP_DEVICE_INTERFACE_DATA* data)
{
    if (data == nullptr || list.paths.empty())
        return -1;
    const auto first = reinterpret_cast<ULONG_PTR>(list.paths.data());
    const auto last = reinterpret_cast<ULONG_PTR>(list.paths.data() + list.paths.size());
    if (data->Reserved < first || data->Reserved >= last)
        return -1;
    return static_cast<long>((data->Reserved - first) / sizeof(std::wstring));
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Always asks the system first; only a HID interface query with no enumerator gets a list of ours.
// The system's records come first and ours follow: with 3 system records and 2 paths, indices 0 to
// 2 go to the system and index 4 is our path 1. The paths are a copy taken now, so later plugs and
// unplugs do not change the list.
HDEVINFO WINAPI getClassDevs(const GUID* guid, PCWSTR enumerator, HWND window, DWORD flags)
{
    HDEVINFO system = real().SetupDiGetClassDevsW(guid, enumerator, window, flags);
    SimulatedHid::State* s = current;
    if (s == nullptr || enumerator != nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0 ||
        !isHidGuid(guid))
        return system;

    auto* list = new InterfaceList;
    list->system = system;
    if (system != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // Counts the system's records by enumerating until the call fails.
        while (real().SetupDiEnumDeviceInterfaces(system, nullptr, guid, list->systemCount, &data))
            ++list->systemCount;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& device : s->interfaces)
        if (device->present || (flags & DIGCF_PRESENT) == 0)
            list->paths.push_back(device->path);
    s->lists.insert(list);
    return list;
}

// ourList under the state's lock; null while nothing is simulated.
InterfaceList* lookUpList(HDEVINFO list)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(s->mutex);
    return ourList(*s, list);
}

BOOL WINAPI enumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA deviceData, const GUID* guid, DWORD index,
                           PSP_DEVICE_INTERFACE_DATA data)
{
    InterfaceList* ours = lookUpList(list);
    if (ours == nullptr)
        return real().SetupDiEnumDeviceInterfaces(list, deviceData, guid, index, data);

    // The cbSize check covers every index of our lists, including those handed to the system.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (index < ours->systemCount)
        return real().SetupDiEnumDeviceInterfaces(ours->system, deviceData, guid, index, data);
    const DWORD k = index - ours->systemCount;
    // k is unsigned, so any index past the system's records and our paths fails here.
    if (k >= ours->paths.size() || !isHidGuid(guid))
        return fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = *guid;
    data->Flags = SPINT_ACTIVE;
    // The path's address stands in Reserved; paths is not grown after getClassDevs returns, so the
    // address stays valid while the list lives.
    data->Reserved = reinterpret_cast<ULONG_PTR>(&ours->paths[k]);
    return TRUE;
}

BOOL WINAPI getDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                      PSP_DEVINFO_DATA deviceData)
{
    // Lists that are not ours, and the system records in ours, go to the system.
    InterfaceList* ours = lookUpList(list);
    if (ours == nullptr)
        return real().SetupDiGetDeviceInterfaceDetailW(list, data, detail, size, required, deviceData);
    const long k = ourRecord(*ours, data);
    if (k < 0)
        return real().SetupDiGetDeviceInterfaceDetailW(ours->system, data, detail, size, required,
                                                       deviceData);

    const std::wstring& path = ours->paths[static_cast<std::size_t>(k)];
    // Needed size is the path's offset in the struct plus the path and terminator: a 50-character
    // path needs that offset plus 102 bytes.
    const DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(wchar_t));
    // required is set before the buffer checks, so a first call with null detail and size 0 learns
    // the size and gets ERROR_INSUFFICIENT_BUFFER.
    if (required != nullptr)
        *required = need;
    if (detail == nullptr)
        return fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    // cbSize must hold the fixed struct size, not the size of the whole buffer.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (size < need)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI destroyList(HDEVINFO list)
{
    // The list is taken out under the lock but freed after it, along with the system list it
    // wraps.
    SimulatedHid::State* s = current;
    InterfaceList* ours = nullptr;
    if (s != nullptr) {
        std::lock_guard<std::mutex> lock(s->mutex);
        ours = ourList(*s, list);
        if (ours != nullptr)
            s->lists.erase(ours);
    }
    if (ours == nullptr)
        return real().SetupDiDestroyDeviceInfoList(list);
    if (ours->system != INVALID_HANDLE_VALUE)
        real().SetupDiDestroyDeviceInfoList(ours->system);
    delete ours;
    return TRUE;
}

// Reading and writing need sharing of the same kind from every other open.
bool conflicts(DWORD access, DWORD share, const OpenHandle& other)
{
    const DWORD io = GENERIC_READ | GENERIC_WRITE;
    if ((access & io) == 0 || (other.access & io) == 0)
        return false;
    return ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) ||
           ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) ||
           ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
           ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
}

// Paths of our interfaces are served here, all others by the system. An unplugged interface gives
// ERROR_FILE_NOT_FOUND, and only OPEN_EXISTING or OPEN_ALWAYS are accepted.
HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().CreateFileW(path, access, share, security, disposition, flags, templateFile);
    std::unique_lock<std::mutex> lock(s->mutex);
    Interface* device = s->findPath(path);
    if (device == nullptr) {
        lock.unlock();
        return real().CreateFileW(path, access, share, security, disposition, flags, templateFile);
    }

    if (!device->present) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    for (const OpenHandle* other : device->handles) {
        if (conflicts(access, share, *other)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto handle = std::make_unique<OpenHandle>();
    // A real event stands for the handle, giving it a value unique in the process that the
    // system's CloseHandle can close, also after the simulation ends.
    handle->value = real().CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle->value == nullptr)
        return INVALID_HANDLE_VALUE;
    handle->device = device;
    handle->access = access;
    handle->share = share;
    handle->overlappedIo = (flags & FILE_FLAG_OVERLAPPED) != 0;
    // The record is listed on the interface and in the state's map; closeHandle removes it from
    // both.
    device->handles.push_back(handle.get());
    HANDLE value = handle->value;
    s->handles[value] = std::move(handle);
    SetLastError(ERROR_SUCCESS);
    return value;
}

// Reads and this handle's queued writes end with ERROR_OPERATION_ABORTED; a write the device is
// taking is no longer queued and ends on its own. The event is always closed by the system
// afterwards.
BOOL WINAPI closeHandle(HANDLE value)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().CloseHandle(value);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        OpenHandle* handle = s->find(value);
        if (handle != nullptr) {
            // Closing cancels what is still under way on the handle.
            for (auto& read : handle->reads)
                s->complete(*read, ERROR_OPERATION_ABORTED, 0);
            Interface& device = *handle->device;
            for (auto it = device.writes.begin(); it != device.writes.end();) {
                if ((*it)->owner == value) {
                    s->complete(**it, ERROR_OPERATION_ABORTED, 0);
                    it = device.writes.erase(it);
                } else {
                    ++it;
                }
            }
            auto& list = device.handles;
            list.erase(std::find(list.begin(), list.end(), handle));
            s->handles.erase(value);
        }
    }
    return real().CloseHandle(value);
}

BOOLEAN WINAPI getAttributes(HANDLE value, PHIDD_ATTRIBUTES attributes)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().HidD_GetAttributes(value, attributes);
    std::lock_guard<std::mutex> lock(s->mutex);
    OpenHandle* handle = s->find(value);
    if (handle == nullptr)
        return real().HidD_GetAttributes(value, attributes);
    // A handle left over from an unplug fails until closed, even once plugged in again.
    if (handle->removed)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = static_cast<USHORT>(handle->device->vendorId);
    attributes->ProductID = static_cast<USHORT>(handle->device->productId);
    // The version number comes from the model's identity.
    attributes->VersionNumber = handle->device->model->identity().softwareVersion;
    return TRUE;
}

BOOLEAN WINAPI getPreparsedData(HANDLE value, PHIDP_PREPARSED_DATA* parserData)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().HidD_GetPreparsedData(value, parserData);
    std::lock_guard<std::mutex> lock(s->mutex);
    OpenHandle* handle = s->find(value);
    if (handle == nullptr)
        return real().HidD_GetPreparsedData(value, parserData);
    if (handle->removed)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    // Each call makes a new record with both report lengths set to reportLength; keeping it in
    // parserData lets getCaps and freePreparsedData tell it from the system's.
    auto* data = new ParserData{SimulatedHid::reportLength, SimulatedHid::reportLength};
    s->parserData.insert(data);
    *parserData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
    return TRUE;
}

// Our parser data, or null when it is the system's.
const ParserData* ourParserData(SimulatedHid::State* s, PHIDP_PREPARSED_DATA parserData)
{
    if (s == nullptr)
        return nullptr;
    auto* candidate = reinterpret_cast<const ParserData*>(parserData);
    return s->parserData.count(candidate) != 0 ? candidate : nullptr;
}

// The lock covers only the lookup; the record stays until freePreparsedData takes it out.
NTSTATUS WINAPI getCaps(PHIDP_PREPARSED_DATA parserData, PHIDP_CAPS caps)
{
    SimulatedHid::State* s = current;
    const ParserData* ours = nullptr;
    if (s != nullptr) {
        std::lock_guard<std::mutex> lock(s->mutex);
        ours = ourParserData(s, parserData);
    }
    if (ours == nullptr)
        return real().HidP_GetCaps(parserData, caps);
    // One vendor-defined top-level collection with one input and one output value.
    *caps = HIDP_CAPS{};
    caps->UsagePage = 0xFF00;
    caps->Usage = 0x01;
    caps->InputReportByteLength = static_cast<USHORT>(ours->inputLength);
    caps->OutputReportByteLength = static_cast<USHORT>(ours->outputLength);
    caps->NumberLinkCollectionNodes = 1;
    caps->NumberInputValueCaps = 1;
    caps->NumberOutputValueCaps = 1;
    caps->NumberInputDataIndices = 1;
    caps->NumberOutputDataIndices = 1;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI freePreparsedData(PHIDP_PREPARSED_DATA parserData)
{
    SimulatedHid::State* s = current;
    const ParserData* ours = nullptr;
    if (s != nullptr) {
        std::lock_guard<std::mutex> lock(s->mutex);
        ours = ourParserData(s, parserData);
        if (ours != nullptr)
            s->parserData.erase(ours);
    }
    // Records of ours are erased under the lock and deleted after it; others go to the system.
    if (ours == nullptr)
        return real().HidD_FreePreparsedData(parserData);
    delete ours;
    return TRUE;
}

// Starts a read or write on our handle, lock held. TRUE when it completed at
// once; FALSE with ERROR_IO_PENDING when it is under way; FALSE with another
// code when it failed.
BOOL startTransfer(SimulatedHid::State& s, OpenHandle& handle, bool isWrite, unsigned char* buffer,
                   DWORD length, LPDWORD count, OVERLAPPED* overlapped)
{
    // Checks run in this order, so a removed handle reports that before a wrong access or size.
    if (count != nullptr)
        *count = 0;
    if (overlapped == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (handle.removed)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    if (!(handle.access & (isWrite ? GENERIC_WRITE : GENERIC_READ)))
        return fail(ERROR_ACCESS_DENIED);
    // The system takes and gives whole reports only; a device without report
    // IDs takes ID 0.
    if (length < static_cast<DWORD>(SimulatedHid::reportLength) ||
        (isWrite && length != static_cast<DWORD>(SimulatedHid::reportLength)))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (isWrite && buffer[0] != 0)
        return fail(ERROR_INVALID_PARAMETER);

    // The OVERLAPPED is marked pending and its event reset before the operation is queued, so
    // waiters never see an earlier result.
    overlapped->Internal = statusPending;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr)
        ResetEvent(overlapped->hEvent);

    auto operation = std::make_shared<Operation>();
    operation->overlapped = overlapped;
    operation->owner = handle.value;
    // This is the count a successful write reports; reads report reportLength too.
    operation->length = static_cast<DWORD>(SimulatedHid::reportLength);
    Interface& device = *handle.device;
    if (isWrite) {
        // The payload after the report ID byte is copied, so the caller's buffer may be reused at
        // once.
        std::memcpy(operation->request.data(), buffer + 1, reportSize);
        device.writes.push_back(operation);
        s.changed.notify_all();
    } else {
        operation->buffer = buffer;
        handle.reads.push_back(operation);
        // Tries the new read against input at once; if a report is queued, complete has already
        // cleared overlapped and set its event.
        s.deliverReplies(device);
        if (operation->overlapped == nullptr) {   // a report was there
            if (count != nullptr)
                *count = static_cast<DWORD>(overlapped->InternalHigh);
            return TRUE;
        }
        s.changed.notify_all();   // the device's thread now looks out for replies
    }
    return fail(ERROR_IO_PENDING);
}

// Waits, lock held, until the operation of overlapped has ended.
void waitForEnd(SimulatedHid::State& s, std::unique_lock<std::mutex>& lock, OVERLAPPED* overlapped)
{
    s.changed.wait(lock, [overlapped] { return overlapped->Internal != statusPending; });
}

// ours tells the caller whether to pass the call to the system; it turns true only once the handle
// is found among ours.
BOOL transfer(HANDLE value, bool isWrite, unsigned char* buffer, DWORD length, LPDWORD count,
              LPOVERLAPPED overlapped, bool& ours)
{
    ours = false;
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return FALSE;
    std::unique_lock<std::mutex> lock(s->mutex);
    OpenHandle* handle = s->find(value);
    if (handle == nullptr)
        return FALSE;
    ours = true;
    if (handle->overlappedIo)
        return startTransfer(*s, *handle, isWrite, buffer, length, count, overlapped);

    // A handle opened without FILE_FLAG_OVERLAPPED: the call waits.
    OVERLAPPED own{};
    // The own OVERLAPPED has no event, so completion is seen only through Internal. A read that
    // completes at once returns TRUE here and waitForEnd returns at once.
    if (!startTransfer(*s, *handle, isWrite, buffer, length, count, &own) &&
        GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    waitForEnd(*s, lock, &own);
    if (count != nullptr)
        *count = static_cast<DWORD>(own.InternalHigh);
    // A failure status is turned back into its Win32 error for GetLastError.
    return own.Internal == 0 ? TRUE : fail(errorOf(static_cast<DWORD>(own.Internal)));
}

BOOL WINAPI writeFile(HANDLE value, LPCVOID buffer, DWORD length, LPDWORD count, LPOVERLAPPED overlapped)
{
    bool ours = false;
    // The buffer is only read on a write; the cast just lets both directions share transfer.
    const BOOL result = transfer(value, true, static_cast<unsigned char*>(const_cast<void*>(buffer)),
                                 length, count, overlapped, ours);
    return ours ? result : real().WriteFile(value, buffer, length, count, overlapped);
}

BOOL WINAPI readFile(HANDLE value, LPVOID buffer, DWORD length, LPDWORD count, LPOVERLAPPED overlapped)
{
    bool ours = false;
    const BOOL result = transfer(value, false, static_cast<unsigned char*>(buffer), length, count,
                                 overlapped, ours);
    return ours ? result : real().ReadFile(value, buffer, length, count, overlapped);
}

// Works only on the OVERLAPPED's status, which startTransfer and complete keep; without wait a
// pending operation gives ERROR_IO_INCOMPLETE.
BOOL WINAPI getOverlappedResult(HANDLE value, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().GetOverlappedResult(value, overlapped, count, wait);
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->find(value) == nullptr) {
        lock.unlock();
        return real().GetOverlappedResult(value, overlapped, count, wait);
    }
    if (overlapped->Internal == statusPending) {
        if (!wait)
            return fail(ERROR_IO_INCOMPLETE);
        waitForEnd(*s, lock, overlapped);
    }
    if (count != nullptr)
        *count = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == 0 ? TRUE : fail(errorOf(static_cast<DWORD>(overlapped->Internal)));
}

BOOL WINAPI cancelIo(HANDLE value, LPOVERLAPPED overlapped)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().CancelIoEx(value, overlapped);
    std::lock_guard<std::mutex> lock(s->mutex);
    OpenHandle* handle = s->find(value);
    if (handle == nullptr)
        return real().CancelIoEx(value, overlapped);

    // A write the device is taking now cannot be called back: it ends on its own.
    bool found = false;
    // Ends matching operations of this handle: all of them when overlapped is null, else only
    // those using that OVERLAPPED.
    auto cancel = [&](std::deque<OperationPtr>& operations) {
        for (auto it = operations.begin(); it != operations.end();) {
            Operation& o = **it;
            if (o.owner == value && (overlapped == nullptr || o.overlapped == overlapped)) {
                s->complete(o, ERROR_OPERATION_ABORTED, 0);
                it = operations.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
    };
    cancel(handle->reads);
    cancel(handle->device->writes);
    // Nothing queued but the OVERLAPPED still pending means the device is taking that write now;
    // the call succeeds although the write ends with its own result.
    if (!found && overlapped != nullptr && overlapped->Internal == statusPending)
        return TRUE;   // under way in the device
    return found ? TRUE : fail(ERROR_NOT_FOUND);
}

BOOLEAN WINAPI flushQueue(HANDLE value)
{
    SimulatedHid::State* s = current;
    if (s == nullptr)
        return real().HidD_FlushQueue(value);
    std::lock_guard<std::mutex> lock(s->mutex);
    OpenHandle* handle = s->find(value);
    if (handle == nullptr)
        return real().HidD_FlushQueue(value);
    if (handle->removed)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    // What has reached the host goes; a report still on its way stays.
    s->deliverReplies(*handle->device);
    handle->input.clear();
    return TRUE;
}

} // namespace

// Overwrites only these entries of the table; every other entry keeps its value.
void installCalls(klhid::Win32Api& api)
{
    api.SetupDiGetClassDevsW = &getClassDevs;
    api.SetupDiEnumDeviceInterfaces = &enumInterfaces;
    api.SetupDiGetDeviceInterfaceDetailW = &getDetail;
    api.SetupDiDestroyDeviceInfoList = &destroyList;
    api.CreateFileW = &createFile;
    api.CloseHandle = &closeHandle;
    api.HidD_GetAttributes = &getAttributes;
    api.HidD_GetPreparsedData = &getPreparsedData;
    api.HidP_GetCaps = &getCaps;
    api.HidD_FreePreparsedData = &freePreparsedData;
    api.WriteFile = &writeFile;
    api.ReadFile = &readFile;
    api.GetOverlappedResult = &getOverlappedResult;
    api.CancelIoEx = &cancelIo;
    api.HidD_FlushQueue = &flushQueue;
}

} // namespace win32
} // namespace klsim
