/*
 * Gives the shared helpers their behaviour: a device source that opens fresh TrackedDevice objects
 * over the models a test plugged in, with every release noted in one log; a recorder that swaps in
 * its own message box handler for its lifetime; a scratch folder of generated image files and
 * pipes; and helpers that run the JUCE message loop. Each enumeration or open builds new device
 * objects, but all of them for one path share its model, so faults and identity set on the model
 * hold across reopenings.
 */
#include "TestSupport.h"

#include <chrono>

#include <sys/stat.h>


TrackedDevice::TrackedDevice(std::shared_ptr<klsim::DeviceModel> model, const std::wstring& path,
                             int vendorId, int productId,
                             std::shared_ptr<std::vector<std::wstring>> releaseLog)
    : klsim::SimulatedDevice(std::move(model), path.c_str(), vendorId, productId),
      path(path), releaseLog(std::move(releaseLog))
{
}

void TrackedDevice::release()
{
    // The path is logged before the base release runs, so the log follows the order of release
    // calls.
    releaseLog->push_back(path);
    klsim::SimulatedDevice::release();
}

std::shared_ptr<klsim::DeviceModel> FakeDeviceSource::plug(const std::wstring& path, int vendorId,
                                                           int productId, const klsim::Identity& identity)
{
    auto model = std::make_shared<klsim::DeviceModel>(identity);
    plugged.push_back({ path, vendorId, productId, model });
    return model;
}

int FakeDeviceSource::enumerateDevices(const int* vendorIds, const int* productIds, int count,
                                       std::vector<klhid::HIDDevice*>& devices)
{
    devices.clear();
    // Devices come out in plugging order, and the break keeps a device that matches several table
    // rows to one entry; the result is 1 when nothing matched, 0 otherwise.
    for (const Plugged& p : plugged)
        for (int row = 0; row < count; ++row)
            if (p.vendorId == vendorIds[row] && p.productId == productIds[row]) {
                devices.push_back(new TrackedDevice(p.model, p.path, p.vendorId, p.productId, released));
                break;
            }
    return devices.empty() ? 1 : 0;
}

int FakeDeviceSource::openDevice(const klhid::HIDDeviceIdentifier& identifier, klhid::HIDDevice** device)
{
    // A null path matches nothing, and on failure the out parameter is left as it was.
    const wchar_t* path = identifier.getPath();
    for (const Plugged& p : plugged)
        if (path != nullptr && p.path == path) {
            *device = new TrackedDevice(p.model, p.path, p.vendorId, p.productId, released);
            return 0;
        }
    return 1;
}

void FakeDeviceSource::startNotification(klhid::DeviceChangeCallback callback, void* context)
{
    // Callbacks are only stored here; tests deliver changes through notify instead.
    registrations.emplace_back(callback, context);
}

void notify(MainComponent& component, int event, const wchar_t* path)
{
    klhid::HIDDeviceIdentifier identifier;
    identifier.setPath(path);
    MainComponent::deviceChangeCallback(event, &identifier, &component);
}

BoxRecorder::BoxRecorder(std::function<void(const RecordedBox&)> onShow)
{
    // The lambda captures this, so the recorder must stay where it was built until its destructor
    // restores the earlier handler.
    previous = setMessageBoxHandler([this, onShow](int kind, const juce::String& title, const juce::String& text) {
        boxes.push_back({ kind, title, text });
        if (onShow)
            onShow(boxes.back());
    });
}

BoxRecorder::~BoxRecorder()
{
    setMessageBoxHandler(std::move(previous));
}

ScratchFolder::ScratchFolder()
    : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
               .getNonexistentChildFile("upgrader-tests", "", false))
{
    root.createDirectory();
}

juce::File ScratchFolder::fifo(const juce::String& name) const
{
    const juce::File file = root.getChildFile(name);
    ::mkfifo(file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

ScratchFolder::~ScratchFolder()
{
    root.deleteRecursively();
}

juce::File ScratchFolder::imageFile(const juce::String& name, juce::int64 size, std::uint8_t high,
                                    std::uint8_t low) const
{
    juce::MemoryBlock bytes(static_cast<size_t>(size));
    auto* data = static_cast<std::uint8_t*>(bytes.getData());
    for (juce::int64 i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The version word is written only when both of its bytes fit in the file; shorter files keep
    // the pure pattern.
    if (size > firmware::updaterVersionOffset + 1) {
        data[firmware::updaterVersionOffset] = high;
        data[firmware::updaterVersionOffset + 1] = low;
    }
    const juce::File file = root.getChildFile(name);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

juce::MemoryBlock fileBytes(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

void pumpMessages(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done is asked before the deadline, so a condition already true succeeds even with no time
    // left; the loop runs in 10 ms slices and may overshoot by about one slice.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pumpMessages(10);
    }
    return true;
}

juce::File artifactFolder()
{
    const juce::File folder(UPGRADER_ARTIFACTS);
    folder.createDirectory();
    return folder;
}
