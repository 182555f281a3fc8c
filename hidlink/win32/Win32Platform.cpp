// The device layer's operating-system side on Windows: SetupAPI enumeration of
// HID interfaces, the HID class library and overlapped file I/O.
#include "Win32Api.h"
#include "platform.h"

#include <cstdlib>

namespace klhid {

// The records the platform fills; their sizes are part of its interface.
#ifdef _WIN64
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "interface record of a 64-bit process");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8, "detail fixed part of a 64-bit process");
#else
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface record of a 32-bit process");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6, "detail fixed part of a 32-bit process");
#endif

// Frees the block on every way out of a scope, so a caller that throws between getInterfaceDetail
// and freeInterfaceDetail leaks nothing.
InterfaceDetailHolder::~InterfaceDetailHolder()
{
    freeInterfaceDetail(*this);
}

// Calling it again, or from the destructor after an explicit call, does nothing, since the pointer
// is nulled right after std::free.
void freeInterfaceDetail(InterfaceDetailHolder& holder)
{
    if (holder.detail != nullptr) {
        std::free(holder.detail);
        holder.detail = nullptr;
    }
}

// Two-call SetupAPI pattern: ask for the needed byte count, allocate that many bytes with malloc
// to match the free above, then fill the block; any failure leaves holder.detail null.
void getInterfaceDetail(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData,
                        InterfaceDetailHolder& holder)
{
    const Win32Api& api = win32Api();
    freeInterfaceDetail(holder);

    // The first call only asks for the size; it fails by design.
    DWORD required = 0;
    api.SetupDiGetDeviceInterfaceDetailW(list, interfaceData, nullptr, 0, &required, nullptr);
    // The block must at least hold the size field and an empty path.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return;

    holder.detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(required));
    if (holder.detail == nullptr)
        return;
    // cbSize is the size of the fixed part (6 or 8 bytes, per the asserts above), not of the
    // block; the block's length goes in the required argument.
    holder.detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);

    // A failed second call frees the half-filled block, so callers see either a complete path or
    // null.
    if (!api.SetupDiGetDeviceInterfaceDetailW(list, interfaceData, holder.detail, required,
                                              nullptr, nullptr))
        freeInterfaceDetail(holder);
}

namespace platform {

namespace {

// Destroys the interface list also when a visitor throws.
struct InterfaceList {
    // May hold INVALID_HANDLE_VALUE when SetupDiGetClassDevsW failed; the destructor then skips
    // the destroy call.
    HDEVINFO list;
    ~InterfaceList()
    {
        if (list != INVALID_HANDLE_VALUE)
            win32Api().SetupDiDestroyDeviceInfoList(list);
    }
};

// One overlapped write or read with its own event. Nothing is left under way on
// return: an operation still running after the time-out is cancelled and waited for.
int transfer(Handle handle, unsigned char* report, int length, unsigned timeoutMs, bool isWrite)
{
    const Win32Api& api = win32Api();

    HANDLE event = api.CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        const DWORD code = GetLastError();
        // A zero last-error would read as success to the caller, so ERROR_NOT_ENOUGH_MEMORY is
        // returned instead.
        return code != 0 ? static_cast<int>(code) : ERROR_NOT_ENOUGH_MEMORY;
    }

    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD count = 0;
    // A zero or negative length transfers zero bytes instead of wrapping to a huge DWORD.
    const DWORD bytes = length > 0 ? static_cast<DWORD>(length) : 0;

    const BOOL done = isWrite ? api.WriteFile(handle, report, bytes, &count, &overlapped)
                              : api.ReadFile(handle, report, bytes, &count, &overlapped);
    DWORD result = 0;
    // A synchronous success leaves result at 0; any error other than ERROR_IO_PENDING is returned
    // as it is.
    if (!done) {
        result = GetLastError();
        if (result == ERROR_IO_PENDING) {
            // The wait's own result is not used; the non-blocking GetOverlappedResult below
            // decides whether the operation has finished.
            api.WaitForSingleObject(event, timeoutMs);
            if (api.GetOverlappedResult(handle, &overlapped, &count, FALSE)) {
                result = 0;
            } else {
                result = GetLastError();
                // Still running after the time-out: cancel only this operation, then block until
                // it has really ended, because overlapped and report must outlive it.
                if (result == ERROR_IO_INCOMPLETE) {
                    api.CancelIoEx(handle, &overlapped);
                    // When the operation ended on its own before the cancel took,
                    // its report has been moved: say so rather than lose it.
                    result = api.GetOverlappedResult(handle, &overlapped, &count, TRUE)
                                 ? 0
                                 : static_cast<DWORD>(timeoutCode);
                }
            }
        }
    }

