/*
 * Drives MainComponent against simulated HID devices and checks its screen states 0 to 7: the
 * texts and widgets each state shows, the load and execute worker threads, firmware file loading
 * and drops, and the command messages that report how a phase ended. A fixture plugs one simulated
 * device into a FakeDeviceSource and builds a component from it. MainComponentProbe reads the
 * component's widgets and thread flags. BoxRecorder collects the message boxes shown as kind,
 * title and text, and ScopedSeam swaps the image reader or thread starter for one scope. Results
 * that worker threads report come through the message loop, so those tests pump it until a
 * condition holds or the limit runs out.
 */
#include "TestSupport.h"

#include "DeviceTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Texts compared with the device status label and with box texts below.
const juce::String notConnected = "KL-RV2900 is not connected.";
const juce::String notReady = "KL-RV2900 is not ready for version up.";
const juce::String infoFailed =
    "Failed to get device information. Run KL-RV2900 upgrade program again, and retry.";
const juce::String fileInvalid = "File is invalid.";

// Gives each test a fresh source, scratch folder and box recorder; model is set only once
// makeReady has plugged a device.
class MainComponentTest : public testing::Test {
protected:
    // A component holding a device in upgrade mode (version 0.102, unit 4 on screen).
    std::unique_ptr<MainComponent> makeReady()
    {
        // 0xFF00/0x0101 is one of the pairs isSupportedDevice accepts. identity(0x0102, 3) shows
        // as "ver. 0.102" and unit "4" because unitText adds one to the stored unit.
        model = source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
        // The constructor polls the device itself, so the state is settled before the first check.
        auto c = std::make_unique<MainComponent>(source);
        EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
        return c;
    }

    // As makeReady, with a firmware image loaded (state 3).
    std::unique_ptr<MainComponent> makeReadyToLoad()
    {
        auto c = makeReady();
        // With a device ready, a successful loadFile moves the component from 2 to 3.
        EXPECT_TRUE(c->loadFile(scratch.imageFile("image.bin")));
        EXPECT_EQ(c->getState(), MainComponent::stateReadyToLoad);
        return c;
    }

    // Records the paths it releases and the device-change registrations made against it; tests
    // read these directly.
    FakeDeviceSource source;
    std::shared_ptr<klsim::DeviceModel> model;
    BoxRecorder recorder;
    ScratchFolder scratch;
};

// ---- construction ----

TEST_F(MainComponentTest, ConstructionEndsInNoDeviceNotReadyOrReady)
{
    // One construction scenario: whether a device is plugged, the identity's mode byte, whether it
    // answers the caps poll, and the expected state, text and box.
    struct Case {
        const char* name;
        bool plugged;
        std::uint8_t mode;
        bool answers;
        int state;
        juce::String shown;   // device status label (states 0, 1) or values label
        bool box;
    };
    // Mode 2 leads to state 2 and mode 1 to state 1. A device that never answers also gives state
    // 1, plus the only error box in the table.
    const Case cases[] = {
        { "no device", false, 2, true, 0, notConnected, false },
        { "upgrade mode", true, 2, true, 2, "ver. 0.102\nKL-RV2900\n4", false },
        { "other mode", true, 1, true, 1, notReady, false },
        { "no answer", true, 2, false, 1, notReady, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A separate source per case, so each component sees only that case's device.
        FakeDeviceSource devices;
        if (k.plugged) {
            auto m = devices.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3, k.mode));
            if (!k.answers)
                m->injectFault(klsim::Kind::capsPoll, klsim::Fault::noReply);
        }
        BoxRecorder boxes;
        MainComponent c(devices);
        MainComponentProbe p{ c };

        EXPECT_EQ(c.getState(), k.state);
        EXPECT_EQ(c.hasDevice(), k.plugged);
        // States 0 and 1 show the device status label alone; state 2 hides it and shows the
        // identity in the values label.
        if (k.state < 2) {
            EXPECT_TRUE(p.deviceStatusLabel().isVisible());
            EXPECT_FALSE(p.valuesLabel().isVisible());
            EXPECT_EQ(p.deviceStatusLabel().getText(), k.shown);
        } else {
            EXPECT_FALSE(p.deviceStatusLabel().isVisible());
            EXPECT_TRUE(p.valuesLabel().isVisible());
            EXPECT_EQ(p.valuesLabel().getText(), k.shown);
        }
        // Neither button is enabled right after construction, even with a device ready, because no
        // image is loaded yet.
        EXPECT_FALSE(p.loadButton().isEnabled());
        EXPECT_FALSE(p.executeButton().isEnabled());
        // The connection icon follows whether a device is plugged, not whether it is ready.
        EXPECT_EQ(p.connectionIcon().isEnabled(), k.plugged);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "File is not ready.");
        // ASSERT stops the case before indexing boxes[0] when the count is wrong.
        ASSERT_EQ(boxes.boxes.size(), k.box ? 1u : 0u);
        if (k.box) {
            EXPECT_EQ(boxes.boxes[0].kind, 2);
            EXPECT_EQ(boxes.boxes[0].title, "Error");
            EXPECT_EQ(boxes.boxes[0].text, infoFailed);
        }
    }
}

