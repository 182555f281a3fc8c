/*
 * The main screen: it holds at most one device, guarded by deviceLock, and one firmware image, and
 * setState turns a wanted state into visible widgets, enabled buttons and the one running worker.
 * Device events, dropped files and button clicks call setState on the message thread; the load and
 * execute threads reach the device only through withDevice and report by posting command messages,
 * which handleCommandMessage turns into a message box and a next state. phasesBegun and
 * devicesLetGo count phases and released devices, so a result that arrives after the screen has
 * moved on does not overwrite it.
 */
#include "MainComponent.h"

#include "AppIdentity.h"
#include "Artwork.h"
#include "DeviceTable.h"
#include "HIDTransmission.h"
#include "MessageBox.h"
#include "ScreenTexts.h"
#include "WidgetIds.h"

namespace {

const char* const fileNotReadyText = "File is not ready.";
const char* const deviceInfoFailedText =
    "Failed to get device information. Run KL-RV2900 upgrade program again, and retry.";

void applyLabelSettings(juce::Label& label, juce::Justification justification)
{
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
}

// States without a phase of their own, no device, not ready and device ready, read Waiting...;
// ready to load leaves the label empty.
const char* phaseText(int state)
{
    switch (state) {
    case MainComponent::stateReadyToLoad: return "";
    case MainComponent::stateLoading: return "Now Loading...";
    case MainComponent::stateLoaded: return "Load was completed.";
    case MainComponent::stateExecuting: return "Executing...";
    case MainComponent::stateCompleted: return "Version up was completed.";
    default: return "Waiting...";
    }
}

} // namespace

