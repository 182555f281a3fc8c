// The content of the upgrader window: every widget of the screen, the firmware
// image, the held device and the two worker threads, and the screen states
// through which all of them change.
#pragma once

#include "ASIORecords.h"
#include "ConnectionIcon.h"
#include "DeviceSource.h"
#include "ExecThread.h"
#include "FirmwareImage.h"
#include "HIDDevice.h"
#include "LoadThread.h"
#include "Marquee.h"
#include "ProgressDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class MainComponent : public juce::Component,
                      public juce::Button::Listener,
                      public juce::FileDragAndDropTarget {
public:
    // Screen states.
    enum {
        stateNoDevice = 0,
        stateNotReady = 1,
        stateDeviceReady = 2,
        stateReadyToLoad = 3,
        stateLoading = 4,
        stateLoaded = 5,
        stateExecuting = 6,
        stateCompleted = 7
    };

    // Command messages posted by the worker threads.
    enum {
        commandLoadCompleted = 0,
        commandLoadFailed = 1,
        commandLoadDataInvalid = 2,
        commandExecCompleted = 3,
        commandExecNotCompleted = 4
    };

    explicit MainComponent(DeviceSource& deviceSource = DeviceSource::system());
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void buttonClicked(juce::Button* button) override;
    void handleCommandMessage(int commandId) override;

    // Files are taken only outside the loading and executing states; of several
    // files dropped at once only the first is tried.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void setState(int wanted);
    void refreshState();
    int getState() const { return state; }
    bool isImageLoaded() const;
    bool hasDevice() const;
    bool loadFile(const juce::File& file);

    static juce::String versionText(std::uint16_t word);
    static juce::String unitText(std::uint8_t unit);
    static juce::String identityText(const ASIOCaps& caps);
    static bool isSupportedDevice(const klhid::HIDDevice* device);

    static void deviceChangeCallback(int event, const klhid::HIDDeviceIdentifier* identifier, void* context);

    // How a worker thread is started, and how an image file is read; tests
    // stand in for the system's.
    using WorkerStarter = bool (*)(juce::Thread& thread);
    using ImageReader = firmware::ReadResult (*)(const juce::File& file, juce::MemoryBlock& image);

    // ---- shared with the worker threads ----

    // Load progress from 0 to 1: written by the load thread, shown by the bar.
    std::atomic<double> progress{ 0.0 };

    // The firmware image; not replaced while a phase runs (files are refused then).
    juce::MemoryBlock image;

    // Runs one transaction on the held device (null when none) while no other
    // transaction runs and the device is neither released nor replaced:
    // transaction(klhid::HIDDevice*) -> int. Never call it around setState or
    // a message box.
    template <typename Transaction>
    int withDevice(Transaction&& transaction)
    {
        const std::lock_guard<std::mutex> lock(deviceLock);
        return transaction(device);
    }

    // A capability poll of the held device, under the device lock.
    int pollDevice(ASIOCaps& caps);

    // Makes newDevice (null: none) the held device and releases the one held
    // before, under the device lock.
    void holdDevice(klhid::HIDDevice* newDevice);

private:
    friend struct MainComponentProbe;   // tests look at the widgets

    void deviceChanged(int event, const klhid::HIDDeviceIdentifier& identifier);
    // Polls the held device for its identity and shows the outcome.
    void pollIdentity();
    // The state after the box of a command of the given phase: none when a
    // newer phase has begun since; else the command's own, unless the held
    // device was let go since its phase began.
    void settleAfterBox(int phase, int commandState);
    void beginPhase();
    static void stopWorker(juce::Thread& thread);

    static WorkerStarter workerStarter;
    static ImageReader imageReader;

    DeviceSource& deviceSource;
    std::mutex deviceLock;   // see withDevice

    std::unique_ptr<Marquee> marquee;
    std::unique_ptr<LoadThread> loadThread;
    std::unique_ptr<ExecThread> execThread;
    klhid::HIDDevice* device = nullptr;   // owned; written on the message thread under deviceLock
    bool acceptFiles = true;
    int state = stateNoDevice;
    // Counts the phases begun: a box stays open on Windows while the window
    // takes clicks, so it may close after a newer phase began.
    int phasesBegun = 0;
    // Counts the held devices let go (removed, not answering or replaced);
    // phaseDevicesLetGo is its value when the last phase began.
    int devicesLetGo = 0;
    int phaseDevicesLetGo = 0;
    juce::String deviceStatusText;
    juce::String fileStatusText;

    std::unique_ptr<juce::TextButton> loadButton;
    std::unique_ptr<juce::TextButton> executeButton;
    std::unique_ptr<juce::Label> nowLoadingLabel;
    std::unique_ptr<ProgressDisplay> progressBar;
    std::unique_ptr<ConnectionIcon> connectionIcon;
    std::unique_ptr<juce::Label> captionsLabel;
    std::unique_ptr<juce::Label> deviceStatusLabel;
    std::unique_ptr<juce::Label> valuesLabel;
    std::unique_ptr<juce::Label> updaterVersionLabel;
    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};

// The updater version word of a loaded image (which holds firmware::imageSize bytes).
std::uint16_t readUpdaterVersion(const void* imageBytes);