// Two supported devices are present. The first one found is kept and polled once; the second is
// released at once and never polled.
TEST_F(MainComponentTest, OnlyTheFirstDeviceFoundIsHeldAndPolled)
{
    auto first = source.plug(L"/sim/hidraw0");
    // The other accepted vendor/product pair from the device table.
    auto second = source.plug(L"/sim/hidraw1", makerVendorId, 0x5002);
    {
        MainComponent c(source);
        MainComponentProbe p{ c };
        ASSERT_NE(p.device(), nullptr);
        EXPECT_EQ(p.device()->vendorId, 0xFF00);
        // released lists paths in release order, so the kept device is added only when the
        // component is destroyed at the end of the block.
        EXPECT_EQ(*source.released, std::vector<std::wstring>{ L"/sim/hidraw1" });
        EXPECT_EQ(first->stats().count(klsim::Kind::capsPoll), 1u);
        EXPECT_EQ(second->stats().count(klsim::Kind::capsPoll), 0u);
    }
    EXPECT_EQ(*source.released, (std::vector<std::wstring>{ L"/sim/hidraw1", L"/sim/hidraw0" }));
}

// The constructor registers deviceChangeCallback with the component as context. Destruction adds a
// second registration with a null callback, which the source records rather than overwriting the
// first.
TEST_F(MainComponentTest, DeviceChangeRegistrationIsWithdrawnByTheDestructor)
{
    {
        MainComponent c(source);
        ASSERT_EQ(source.registrations.size(), 1u);
        EXPECT_EQ(source.registrations[0].first, &MainComponent::deviceChangeCallback);
        EXPECT_EQ(source.registrations[0].second, &c);
    }
    ASSERT_EQ(source.registrations.size(), 2u);
    EXPECT_EQ(source.registrations[1].first, nullptr);
}

TEST_F(MainComponentTest, TheBandLiesInFrontOfEverythingOverTheProgressBar)
{
    MainComponent c(source);
    MainComponentProbe p{ c };
    // Being the last child puts the marquee in front of every other child when painting.
    EXPECT_EQ(c.getChildComponent(c.getNumChildComponents() - 1), &p.marquee());
    // The marquee covers exactly the progress bar's rectangle, so when it is shown it hides the
    // bar.
    EXPECT_EQ(p.marquee().getBounds(), juce::Rectangle<int>(30, 288, 392, 24));
    EXPECT_EQ(p.marquee().getBounds(), p.progressBar().getBounds());
    EXPECT_FALSE(p.marquee().isVisible());
}