// Needs at least updaterVersionOffset + 2 bytes; loadFile calls it only on a whole image. Bytes
// 0x01 0x23 there give 0x0123.
std::uint16_t readUpdaterVersion(const void* imageBytes)
{
    const auto* bytes = static_cast<const std::uint8_t*>(imageBytes) + firmware::updaterVersionOffset;
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Replaceable hooks: workerStarter starts a worker and says whether it started, and setState
// treats false as that phase's failure; imageReader reads a firmware file.
MainComponent::WorkerStarter MainComponent::workerStarter = [](juce::Thread& thread) { return thread.startThread(); };
MainComponent::ImageReader MainComponent::imageReader = &firmware::readImageFile;

MainComponent::MainComponent(DeviceSource& deviceSource)
    : deviceSource(deviceSource)
{
    // The worker threads post their command messages through a weak reference to
    // this component; making it here keeps its first creation on this thread.
    juce::WeakReference<juce::Component> { this };

    loadButton = std::make_unique<juce::TextButton>("new button", juce::String());
    addAndMakeVisible(loadButton.get(), -1);
    loadButton->setComponentID(WidgetIds::loadButton);
    loadButton->setButtonText("Load");
    loadButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    loadButton->addListener(this);

    executeButton = std::make_unique<juce::TextButton>("new button", juce::String());
    addAndMakeVisible(executeButton.get(), -1);
    executeButton->setComponentID(WidgetIds::executeButton);
    executeButton->setButtonText("Execute");
    executeButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    executeButton->addListener(this);

    nowLoadingLabel = std::make_unique<juce::Label>("new label", "Now loading...");
    addAndMakeVisible(nowLoadingLabel.get(), -1);
    nowLoadingLabel->setComponentID(WidgetIds::nowLoadingLabel);
    applyLabelSettings(*nowLoadingLabel, juce::Justification::centredLeft);

    progressBar = std::make_unique<ProgressDisplay>(progress);
    addAndMakeVisible(progressBar.get(), -1);
    progressBar->setName("new component");
    progressBar->setComponentID(WidgetIds::progressBar);

    connectionIcon = std::make_unique<ConnectionIcon>();
    addAndMakeVisible(connectionIcon.get(), -1);
    connectionIcon->setName("new component");
    connectionIcon->setComponentID(WidgetIds::connectionIcon);

    captionsLabel = std::make_unique<juce::Label>("new label", "Software version :\nDevice name :\nUnit number :");
    addAndMakeVisible(captionsLabel.get(), -1);
    captionsLabel->setComponentID(WidgetIds::captionsLabel);
    applyLabelSettings(*captionsLabel, juce::Justification::topRight);

    deviceStatusLabel = std::make_unique<juce::Label>("new label", "device status");
    addAndMakeVisible(deviceStatusLabel.get(), -1);
    deviceStatusLabel->setComponentID(WidgetIds::deviceStatusLabel);
    applyLabelSettings(*deviceStatusLabel, juce::Justification::centredLeft);

    valuesLabel = std::make_unique<juce::Label>("new label", "1.000\nKL-RV2900\n0");
    addAndMakeVisible(valuesLabel.get(), -1);
    valuesLabel->setComponentID(WidgetIds::valuesLabel);
    applyLabelSettings(*valuesLabel, juce::Justification::topLeft);

    updaterVersionLabel = std::make_unique<juce::Label>("new label", "Updater version : None");
    addAndMakeVisible(updaterVersionLabel.get(), -1);
    updaterVersionLabel->setComponentID(WidgetIds::updaterVersionLabel);
    applyLabelSettings(*updaterVersionLabel, juce::Justification::centredLeft);

    backgroundImage = juce::ImageCache::getFromMemory(Artwork::background_png, Artwork::background_pngSize);

    setSize(appIdentity::width, appIdentity::height);

    deviceStatusText = screenText::notConnected;
    fileStatusText = fileNotReadyText;

    loadButton->setEnabled(false);
    executeButton->setEnabled(false);

    progressBar->setVisible(false);
    progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xffb0c4a3));

    // In front of everything, exactly over the progress bar.
    marquee = std::make_unique<Marquee>();
    // setSize has already run resized, so these are the progress bar's final bounds; resized never
    // moves the marquee.
    marquee->setBounds(progressBar->getBounds());
    addChildComponent(marquee.get(), -1);
    marquee->setComponentID(WidgetIds::marquee);

    // Both workers must exist before the first setState, which stops or starts them; each is made
    // once and started again for every phase.
    execThread = std::make_unique<ExecThread>(this);
    loadThread = std::make_unique<LoadThread>(this);

    // Notifications start before enumeration; an arrival reported for the device that enumeration
    // then holds finds it answering and changes nothing.
    deviceSource.startNotification(&MainComponent::deviceChangeCallback, this);

    std::vector<klhid::HIDDevice*> found;
    if (deviceSource.enumerateDevices(deviceVendorIds, deviceProductIds, deviceTableSize, found) != 0
        || found.empty()) {
        deviceStatusText = screenText::notConnected;
        setState(stateNoDevice);
        return;
    }

    // Only one device is ever held.
    for (std::size_t i = 1; i < found.size(); ++i)
        found[i]->release();
    holdDevice(found[0]);
    pollIdentity();
}

// Asks the held device for its capabilities: no answer shows not ready with a warning; mode 2
// shows its identity and, with an image loaded, offers Load; any other mode shows not ready
// without a box.
void MainComponent::pollIdentity()
{
    ASIOCaps caps;
    if (pollDevice(caps) != klhid::resultOk) {
        deviceStatusText = screenText::notReady;
        setState(stateNotReady);
        // Last: callbacks that run while the box is open find everything settled.
        showMessageBox(warningBox, "Error", deviceInfoFailedText);
    } else if (caps.mode == 2) {
        deviceStatusText = identityText(caps);
        setState(isImageLoaded() ? stateReadyToLoad : stateDeviceReady);
    } else {
        deviceStatusText = screenText::notReady;
        setState(stateNotReady);
    }
}

