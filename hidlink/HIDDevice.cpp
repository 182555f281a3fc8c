#include "HIDDevice.h"

#include "Logger.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace klhid {

namespace {

// A heap copy of path with its NUL, or nullptr when there is no room.
wchar_t* copyPath(const wchar_t* path)
{
    const std::size_t length = std::wcslen(path);
    wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
    if (copy != nullptr)
        std::wmemcpy(copy, path, length + 1);
    return copy;
}

// Only A to Z fold: a path compares as the system wrote it otherwise.
wchar_t foldAsciiLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

// At most room bytes and never a negative count: a report length of 0 leaves no
// room at all behind the report ID.
int copyCount(int size, int reportLength)
{
    const int room = reportLength - 1;
    const int n = size < room ? size : room;
    return n > 0 ? n : 0;
}

} // namespace

// --- DevImpl ---

DevImpl::DevImpl()
    : handle(platform::noHandle),
      inputReportLength(0),
      outputReportLength(0),
      inputBuffer(nullptr),
      outputBuffer(nullptr),
      devicePath(nullptr)
{
}

DevImpl::~DevImpl()
{
    if (handle != platform::noHandle) {
        platform::closeInterface(handle);
        handle = platform::noHandle;
    }
    delete[] devicePath;
    devicePath = nullptr;
    delete[] outputBuffer;
    outputBuffer = nullptr;
    delete[] inputBuffer;
    inputBuffer = nullptr;
}

bool DevImpl::init(platform::Handle newHandle)
{
    handle = newHandle;

    int inputLength = 0;
    int outputLength = 0;
    if (!platform::getReportLengths(handle, inputLength, outputLength) || inputLength < 0 || outputLength < 0)
        return false;
    inputReportLength = inputLength;
    outputReportLength = outputLength;

    // Not cleared: a report is always read or written whole before it is used.
    inputBuffer = new (std::nothrow) unsigned char[inputReportLength];
    outputBuffer = new (std::nothrow) unsigned char[outputReportLength];
    if (inputBuffer == nullptr || outputBuffer == nullptr) {
        delete[] inputBuffer;
        inputBuffer = nullptr;
        delete[] outputBuffer;
        outputBuffer = nullptr;
        return false;
    }
    return true;
}

void DevImpl::setDevicePath(const wchar_t* path)
{
    delete[] devicePath;
    devicePath = path != nullptr ? copyPath(path) : nullptr;
}

// --- HIDDeviceIdentifier ---

HIDDeviceIdentifier::HIDDeviceIdentifier()
    : path(new (std::nothrow) PathHolder{nullptr})
{
}

HIDDeviceIdentifier::~HIDDeviceIdentifier()
{
    if (path != nullptr)
        delete[] path->path;
    delete path;
}

int HIDDeviceIdentifier::setPath(const wchar_t* newPath)
{
    if (path == nullptr)
        return 1;
    delete[] path->path;
    path->path = nullptr;
    if (newPath == nullptr)
        return 1;
    path->path = copyPath(newPath);
    return path->path != nullptr ? 0 : 1;
}

const wchar_t* HIDDeviceIdentifier::getPath() const
{
    return path != nullptr ? path->path : nullptr;
}

// --- HIDDevice ---

HIDDevice::HIDDevice()
    : impl(new DevImpl),
      vendorId(0),
      productId(0)
{
}

HIDDevice::~HIDDevice()
{
    delete impl;
}

void HIDDevice::release()
{
    delete this;
}

int HIDDevice::write(const unsigned char* data, int size, unsigned timeoutMs)
{
    DevImpl& d = *impl;
    if (d.outputReportLength > 0) {
        d.outputBuffer[0] = 0;   // report ID
        const int n = copyCount(size, d.outputReportLength);
        if (n > 0)
            std::memcpy(d.outputBuffer + 1, data, std::size_t(n));
    }
    // The whole report goes out, whatever part of it the caller filled.
    return platform::writeReport(d.handle, d.outputBuffer, d.outputReportLength, timeoutMs);
}

