// What the in-process tests share: a device source over simulated devices,
// recorded message boxes, firmware files and a look at MainComponent's widgets.
#pragma once

#include "DeviceSource.h"
#include "MainComponent.h"
#include "MessageBox.h"
#include "klsim/SimulatedDevice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A simulated device that notes its release in a log shared with its source.
class TrackedDevice : public klsim::SimulatedDevice {
public:
    TrackedDevice(std::shared_ptr<klsim::DeviceModel> model, const std::wstring& path, int vendorId,
                  int productId, std::shared_ptr<std::vector<std::wstring>> releaseLog);
    void release() override;

private:
    std::wstring path;
    std::shared_ptr<std::vector<std::wstring>> releaseLog;
};

// The devices of a test: enumeration lists the plugged ones that match the
// table, in the order they were plugged.
class FakeDeviceSource : public DeviceSource {
public:
    std::shared_ptr<klsim::DeviceModel> plug(const std::wstring& path, int vendorId = 0xFF00,
                                             int productId = 0x0101,
                                             const klsim::Identity& identity = klsim::Identity());

    int enumerateDevices(const int* vendorIds, const int* productIds, int count,
                         std::vector<klhid::HIDDevice*>& devices) override;
    int openDevice(const klhid::HIDDeviceIdentifier& identifier, klhid::HIDDevice** device) override;
    void startNotification(klhid::DeviceChangeCallback callback, void* context) override;

    struct Plugged {
        std::wstring path;
        int vendorId;
        int productId;
        std::shared_ptr<klsim::DeviceModel> model;
    };
    std::vector<Plugged> plugged;
    std::shared_ptr<std::vector<std::wstring>> released = std::make_shared<std::vector<std::wstring>>();
    std::vector<std::pair<klhid::DeviceChangeCallback, void*>> registrations;
};

struct RecordedBox {
    int kind;
    juce::String title;
    juce::String text;
};

// Records message boxes instead of showing them while it lives. onShow runs
// where the box would be open.
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<void(const RecordedBox&)> onShow = {});
    ~BoxRecorder();

    std::vector<RecordedBox> boxes;

private:
    MessageBoxHandler previous;
};

struct MainComponentProbe {
    MainComponent& c;

    bool acceptFiles() const { return c.acceptFiles; }
    const juce::String& deviceStatusText() const { return c.deviceStatusText; }
    const juce::String& fileStatusText() const { return c.fileStatusText; }
    klhid::HIDDevice* device() const { return c.device; }

    juce::TextButton& loadButton() const { return *c.loadButton; }
    juce::TextButton& executeButton() const { return *c.executeButton; }
    juce::Label& phaseLabel() const { return *c.nowLoadingLabel; }
    ProgressDisplay& progressBar() const { return *c.progressBar; }
    ConnectionIcon& connectionIcon() const { return *c.connectionIcon; }
    juce::Label& captionsLabel() const { return *c.captionsLabel; }
    juce::Label& deviceStatusLabel() const { return *c.deviceStatusLabel; }
    juce::Label& valuesLabel() const { return *c.valuesLabel; }
    juce::Label& updaterVersionLabel() const { return *c.updaterVersionLabel; }
    Marquee& marquee() const { return *c.marquee; }
    bool loadThreadRunning() const { return c.loadThread->isThreadRunning(); }
    bool execThreadRunning() const { return c.execThread->isThreadRunning(); }

    // The seams through which tests start worker threads and read image files.
    static MainComponent::WorkerStarter& workerStarter() { return MainComponent::workerStarter; }
    static MainComponent::ImageReader& imageReader() { return MainComponent::imageReader; }
};

// Replaces a seam of MainComponent while it lives.
template <typename Seam>
class ScopedSeam {
public:
    ScopedSeam(Seam& seam, Seam replacement) : seam(seam), saved(seam) { seam = replacement; }
    ~ScopedSeam() { seam = saved; }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    Seam& seam;
    Seam saved;
};

// An arrival or removal of the device at path, as the library reports it.
void notify(MainComponent& component, int event, const wchar_t* path);

// A device identity: software version, unit number, mode.
inline klsim::Identity identity(std::uint16_t version, std::uint8_t unit, std::uint8_t mode = klsim::upgradeMode)
{
    klsim::Identity id;
    id.softwareVersion = version;
    id.unit = unit;
    id.mode = mode;
    return id;
}

// A folder of files for one test, removed with it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();

    // A file of size bytes, a counting pattern, with the updater version word
    // (high, low) at its place when the file reaches it.
    juce::File imageFile(const juce::String& name, juce::int64 size = firmware::imageSize,
                         std::uint8_t high = 0x01, std::uint8_t low = 0x2A) const;
    // A named pipe that nobody writes to.
    juce::File fifo(const juce::String& name) const;
    const juce::File& folder() const { return root; }

private:
    juce::File root;
};

// The bytes of a file, as it holds them now.
juce::MemoryBlock fileBytes(const juce::File& file);

// Lets the message loop run for about ms milliseconds.
void pumpMessages(int ms);

// Lets the message loop run until done() holds or timeoutMs has passed.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

// Where tests leave pictures for people to look at.
juce::File artifactFolder();