// Events are withdrawn first, and the workers are stopped and deleted before the device is let go,
// because they reach it through withDevice.
MainComponent::~MainComponent()
{
    // No device event may reach this component once it is gone.
    deviceSource.startNotification(nullptr, nullptr);

    stopWorker(*loadThread);
    loadThread.reset();
    stopWorker(*execThread);
    execThread.reset();

    loadButton.reset();
    executeButton.reset();
    nowLoadingLabel.reset();
    progressBar.reset();
    connectionIcon.reset();
    captionsLabel.reset();
    deviceStatusLabel.reset();
    valuesLabel.reset();
    updaterVersionLabel.reset();

    backgroundImage = juce::Image();

    holdDevice(nullptr);

    marquee.reset();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    // The background is scaled to the fixed window size whatever the picture's own size.
    if (backgroundImage.isValid())
        g.drawImage(backgroundImage, 0, 0, appIdentity::width, appIdentity::height,
                    0, 0, backgroundImage.getWidth(), backgroundImage.getHeight(), false);
}

// Fixed pixel layout for the fixed window; deviceStatusLabel shares its place with captionsLabel
// and valuesLabel, and setState shows one or the other.
void MainComponent::resized()
{
    loadButton->setBounds(214, 321, 102, 24);
    executeButton->setBounds(318, 321, 104, 24);
    nowLoadingLabel->setBounds(32, 269, 150, 16);
    progressBar->setBounds(30, 288, 392, 24);
    connectionIcon->setBounds(300, 123, 127, 129);
    captionsLabel->setBounds(60, 144, 121, 50);
    deviceStatusLabel->setBounds(60, 144, 236, 24);
    valuesLabel->setBounds(185, 144, 96, 50);
    updaterVersionLabel->setBounds(60, 232, 232, 24);
}

void MainComponent::setState(int wanted)
{
    // Without a device every wanted state becomes no device.
    int newState = stateNoDevice;
    if (hasDevice()) {
        // With a device, a state past stateCompleted is ignored and nothing changes; a negative
        // one becomes a large unsigned value and is ignored too.
        if (static_cast<unsigned>(wanted) > static_cast<unsigned>(stateCompleted))
            return;
        newState = wanted;
    }
    // Load is offered only with a whole image to send.
    if ((newState == stateReadyToLoad || newState == stateLoaded || newState == stateCompleted) && !isImageLoaded())
        newState = stateDeviceReady;

    // Completion polls again so the identity shown is the device's after the update; a failed poll
    // keeps the earlier text.
    if (newState == stateCompleted) {
        ASIOCaps caps;
        if (pollDevice(caps) == klhid::resultOk)
            deviceStatusText = identityText(caps);
    }

    // While a worker runs, loadFile and file drops are refused, so the image is left alone during
    // a phase.
    acceptFiles = newState != stateLoading && newState != stateExecuting;

    updaterVersionLabel->setText(fileStatusText, juce::dontSendNotification);
    nowLoadingLabel->setText(phaseText(newState), juce::dontSendNotification);

    if (newState == stateNoDevice || newState == stateNotReady) {
        deviceStatusLabel->setVisible(true);
        deviceStatusLabel->setText(newState == stateNoDevice ? screenText::notConnected : screenText::notReady,
                                   juce::dontSendNotification);
        captionsLabel->setVisible(false);
        valuesLabel->setVisible(false);
    } else {
        deviceStatusLabel->setVisible(false);
        captionsLabel->setVisible(true);
        valuesLabel->setVisible(true);
        valuesLabel->setText(deviceStatusText, juce::dontSendNotification);
    }

    // Loading starts the bar at zero, loaded and executing keep the value reached, and every other
    // state hides the bar and zeroes progress.
    if (newState == stateLoading) {
        progress = 0.0;
        progressBar->setVisible(true);
    } else if (newState == stateLoaded || newState == stateExecuting) {
        progressBar->setVisible(true);
    } else {
        progress = 0.0;
        progressBar->setVisible(false);
    }

    // The marquee runs over the bar only while executing, and is stopped before it is hidden.
    if (newState == stateExecuting) {
        marquee->setVisible(true);
        marquee->start();
    } else {
        marquee->stop();
        marquee->setVisible(false);
    }

    // Load is offered in ready to load, loaded and completed; Execute only right after a
    // successful load.
    loadButton->setEnabled(newState == stateReadyToLoad || newState == stateLoaded
                           || newState == stateCompleted);
    executeButton->setEnabled(newState == stateLoaded);
    connectionIcon->setEnabled(newState != stateNoDevice);

    // A phase that cannot start ends as that phase's failure.
    int notStarted = -1;
    // The other worker is stopped and waited for first, so at most one runs; beginPhase counts the
    // phase before the new worker can post anything.
    if (newState == stateLoading) {
        stopWorker(*execThread);
        beginPhase();
        if (!workerStarter(*loadThread))
            notStarted = commandLoadFailed;
    } else if (newState == stateExecuting) {
        stopWorker(*loadThread);
        beginPhase();
        if (!workerStarter(*execThread))
            notStarted = commandExecNotCompleted;
    } else {
        stopWorker(*loadThread);
        stopWorker(*execThread);
    }

    // state is set before the failure is posted; the post is handled later on the message thread,
    // so handleCommandMessage sees this state and this phase.
    state = newState;
    if (notStarted >= 0)
        postCommandMessage(notStarted);
}