// Vendor and product must come from the same table row: each ID alone is accepted, but crossing
// the two rows fails.
TEST(DeviceTable, PairsMatchByRowOnly)
{
    struct Case { int vendor, product; bool supported; };
    const Case cases[] = {
        { 0xFF00, 0x0101, true },
        { makerVendorId, 0x5002, true },
        { 0xFF00, 0x5002, false },
        { makerVendorId, 0x0101, false },
    };
    for (const Case& k : cases) {
        klhid::HIDDevice device;
        device.vendorId = k.vendor;
        device.productId = k.product;
        EXPECT_EQ(MainComponent::isSupportedDevice(&device), k.supported) << std::hex << k.vendor << "/" << k.product;
    }
}

// ---- texts ----

TEST(Texts, VersionAndUnit)
{
    // versionText prints the four hex digits, upper case, as one digit, a point and three digits:
    // 0x012A gives "0.12A".
    EXPECT_EQ(MainComponent::versionText(0x012A), "0.12A");
    EXPECT_EQ(MainComponent::versionText(0xABCD), "A.BCD");
    EXPECT_EQ(MainComponent::versionText(0x0000), "0.000");
    // unitText shows the stored unit plus one, except that 15 wraps to "0".
    EXPECT_EQ(MainComponent::unitText(0), "1");
    EXPECT_EQ(MainComponent::unitText(14), "15");
    EXPECT_EQ(MainComponent::unitText(15), "0");
}

// ---- screen states ----