int HIDDevice::read(unsigned char* buffer, int size, unsigned timeoutMs)
{
    DevImpl& d = *impl;
    const int result = platform::readReport(d.handle, d.inputBuffer, d.inputReportLength, timeoutMs);
    if (result != 0)
        return result;
    const int n = copyCount(size, d.inputReportLength);
    if (n > 0)
        std::memcpy(buffer, d.inputBuffer + 1, std::size_t(n));
    return 0;
}

int HIDDevice::flushInput()
{
    if (impl->handle == platform::noHandle)
        return 0;
    return platform::flushInput(impl->handle);
}

bool HIDDevice::matches(const HIDDeviceIdentifier& identifier) const
{
    const wchar_t* mine = impl->devicePath;
    const wchar_t* theirs = identifier.getPath();
    // Without a path (no room was left to copy it) a device names nothing.
    if (mine == nullptr || theirs == nullptr)
        return false;
    for (;; ++mine, ++theirs) {
        if (foldAsciiLetter(*mine) != foldAsciiLetter(*theirs))
            return false;
        if (*mine == L'\0')
            return true;
    }
}

// --- Enumeration and opening ---

namespace {

// A device around handle, or nullptr; the handle is closed exactly once on
// every path that gives nullptr.
HIDDevice* makeDevice(platform::Handle handle, const wchar_t* path, const platform::Attributes& attributes)
{
    HIDDevice* device = nullptr;
    try {
        device = new HIDDevice;
    } catch (...) {
        platform::closeInterface(handle);
        return nullptr;
    }
    if (!device->impl->init(handle)) {
        delete device;   // closes the handle
        return nullptr;
    }
    device->impl->setDevicePath(path);
    device->vendorId = attributes.vendorId;
    device->productId = attributes.productId;
    return device;
}

} // namespace

int enumerateDevices(const int* vendorIds, const int* productIds, int count,
                     std::vector<HIDDevice*>& devices)
{
    devices.clear();   // dropped, not released: they belong to the caller

    try {
        platform::forEachInterface([&](const wchar_t* path) {
            if (path == nullptr)
                return;
            const platform::Handle handle = platform::openInterface(path, platform::Sharing::exclusive);
            Logger::getInstance().logFormat("%S", path);
            if (handle == platform::noHandle)
                return;

            platform::Attributes attributes;
            if (!platform::getAttributes(handle, attributes)) {
                platform::closeInterface(handle);
                return;
            }
            bool listed = false;
            for (int i = 0; i < count && !listed; ++i)
                listed = vendorIds[i] == attributes.vendorId && productIds[i] == attributes.productId;
            if (!listed) {
                platform::closeInterface(handle);
                return;
            }

            HIDDevice* device = makeDevice(handle, path, attributes);
            if (device == nullptr)
                return;
            try {
                devices.push_back(device);
            } catch (...) {
                device->release();
            }
        });
    } catch (...) {
        // Nothing leaves the library; the devices found so far stay listed.
    }

    if (!devices.empty())
        return 0;
    Logger::getInstance().logFormat("Device not found");
    return 1;
}

int openDevice(const HIDDeviceIdentifier& identifier, HIDDevice** device)
{
    const wchar_t* path = identifier.getPath();
    if (path == nullptr || device == nullptr)
        return 1;
    const platform::Handle handle = platform::openInterface(path, platform::Sharing::readWrite);
    if (handle == platform::noHandle)
        return 1;

    platform::Attributes attributes;
    if (!platform::getAttributes(handle, attributes)) {
        platform::closeInterface(handle);
        return 1;
    }
    HIDDevice* opened = makeDevice(handle, path, attributes);
    if (opened == nullptr)
        return 1;
    *device = opened;
    return 0;
}

} // namespace klhid