    // Closed on every path, and only after the operation has ended, so the event never outlives
    // its use in overlapped.
    api.CloseHandle(event);
    return static_cast<int>(result);
}

} // namespace

// Visits each present HID interface in SetupAPI index order; the visitor gets null for an
// interface whose path could not be read, and InterfaceList destroys the list even if visit
// throws.
void forEachInterface(const std::function<void(const wchar_t* path)>& visit)
{
    const Win32Api& api = win32Api();

    GUID hidGuid;
    api.HidD_GetHidGuid(&hidGuid);
    InterfaceList interfaces{api.SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr,
                                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (interfaces.list == INVALID_HANDLE_VALUE)
        return;

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof(interfaceData);
        // Any failure ends the walk, including the call one past the last interface.
        if (!api.SetupDiEnumDeviceInterfaces(interfaces.list, nullptr, &hidGuid, index,
                                             &interfaceData))
            break;

        InterfaceDetailHolder holder;
        getInterfaceDetail(interfaces.list, &interfaceData, holder);
        // The path lives in the holder's block and is valid only during this visit call.
        visit(holder.detail != nullptr ? holder.detail->DevicePath : nullptr);
        freeInterfaceDetail(holder);
    }
}

Handle openInterface(const wchar_t* path, Sharing sharing)
{
    // An exclusive open shares nothing, so another open of the same path fails while this handle
    // stays open.
    const DWORD share = sharing == Sharing::exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    // FILE_FLAG_OVERLAPPED matches transfer, which always passes an OVERLAPPED record.
    HANDLE handle = win32Api().CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                           OPEN_EXISTING,
                                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? noHandle : handle;
}

void closeInterface(Handle handle)
{
    if (handle != noHandle)
        win32Api().CloseHandle(handle);
}

bool getAttributes(Handle handle, Attributes& attributes)
{
    HIDD_ATTRIBUTES hidAttributes{};
    hidAttributes.Size = sizeof(hidAttributes);
    if (!win32Api().HidD_GetAttributes(handle, &hidAttributes))
        return false;
    attributes.vendorId = hidAttributes.VendorID;
    attributes.productId = hidAttributes.ProductID;
    return true;
}

bool getReportLengths(Handle handle, int& inputLength, int& outputLength)
{
    const Win32Api& api = win32Api();

    PHIDP_PREPARSED_DATA parserData = nullptr;
    if (!api.HidD_GetPreparsedData(handle, &parserData))
        return false;

    HIDP_CAPS caps{};
    const bool ok = api.HidP_GetCaps(parserData, &caps) == HIDP_STATUS_SUCCESS;
    if (ok) {
        inputLength = caps.InputReportByteLength;
        outputLength = caps.OutputReportByteLength;
    }
    // Freed whether or not HidP_GetCaps succeeded; on failure the two lengths are left untouched.
    api.HidD_FreePreparsedData(parserData);
    return ok;
}

int writeReport(Handle handle, const unsigned char* report, int length, unsigned timeoutMs)
{
    // WriteFile only reads the buffer; the cast just fits transfer's shared signature.
    return transfer(handle, const_cast<unsigned char*>(report), length, timeoutMs, true);
}

int readReport(Handle handle, unsigned char* report, int length, unsigned timeoutMs)
{
    return transfer(handle, report, length, timeoutMs, false);
}

int flushInput(Handle handle)
{
    if (win32Api().HidD_FlushQueue(handle))
        return 0;
    const DWORD code = GetLastError();
    // Same rule as transfer: a failed call never reports 0.
    return code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

} // namespace platform
} // namespace klhid