// Waits, without running the message loop, until the device has been sent a
// request of kind beyond those counted in before.
bool requestArrives(const klsim::DeviceModel& model, klsim::Kind kind, const klsim::Stats& before)
{
    // The wait gives up after 30 seconds so a lost request fails the check instead of hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Compares against the snapshot, so only requests sent after it count. The message loop is not
    // pumped here, so the request can only come from a worker thread.
    while (model.stats().count(kind) <= before.count(kind)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Puts the component in every state directly with setState, then checks the texts, visibility,
// enabled buttons, progress value, marquee, worker threads and file acceptance against the row for
// that state.
TEST_F(MainComponentTest, EachStateSetsTextsWidgetsAndThreads)
{
    // Expected screen for one state: phase text, device message, progress bar shown or kept,
    // marquee, enabled buttons and icon, running threads, and whether file drops are accepted.
    struct Row {
        int state;
        const char* phase;
        const char* deviceMessage;   // null: captions and values shown instead
        bool progressShown;
        bool progressKept;
        bool band;
        bool load, execute, icon;
        bool loadRunning, execRunning;
        bool files;
    };
    // Only states 5 and 6 keep the progress value, and only 6 runs the marquee. States 4 and 6 are
    // the only ones that refuse files.
    const Row rows[] = {
        { 0, "Waiting...", "KL-RV2900 is not connected.", false, false, false, false, false, false, false, false, true },
        { 1, "Waiting...", "KL-RV2900 is not ready for version up.", false, false, false, false, false, true, false, false, true },
        { 2, "Waiting...", nullptr, false, false, false, false, false, true, false, false, true },
        { 3, "", nullptr, false, false, false, true, false, true, false, false, true },
        { 4, "Now Loading...", nullptr, true, false, false, false, false, true, true, false, false },
        { 5, "Load was completed.", nullptr, true, true, false, true, true, true, false, false, true },
        { 6, "Executing...", nullptr, true, true, true, false, false, true, false, true, false },
        { 7, "Version up was completed.", nullptr, false, false, false, true, false, true, false, false, true },
    };
    // Starts in state 3 with the image version shown as 0.12A.
    auto c = makeReadyToLoad();
    // The load never gets past its select, so its progress stays 0 while looked at.
    model->injectFault(klsim::Kind::select, klsim::Fault::noReply, 1000);
    MainComponentProbe p{ *c };
    const juce::String identityShown = "ver. 0.102\nKL-RV2900\n4";

    // Every state once, then the switches between the phases both ways.
    int previous = c->getState();
    // After visiting 0 to 7 in order, the list moves between the phases in both directions (6 to
    // 4, 4 to 6, 6 to 5, 5 to 3), so entering a state from a running phase is covered too.
    for (int state : { 0, 1, 2, 3, 4, 5, 6, 7, 6, 4, 6, 5, 3 }) {
        const Row& r = rows[state];
        SCOPED_TRACE(testing::Message() << "state " << state);
        // Sets a marker value before each switch, to see whether the new state resets progress or
        // keeps it.
        c->progress = 0.25;
        // Snapshot taken before the switch, so requestArrives sees only requests caused by this
        // state.
        const klsim::Stats before = model->stats();
        c->setState(state);
        // Leaving the loading state, the load thread writes its own progress last.
        const bool progressWrittenByLoad = previous == MainComponent::stateLoading;
        previous = state;

        EXPECT_EQ(c->getState(), state);
        EXPECT_EQ(p.phaseLabel().getText(), r.phase);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. 0.12A");
        EXPECT_EQ(p.deviceStatusLabel().isVisible(), r.deviceMessage != nullptr);
        EXPECT_EQ(p.captionsLabel().isVisible(), r.deviceMessage == nullptr);
        EXPECT_EQ(p.valuesLabel().isVisible(), r.deviceMessage == nullptr);
        if (r.deviceMessage != nullptr) {
            EXPECT_EQ(p.deviceStatusLabel().getText(), r.deviceMessage);
        } else {
            // The identity shown does not change across the sequence, including the re-poll on
            // entering 7.
            EXPECT_EQ(p.valuesLabel().getText(), identityShown);
        }
        EXPECT_EQ(p.progressBar().isVisible(), r.progressShown);
        // Reset states are always compared with 0. A kept 0.25 is compared only when no stopping
        // load could have overwritten it.
        if (!progressWrittenByLoad || !r.progressKept) {
            EXPECT_EQ(c->progress.load(), r.progressKept ? 0.25 : 0.0);
        }
        EXPECT_EQ(p.marquee().isVisible(), r.band);
        EXPECT_EQ(p.marquee().isRunning(), r.band);
        EXPECT_EQ(p.loadButton().isEnabled(), r.load);
        EXPECT_EQ(p.executeButton().isEnabled(), r.execute);
        EXPECT_EQ(p.connectionIcon().isEnabled(), r.icon);
        // A started phase is seen by its first request; a stopped one has ended.
        if (r.loadRunning)
            EXPECT_TRUE(requestArrives(*model, klsim::Kind::select, before));
        else
            EXPECT_FALSE(p.loadThreadRunning());
        if (r.execRunning)
            EXPECT_TRUE(requestArrives(*model, klsim::Kind::execute, before));
        else
            EXPECT_FALSE(p.execThreadRunning());
        // Files are refused only while a load or execute runs (states 4 and 6).
        EXPECT_EQ(p.acceptFiles(), r.files);
    }
}

// States 8 and -1 fall outside 0..7 and are ignored with a device held: the phase text, buttons,
// progress bar and progress value of state 5 all stay.
TEST_F(MainComponentTest, OutOfRangeStatesAreIgnoredWithADevice)
{
    auto c = makeReadyToLoad();
    MainComponentProbe p{ *c };
    c->setState(5);
    c->progress = 0.5;
    for (int wanted : { 8, -1 }) {
        c->setState(wanted);
        EXPECT_EQ(c->getState(), 5);
        EXPECT_EQ(p.phaseLabel().getText(), "Load was completed.");
        EXPECT_TRUE(p.executeButton().isEnabled());
        EXPECT_TRUE(p.progressBar().isVisible());
        EXPECT_EQ(c->progress.load(), 0.5);
    }
}

// Without a device every requested state, valid or not, becomes 0. This holds even with an image
// loaded, and no load thread starts.
TEST_F(MainComponentTest, WithoutADeviceEveryStateIsNoDevice)
{
    MainComponent c(source);
    MainComponentProbe p{ c };
    ASSERT_TRUE(c.loadFile(scratch.imageFile("image.bin")));
    for (int wanted : { 5, 4, 8, -1 }) {
        c.setState(wanted);
        EXPECT_EQ(c.getState(), 0) << wanted;
        EXPECT_EQ(p.deviceStatusLabel().getText(), notConnected);
        EXPECT_FALSE(p.loadButton().isEnabled());
        EXPECT_FALSE(p.loadThreadRunning());
    }
}

// Entering state 7 polls the device again. Unlike construction, a mode other than 2 still updates
// the values, and a silent device leaves the old values and state 7 with no box.
TEST_F(MainComponentTest, CompletedStatePollsTheDeviceAgain)
{
    auto c = makeReadyToLoad();
    MainComponentProbe p{ *c };

    // Another mode still gives the new identity.
    model->setIdentity(identity(0x0200, 14, 1));
    c->setState(7);
    EXPECT_EQ(p.valuesLabel().getText(), "ver. 0.200\nKL-RV2900\n15");

    // No answer: the identity shown before stays, and the state is still 7.
    c->setState(3);
    model->setIdentity(identity(0x0300, 0));
    model->injectFault(klsim::Kind::capsPoll, klsim::Fault::noReply);
    c->setState(7);
    EXPECT_EQ(c->getState(), 7);
    EXPECT_EQ(p.valuesLabel().getText(), "ver. 0.200\nKL-RV2900\n15");
    EXPECT_TRUE(recorder.boxes.empty());
}

// withDevice serialises device transactions: the state-7 poll must wait until the worker's 300 ms
// transaction inside withDevice has ended.
TEST_F(MainComponentTest, DeviceTransactionsWaitForOneUnderWay)
{
    auto c = makeReadyToLoad();
    std::atomic<bool> inside{ false };
    std::atomic<std::int64_t> leftAt{ 0 };
    // Steady-clock ticks as an integer, so the time fits std::atomic<std::int64_t> and can be
    // compared across threads.
    auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };

    std::thread worker([&] {
        c->withDevice([&](klhid::HIDDevice*) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            leftAt = now();
            return 0;
        });
    });
    // Spins until the worker holds the device, so the poll is surely issued while that transaction
    // is under way.
    while (!inside)
        std::this_thread::yield();
    c->setState(7);   // its poll
    const std::int64_t polledAt = now();
    c->holdDevice(nullptr);
    worker.join();
    // The poll returned no earlier than the worker left, so it waited.
    EXPECT_GE(polledAt, leftAt.load());
    // One poll from construction plus the one made on entering state 7.
    EXPECT_EQ(model->stats().count(klsim::Kind::capsPoll), 2u);
}