// Applies the current state again so its rules are checked anew after the image or the device
// changed; ready to load without an image, for instance, becomes device ready.
void MainComponent::refreshState()
{
    setState(state);
}

bool MainComponent::isImageLoaded() const
{
    return image.getSize() == static_cast<size_t>(firmware::imageSize);
}

bool MainComponent::hasDevice() const
{
    return device != nullptr;
}

// Each nibble is one hex digit, the first before the point: 0x1A2B gives 1.A2B, 0x0100 gives
// 0.100.
juce::String MainComponent::versionText(std::uint16_t word)
{
    return juce::String::formatted("%x.%x%x%x", (word >> 12) & 0xF, (word >> 8) & 0xF, (word >> 4) & 0xF, word & 0xF)
        .toUpperCase();
}

// Unit 15 shows as 0; any other is shown one higher, so unit 0 shows as 1.
juce::String MainComponent::unitText(std::uint8_t unit)
{
    return juce::String(unit == 15 ? 0 : unit + 1);
}

juce::String MainComponent::identityText(const ASIOCaps& caps)
{
    return "ver. " + versionText(caps.softwareVersion) + "\nKL-RV2900\n" + unitText(caps.unit);
}

// Vendor and product must match in the same row: 0x2B2B with 0x5002 counts, 0xFF00 with 0x5002
// does not.
bool MainComponent::isSupportedDevice(const klhid::HIDDevice* device)
{
    for (int row = 0; row < deviceTableSize; ++row)
        if (device->vendorId == deviceVendorIds[row] && device->productId == deviceProductIds[row])
            return true;
    return false;
}

// Refused while a phase runs. A file of the wrong size or kind keeps the earlier image and state;
// a short read loses the earlier image too. A good image shows its updater version.
bool MainComponent::loadFile(const juce::File& file)
{
    if (!acceptFiles)
        return false;

    const firmware::ReadResult read = imageReader(file, image);
    if (read == firmware::ReadResult::wrongSize) {
        showMessageBox(warningBox, "Error", "File is invalid.");
        return false;
    }
    if (read != firmware::ReadResult::loaded || !isImageLoaded()) {
        // The earlier image is gone with it: say so; without an image the
        // screen offers no Load (states 3, 5 and 7 become 2).
        image.setSize(0);
        fileStatusText = fileNotReadyText;
        refreshState();
        showMessageBox(warningBox, "Error", "File is invalid.");
        return false;
    }

    fileStatusText = "Updater version : ver. " + versionText(readUpdaterVersion(image.getData()));
    // States up to not ready have no ready device and are only refreshed; from device ready on, a
    // new image means ready to load, which drops Execute even after a load.
    if (state > stateNotReady)
        setState(stateReadyToLoad);
    else
        refreshState();
    return true;
}