// ---- firmware files ----

TEST_F(MainComponentTest, OnlyFilesOfExactlyTheImageSizeAreLoaded)
{
    // Only a file of exactly firmware::imageSize loads. Every other file is refused with a single
    // error box, and the earlier image, its version label and state 3 all stay.
    auto c = makeReady();
    MainComponentProbe p{ *c };
    // The two byte arguments become the image version shown: 0xAB, 0xCD gives "A.BCD".
    ASSERT_TRUE(c->loadFile(scratch.imageFile("good.bin", firmware::imageSize, 0xAB, 0xCD)));
    EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. A.BCD");
    // Copy of the loaded image, compared after each refused file.
    const juce::MemoryBlock loaded = c->image;

    struct Case { const char* name; juce::File file; };
    // Sizes one off either way, a missing path, a folder, a character device, and a FIFO whose
    // open would wait for a writer.
    const Case cases[] = {
        { "one byte short", scratch.imageFile("short.bin", firmware::imageSize - 1) },
        { "one byte long", scratch.imageFile("long.bin", firmware::imageSize + 1) },
        { "missing", scratch.folder().getChildFile("missing.bin") },
        { "folder", scratch.folder() },
        { "character device", juce::File("/dev/zero") },
        { "FIFO without a writer", scratch.fifo("pipe") },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorder.boxes.clear();
        EXPECT_FALSE(c->loadFile(k.file));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].kind, 2);
        EXPECT_EQ(recorder.boxes[0].title, "Error");
        EXPECT_EQ(recorder.boxes[0].text, fileInvalid);
        EXPECT_TRUE(c->image == loaded);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. A.BCD");
        EXPECT_EQ(c->getState(), 3);
    }
}

// A valid image is taken in any state. Only states with a device ready (2, 5, 7) move to 3; states
// 0 and 1 keep their state. After a new image, execute is disabled until a fresh load.
TEST_F(MainComponentTest, AnImageMovesToReadyToLoadOnlyWithADeviceReady)
{
    const juce::File file = scratch.imageFile("image.bin", firmware::imageSize, 0x01, 0x2A);
    struct Case { int from; int to; };
    for (const Case k : { Case{ 0, 0 }, Case{ 1, 1 }, Case{ 2, 3 }, Case{ 5, 3 }, Case{ 7, 3 } }) {
        SCOPED_TRACE(testing::Message() << "from " << k.from);
        auto c = makeReady();
        MainComponentProbe p{ *c };
        c->setState(k.from);
        EXPECT_TRUE(c->loadFile(file));
        EXPECT_EQ(c->getState(), k.to);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. 0.12A");
        EXPECT_FALSE(p.executeButton().isEnabled());
        EXPECT_EQ(p.loadButton().isEnabled(), k.to == 3);
        // Empties source.plugged before the next case's makeReady plugs a device again.
        source.plugged.clear();
    }
    EXPECT_TRUE(recorder.boxes.empty());
}

// A file of the right size that gives another number of bytes when read.
firmware::ReadResult readsShort(const juce::File&, juce::MemoryBlock& image)
{
    image.setSize(0);
    return firmware::ReadResult::readShort;
}

// A read that comes up short drops any image already loaded, unlike the size failures above. The
// version label goes back to "File is not ready." and the component falls to state 2, or stays in
// 1.
TEST_F(MainComponentTest, AFileOfTheRightSizeThatReadsShortLeavesNoImage)
{
    for (int from : { 3, 5, 7, 1 }) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        auto c = makeReadyToLoad();
        MainComponentProbe p{ *c };
        c->setState(from);
        recorder.boxes.clear();
        bool loaded;
        {
            // The seam swaps the image reader only inside this block and restores it at the
            // block's end.
            ScopedSeam<MainComponent::ImageReader> reader(MainComponentProbe::imageReader(), readsShort);
            loaded = c->loadFile(scratch.imageFile("short-read.bin"));
        }
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(c->isImageLoaded());
        EXPECT_EQ(c->image.getSize(), 0u);
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].text, fileInvalid);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "File is not ready.");
        EXPECT_EQ(c->getState(), from == 1 ? 1 : 2);
        EXPECT_FALSE(p.loadButton().isEnabled());
        source.plugged.clear();
    }
}

// In states 4 and 6 drops are refused without a box, and loadFile fails outright. Otherwise only
// the first dropped path is tried: a bad first file gives one box even when a good one follows.
TEST_F(MainComponentTest, DropsAreRefusedWhileAPhaseRunsAndOnlyTheFirstFileIsTried)
{
    auto c = makeReadyToLoad();
    MainComponentProbe p{ *c };
    const juce::File other = scratch.imageFile("other.bin", firmware::imageSize, 0xAB, 0xCD);
    const juce::File bad = scratch.imageFile("bad.bin", 10);

    for (int state : { 4, 6 }) {
        c->setState(state);
        const juce::StringArray files{ other.getFullPathName() };
        EXPECT_FALSE(c->isInterestedInFileDrag(files));
        c->filesDropped(files, 10, 10);
        EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. 0.12A");
        EXPECT_EQ(c->getState(), state);
        EXPECT_FALSE(c->loadFile(other));
    }
    EXPECT_TRUE(recorder.boxes.empty());

    c->setState(5);
    const juce::StringArray badFirst{ bad.getFullPathName(), other.getFullPathName() };
    EXPECT_TRUE(c->isInterestedInFileDrag(badFirst));
    c->filesDropped(badFirst, 10, 10);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, fileInvalid);
    EXPECT_EQ(c->getState(), 5);

    // The good file comes first here, so the bad second path is never read and no second box
    // appears.
    c->filesDropped({ other.getFullPathName(), bad.getFullPathName() }, 10, 10);
    EXPECT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. A.BCD");
    EXPECT_EQ(c->getState(), 3);
}