void MainComponent::buttonClicked(juce::Button* button)
{
    if (button == loadButton.get())
        setState(stateLoading);
    else if (button == executeButton.get())
        setState(stateExecuting);
}

bool MainComponent::isInterestedInFileDrag(const juce::StringArray&)
{
    return acceptFiles;
}

// Only the first dropped file counts; a relative name is taken from the working directory.
void MainComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if (!acceptFiles || files.isEmpty())
        return;
    loadFile(juce::File::getCurrentWorkingDirectory().getChildFile(files[0]));
}

void MainComponent::handleCommandMessage(int commandId)
{
    // The phase begun last sent it: a worker posts as its last act, and no
    // phase begins before the running worker has ended.
    const int phase = phasesBegun;
    // The phase is read before any box opens, because other events, device changes among them, can
    // run while a box is open.
    switch (commandId) {
    case commandLoadCompleted:
        showMessageBox(informationBox, "Infomation", "Load was completed.");
        settleAfterBox(phase, stateLoaded);
        break;
    case commandLoadFailed:
        showMessageBox(warningBox, "Error", "Load failed. Check the connection, and retry.");
        settleAfterBox(phase, stateReadyToLoad);
        break;
    case commandLoadDataInvalid:
        showMessageBox(warningBox, "Error", "Loaded data is invalid. Check the file.");
        settleAfterBox(phase, stateReadyToLoad);
        break;
    case commandExecCompleted:
        // The state is set before the box so the refreshed identity is on screen while it is open;
        // no later state is settled.
        setState(stateCompleted);
        showMessageBox(informationBox, "Infomation", "Version up was completed.");
        break;
    case commandExecNotCompleted:
        showMessageBox(warningBox, "Error", "Version up was not completed.");
        settleAfterBox(phase, stateReadyToLoad);
        break;
    default:
        break;
    }
}

void MainComponent::beginPhase()
{
    // Notes how many devices had been let go when the phase began, for settleAfterBox to compare.
    ++phasesBegun;
    phaseDevicesLetGo = devicesLetGo;
}

void MainComponent::settleAfterBox(int phase, int commandState)
{
    // The screen belongs to a newer phase now; this box has nothing to say
    // about it.
    if (phase != phasesBegun)
        return;
    // A device pulled meanwhile may have lost what the phase gave it, and one
    // plugged in since has already been polled: what is held now decides.
    if (devicesLetGo != phaseDevicesLetGo)
        refreshState();
    else
        setState(commandState);
}

int MainComponent::pollDevice(ASIOCaps& caps)
{
    return withDevice([&caps](klhid::HIDDevice* held) {
        klhid::HIDTransmission transmission(held);
        return transmission.pollASIOCaps(caps);
    });
}

// Releases the held device, unless the same one is passed again, and counts the release;
// deviceLock keeps a worker's transaction from seeing a device while it is released. nullptr lets
// go of the held device.
void MainComponent::holdDevice(klhid::HIDDevice* newDevice)
{
    const std::lock_guard<std::mutex> lock(deviceLock);
    if (device != nullptr && device != newDevice) {
        device->release();
        ++devicesLetGo;
    }
    device = newDevice;
}


void MainComponent::stopWorker(juce::Thread& thread)
{
    // Asked to exit and waited for, never ended by force.
    thread.signalThreadShouldExit();
    // -1 waits without limit; a worker sees the request only between its transactions, so this can
    // last one attempt and its pause. A thread that is not running returns at once.
    thread.waitForThreadToExit(-1);
}