// ---- no load without a whole image ----

TEST_F(MainComponentTest, ABoxClosedAfterTheImageWasLostOffersNoLoad)
{
    // While a command's box is open the device is pulled, a file of the right
    // size that reads short is dropped, and the device comes back.
    for (int id : { 0, 1, 2, 4 }) {
        // Each command's box pulls the device, drops a short-reading file and plugs the device
        // back before it closes. Whatever the command then picks, the component must end in state
        // 2 with both buttons off, because the image is gone.
        SCOPED_TRACE(testing::Message() << "command " << id);
        auto c = makeReadyToLoad();
        MainComponentProbe p{ *c };
        const juce::File dropped = scratch.imageFile("short-read.bin");
        // The callback skips the box it triggers itself, so the drop does not repeat inside its
        // own error box.
        BoxRecorder boxes([&](const RecordedBox& box) {
            if (box.text == fileInvalid)
                return;
            // notify delivers a device-change event to the component the way the registered
            // callback would.
            notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");
            ScopedSeam<MainComponent::ImageReader> reader(MainComponentProbe::imageReader(), readsShort);
            c->filesDropped({ dropped.getFullPathName() }, 10, 10);
            notify(*c, klhid::deviceArrived, L"/sim/hidraw0");
        });
        // Called directly, so the command's box opens on this thread.
        c->handleCommandMessage(id);

        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].text, fileInvalid);
        EXPECT_FALSE(c->isImageLoaded());
        EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
        EXPECT_FALSE(p.loadButton().isEnabled());
        EXPECT_FALSE(p.executeButton().isEnabled());
        source.plugged.clear();
    }
}

// An empty image makes the load thread fail before sending any request. It reports through the
// message loop with the load-failed box and state 2.
TEST_F(MainComponentTest, ALoadStartedWithoutAWholeImageFailsBeforeAnyRequest)
{
    auto c = makeReadyToLoad();
    // Empties the image behind the component's back while it still sits in state 3.
    c->image.setSize(0);
    c->setState(MainComponent::stateLoading);
    // The failure arrives as a posted message, so the loop must be pumped for the box to show.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 30000));
    EXPECT_EQ(recorder.boxes[0].text, "Load failed. Check the connection, and retry.");
    EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
    const klsim::Stats stats = model->stats();
    EXPECT_EQ(stats.count(klsim::Kind::select), 0u);
    EXPECT_EQ(stats.count(klsim::Kind::endOfTransmission), 0u);
}

// When the worker starter refuses, the phase ends the same way its thread would on failure: its
// own failure box, then state 3.
TEST_F(MainComponentTest, APhaseWhoseThreadCannotStartEndsAsThatPhasesFailure)
{
    auto c = makeReadyToLoad();
    ScopedSeam<MainComponent::WorkerStarter> noThreads(MainComponentProbe::workerStarter(),
                                                       [](juce::Thread&) { return false; });
    struct Case { int phase; int from; const char* box; };
    for (const Case k : { Case{ 4, 3, "Load failed. Check the connection, and retry." },
                          Case{ 6, 5, "Version up was not completed." } }) {
        SCOPED_TRACE(testing::Message() << "state " << k.phase);
        c->setState(k.from);
        recorder.boxes.clear();
        c->setState(k.phase);
        ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 30000));
        EXPECT_EQ(recorder.boxes[0].text, k.box);
        EXPECT_EQ(c->getState(), MainComponent::stateReadyToLoad);
    }
}

// ---- buttons and command messages ----

TEST_F(MainComponentTest, ButtonsStartThePhasesOnlyWhenEnabled)
{
    // Clicking a disabled button changes nothing. Enabled buttons start their phase through the
    // message loop, and stopping the load produces its own report.
    auto c = makeReadyToLoad();
    // Both phases stay under way while looked at: the load in its select, the
    // execute request until its late acknowledge.
    model->injectFault(klsim::Kind::select, klsim::Fault::noReply, 3);
    // Delays the first execute's acknowledge so the execute thread is still running when it is
    // checked.
    model->injectFault(klsim::Kind::execute, klsim::Fault::delay, 1, 2000);
    MainComponentProbe p{ *c };

    // triggerClick on a disabled button is ignored, so the state stays at 3.
    p.executeButton().triggerClick();   // disabled in state 3
    pumpMessages(50);
    EXPECT_EQ(c->getState(), 3);

    p.loadButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return c->getState() == 4; }, 30000));
    EXPECT_TRUE(p.loadThreadRunning());

    // Moving to 5 stops the running load.
    c->setState(5);
    // The stopped load's own report: its box, then state 3.
    ASSERT_TRUE(pumpUntil([&] { return c->getState() == 3; }, 30000));
    // Back to 5 so the execute button is enabled again.
    c->setState(5);
    p.executeButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return c->getState() == 6; }, 30000));
    EXPECT_TRUE(p.execThreadRunning());
    // The execute thread runs while the load thread has finished.
    EXPECT_FALSE(p.loadThreadRunning());
}

// Success commands set their state before the box is shown (load stays in 4 during its box, then
// 5; version up is already 7). Failure boxes appear in the phase's own state, which then drops to
// 3.
TEST_F(MainComponentTest, CommandMessagesShowTheirBoxBeforeOrAfterTheState)
{
    struct Row {
        int id;
        int from;
        int kind;
        const char* title;
        const char* text;
        int stateDuringBox;
        int after;
    };
    // Box kind 3 goes with the information boxes and kind 2 with the errors.
    const Row rows[] = {
        { 0, 4, 3, "Infomation", "Load was completed.", 4, 5 },
        { 1, 4, 2, "Error", "Load failed. Check the connection, and retry.", 4, 3 },
        { 2, 4, 2, "Error", "Loaded data is invalid. Check the file.", 4, 3 },
        { 3, 6, 3, "Infomation", "Version up was completed.", 7, 7 },
        { 4, 6, 2, "Error", "Version up was not completed.", 6, 3 },
    };
    auto c = makeReadyToLoad();
    MainComponentProbe p{ *c };
    int stateDuringBox = -1;
    juce::String valuesDuringBox;
    BoxRecorder boxes([&](const RecordedBox&) {
        stateDuringBox = c->getState();
        valuesDuringBox = p.valuesLabel().getText();
    });

    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "command " << r.id);
        // Passing through 3 makes each row start from the same screen before entering its phase
        // state.
        c->setState(3);
        c->setState(r.from);
        // A different software version per row: row 3 must show 0x0113 as "0.113", proving the
        // identity was polled again before its box.
        model->setSoftwareVersion(static_cast<std::uint16_t>(0x0110 + r.id));
        boxes.boxes.clear();
        c->handleCommandMessage(r.id);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, r.kind);
        EXPECT_EQ(boxes.boxes[0].title, r.title);
        EXPECT_EQ(boxes.boxes[0].text, r.text);
        EXPECT_EQ(stateDuringBox, r.stateDuringBox);
        EXPECT_EQ(c->getState(), r.after);
        if (r.id == 3) {   // the new identity already stands behind the box
            EXPECT_EQ(valuesDuringBox, "ver. 0.113\nKL-RV2900\n4");
        }
    }

    // Ids outside 0..4 show no box and leave state 4 alone.
    for (int id : { 5, -1 }) {
        c->setState(4);
        boxes.boxes.clear();
        c->handleCommandMessage(id);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(c->getState(), 4);
    }
}

TEST_F(MainComponentTest, PostedCommandsArriveThroughTheMessageLoop)
{
    auto c = makeReadyToLoad();
    // A posted command is queued; nothing changes until the message loop runs.
    c->postCommandMessage(MainComponent::commandLoadCompleted);
    EXPECT_EQ(c->getState(), 3);
    pumpMessages(50);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, "Load was completed.");
    EXPECT_EQ(c->getState(), 5);
}

} // namespace
