/*
 * Drives MainComponent through device arrival and removal notices on a FakeDeviceSource of
 * simulated devices. The checks cover the screen state, the device it holds, the paths it released
 * and the boxes it raised. Each test plugs models, builds the component (which already holds a
 * plugged device of the table right after construction), sends notify events and reads the result
 * back through MainComponentProbe. Some tests also run the load worker on a paced model. They
 * check that a removal stops the worker before the device is released, that arrival polls never
 * interleave with worker requests, and that a box left open never settles a phase begun after it.
 */
#include "RoadSupport.h"

#include <gtest/gtest.h>

namespace {

using klsim::Fault;
using klsim::Kind;

// The tests compare these texts exactly, so any change to the component's wording must be made
// here too.
const juce::String notConnected = "KL-RV2900 is not connected.";
const juce::String notReady = "KL-RV2900 is not ready for version up.";
const juce::String infoFailed =
    "Failed to get device information. Run KL-RV2900 upgrade program again, and retry.";

// The members live for one test, so each test starts with an empty device table, no recorded boxes
// and a fresh scratch folder.
class DeviceChangeTest : public testing::Test {
protected:
    // Build only after the test has plugged its devices, so that construction already sees them;
    // an empty source leaves the component in stateNoDevice.
    std::unique_ptr<MainComponent> make()
    {
        auto c = std::make_unique<MainComponent>(source);
        return c;
    }

    // The text the device area shows: the status label in states 0 and 1,
    // else the values label.
    static juce::String shown(MainComponent& c)
    {
        MainComponentProbe probe{ c };
        return probe.deviceStatusLabel().isVisible() ? probe.deviceStatusLabel().getText()
                                                     : probe.valuesLabel().getText();
    }

    // Every component made by make() is built on this table: plug adds a model under a path, and
    // released lists the paths the component let go of, in order.
    FakeDeviceSource source;
    // Records each message box shown during the test; an empty list at the end means no box
    // appeared.
    BoxRecorder recorder;
    ScratchFolder scratch;
};

// Removal is matched on the held device's path, not on the event alone: only a removal of
// /sim/hidraw0 may drop the device.
TEST_F(DeviceChangeTest, RemovalDropsOnlyTheHeldDevice)
{
    source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
    auto c = make();
    MainComponentProbe probe{ *c };
    klhid::HIDDevice* held = probe.device();

    // Another device's removal changes nothing.
    notify(*c, klhid::deviceRemoved, L"/sim/hidraw7");
    EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
    EXPECT_EQ(probe.device(), held);
    // Nothing released: a removal under another path leaves the held device untouched.
    EXPECT_TRUE(source.released->empty());

    // Events other than arrival and removal are ignored.
    notify(*c, 5, L"/sim/hidraw0");
    EXPECT_EQ(probe.device(), held);

    // Removing the held path releases it exactly once, falls to state 0 and shows the
    // not-connected text.
    notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");
    EXPECT_EQ(c->getState(), MainComponent::stateNoDevice);
    EXPECT_EQ(probe.device(), nullptr);
    EXPECT_EQ(*source.released, std::vector<std::wstring>{ L"/sim/hidraw0" });
    EXPECT_EQ(shown(*c), notConnected);

    // With no device held a removal changes nothing either.
    notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");
    EXPECT_EQ(c->getState(), MainComponent::stateNoDevice);
    // Still one release: a repeated removal of the same path must not release it a second time or
    // raise a box.
    EXPECT_EQ(source.released->size(), 1u);
    EXPECT_TRUE(recorder.boxes.empty());
}

// Both devices are of the table; at construction the component keeps the first and releases the
// second, which is why released is sampled before the notices.
TEST_F(DeviceChangeTest, ArrivalWhileTheHeldDeviceAnswersCostsOnePollAndNothingElse)
{
    auto first = source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
    auto second = source.plug(L"/sim/hidraw1", 0xFF00, 0x0101, identity(0x0200, 5));
    auto c = make();
    MainComponentProbe probe{ *c };
    klhid::HIDDevice* held = probe.device();
    const std::uint64_t polls = first->stats().count(Kind::capsPoll);
    const std::size_t released = source.released->size();   // the second, at construction

    notify(*c, klhid::deviceArrived, L"/sim/hidraw1");   // a second device of the table
    notify(*c, klhid::deviceArrived, L"/sim/hidraw0");   // the held device's own path again

    // Each arrival costs the held device one poll (two notices, two polls); it answers, so the
    // component keeps it and ignores the newcomer.
    EXPECT_EQ(first->stats().count(Kind::capsPoll), polls + 2);
    // The second model received no report at all, so the component never queried it.
    EXPECT_EQ(second->stats().reports, 0u);
    EXPECT_EQ(probe.device(), held);
    EXPECT_EQ(source.released->size(), released);   // the new path was not even opened
    EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
    EXPECT_EQ(shown(*c), "ver. 0.102\nKL-RV2900\n4");
    EXPECT_TRUE(recorder.boxes.empty());
}

// The component holds nothing when a device arrives. It opens and queries the newcomer, and
// vendor, mode, answer and a loaded image decide the state, the text shown, whether the device is
// kept and whether an error box appears.
TEST_F(DeviceChangeTest, ArrivalWithNoDeviceHeld)
{
    struct Case {
        const char* name;
        bool plugged;           // else the path cannot be opened
        int vendorId;
        std::uint8_t mode;
        bool answers;
        bool imageLoaded;
        // The expected state as a number; the no-answer row's 1 is the state the box check below
        // compares with stateNotReady.
        int state;
        juce::String shown;
        bool held;
        bool box;
    };
    const Case cases[] = {
        { "outside the device table", true, 0x1234, 2, true, false, 0, notConnected, false, false },
        { "path cannot be opened", false, 0xFF00, 2, true, false, 0, notConnected, false, false },
        { "upgrade mode", true, 0xFF00, 2, true, false, 2, "ver. 1.2AB\nKL-RV2900\n1", true, false },
        { "upgrade mode, image loaded", true, 0xFF00, 2, true, true, 3, "ver. 1.2AB\nKL-RV2900\n1", true, false },
        { "another mode", true, 0xFF00, 1, true, true, 1, notReady, true, false },
        { "no answer", true, 0xFF00, 2, false, true, 1, notReady, true, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh source and component for each row, so a device held or released by one row
        // cannot leak into the next.
        FakeDeviceSource devices;
        MainComponent c(devices);
        ASSERT_EQ(c.getState(), MainComponent::stateNoDevice);
        // A loaded image is what turns upgrade mode into state 3 rather than 2, as the two
        // upgrade-mode rows show.
        if (k.imageLoaded) {
            ASSERT_TRUE(c.loadFile(scratch.imageFile("image.bin")));
        }
        if (k.plugged) {
            auto model = devices.plug(L"/sim/hidraw3", k.vendorId, 0x0101, identity(0x12AB, 0, k.mode));
            // After pullPlug the path still opens (the row expects the device held), but the model
            // gives no answer, which must end in state 1 and the error box.
            if (!k.answers)
                model->pullPlug();
        }
        // The warning box is the last thing: the screen stands when it shows.
        int stateAtBox = -1;
        // The callback runs when the box is shown and records the state at that moment, so the
        // component must have set its screen before raising the box.
        BoxRecorder atBox([&](const RecordedBox&) { stateAtBox = c.getState(); });

        notify(c, klhid::deviceArrived, L"/sim/hidraw3");

        MainComponentProbe probe{ c };
        EXPECT_EQ(c.getState(), k.state);
        EXPECT_EQ(shown(c), k.shown);
        EXPECT_EQ(probe.device() != nullptr, k.held);
        // A newcomer that was opened but not kept must be released, by its path, exactly once.
        if (k.plugged && !k.held) {
            EXPECT_EQ(*devices.released, std::vector<std::wstring>{ L"/sim/hidraw3" });
        }
        ASSERT_EQ(atBox.boxes.size(), k.box ? 1u : 0u);
        if (k.box) {
            EXPECT_EQ(atBox.boxes[0].kind, 2);
            EXPECT_EQ(atBox.boxes[0].title, "Error");
            EXPECT_EQ(atBox.boxes[0].text, infoFailed);
            EXPECT_EQ(stateAtBox, MainComponent::stateNotReady);
        }
    }
}

// The held device has stopped answering when another arrives. The component releases the silent
// one and keeps the newcomer only if it is of the table and opens.
TEST_F(DeviceChangeTest, ArrivalWhenTheHeldDeviceNoLongerAnswers)
{
    struct Case {
        const char* name;
        bool plugged;
        int vendorId;
        int state;          // right after the arrival
        int stateAfterRefresh;
        bool held;
    };
    const Case cases[] = {
        // The screen keeps its state until its next change, which shows no device.
        { "newcomer outside the table", true, 0x1234, 2, 0, false },
        { "newcomer cannot be opened", false, 0xFF00, 0, 0, false },
        { "newcomer of the table takes its place", true, 0xFF00, 2, 2, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeDeviceSource devices;
        BoxRecorder boxes;
        auto old = devices.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
        MainComponent c(devices);
        ASSERT_EQ(c.getState(), MainComponent::stateDeviceReady);
        // From here the held model no longer answers, so the arrival's poll of it fails.
        old->pullPlug();
        if (k.plugged)
            devices.plug(L"/sim/hidraw4", k.vendorId, 0x0101, identity(0x3000, 6));

        notify(c, klhid::deviceArrived, L"/sim/hidraw4");

        MainComponentProbe probe{ c };
        EXPECT_EQ(c.getState(), k.state);
        EXPECT_EQ(probe.device() != nullptr, k.held);
        // The silent device is released first, whatever becomes of the newcomer.
        ASSERT_FALSE(devices.released->empty());
        EXPECT_EQ(devices.released->front(), L"/sim/hidraw0");
        if (k.held) {
            EXPECT_EQ(shown(c), "ver. 3.000\nKL-RV2900\n7");
        }
        // refreshState recomputes the screen from what is held now; the outsider row stays in
        // state 2 until this call and only then falls to 0.
        c.refreshState();
        EXPECT_EQ(c.getState(), k.stateAfterRefresh);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

// A load runs on a paced model. Removing the device mid-transfer must stop and join the worker
// before the release, and the worker still sends end of transmission as it leaves.
TEST_F(DeviceChangeTest, RemovalDuringALoadStopsTheWorkerBeforeTheDeviceGoes)
{
    auto model = source.plug(L"/sim/hidraw0");
    auto c = make();
    ASSERT_TRUE(c->loadFile(scratch.imageFile("image.bin")));
    model->setPace(std::chrono::microseconds(50));
    // The empty fault plan only adds the journal and the release hook; holdDevice then makes it
    // the device the component and its worker use.
    auto* device = new PlannedFaultDevice(model, {}, L"/sim/hidraw0");
    MainComponentProbe probe{ *c };
    bool workerRanAtRelease = true;
    bool endOfTransmissionSent = false;
    // Runs while the component lets go, recording at that very moment whether the worker still
    // runs and which request was sent last.
    device->onRelease = [&, device] {
        workerRanAtRelease = probe.loadThreadRunning();
        endOfTransmissionSent = device->kinds().back() == Kind::endOfTransmission;
    };
    c->holdDevice(device);

    c->buttonClicked(&probe.loadButton());
    // Over 500 intermediate pieces gone, so the removal lands in the middle of the data rather
    // than before or after it.
    ASSERT_TRUE(pumpUntil([&] { return device->count(Kind::intermediateData) > 500; }, 30000));
    notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");

    EXPECT_EQ(c->getState(), MainComponent::stateNoDevice);
    EXPECT_EQ(probe.device(), nullptr);
    EXPECT_FALSE(workerRanAtRelease);
    EXPECT_TRUE(endOfTransmissionSent);

    // The worker's own message comes afterwards; the screen stays without a device.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 5000));
    EXPECT_EQ(recorder.boxes[0].text, "Load failed. Check the connection, and retry.");
    EXPECT_EQ(c->getState(), MainComponent::stateNoDevice);
}

// Arrival notices are fired on every message-loop turn while a load runs. Each one polls the held
// device, and overlapped() reports whether any poll fell between a worker request and its reply.
TEST_F(DeviceChangeTest, ArrivalPollsNeverOverlapAWorkerTransaction)
{
    auto model = source.plug(L"/sim/hidraw0");
    auto c = make();
    ASSERT_TRUE(c->loadFile(scratch.imageFile("image.bin")));
    model->setPace(std::chrono::microseconds(20));
    auto* device = new PlannedFaultDevice(model, {}, L"/sim/hidraw0");
    c->holdDevice(device);
    MainComponentProbe probe{ *c };

    c->buttonClicked(&probe.loadButton());
    int arrivals = 0;
    // Stops at the load's box or after 2000 notices, whichever comes first; the load must still
    // complete.
    while (recorder.boxes.empty() && arrivals < 2000) {
        notify(*c, klhid::deviceArrived, L"/sim/hidraw9");
        ++arrivals;
        pumpMessages(1);
    }
    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 60000));

    // More than 10 polls proves the polls really ran during the load, so the overlap check has
    // something to check.
    EXPECT_GT(device->count(Kind::capsPoll), 10);
    EXPECT_FALSE(device->overlapped());
    EXPECT_EQ(recorder.boxes[0].text, "Load was completed.");
    EXPECT_TRUE(model->stats().imageComplete);
}

TEST_F(DeviceChangeTest, APullWhileACommandsBoxIsOpenLeavesTheStateThatTheDeviceNowGives)
{
    // The device is pulled and plugged again while "Load was completed." is
    // open: it may have lost the image, so the box closes into what the device
    // now held, its mode and the image give, never into the loaded state.
    struct Case { const char* name; std::uint8_t modeBack; int after; };
    // modeBack is the mode the model reports once plugged again; only upgrade mode with the image
    // still loaded gives ready to load.
    for (const Case k : { Case{ "back in upgrade mode", klsim::upgradeMode, MainComponent::stateReadyToLoad },
                          Case{ "back in normal mode", 0, MainComponent::stateNotReady } }) {
        SCOPED_TRACE(k.name);
        auto model = source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
        auto c = make();
        MainComponentProbe probe{ *c };
        ASSERT_TRUE(c->loadFile(scratch.imageFile("image.bin")));
        // Entering the loading state starts the worker, as the Load button does.
        c->setState(MainComponent::stateLoading);
        // Runs while "Load was completed." is open: the device is pulled, its mode changed and
        // plugged again before the box closes.
        BoxRecorder boxes([&](const RecordedBox&) {
            notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");
            model->setMode(k.modeBack);
            notify(*c, klhid::deviceArrived, L"/sim/hidraw0");
        });
        ASSERT_TRUE(pumpUntil([&] { return !boxes.boxes.empty(); }, 60000));
        EXPECT_EQ(boxes.boxes[0].text, "Load was completed.");
        EXPECT_EQ(c->getState(), k.after);
        EXPECT_FALSE(probe.executeButton().isEnabled());
        EXPECT_EQ(probe.loadButton().isEnabled(), k.after == MainComponent::stateReadyToLoad);
        // Empties the device table so that the next row plugs its own model under the same path.
        source.plugged.clear();
    }
}

TEST_F(DeviceChangeTest, ABoxNeverSettlesAPhaseBegunAfterIt)
{
    // "Load was completed." is open; the device is pulled and plugged again
    // (state 3) and Load clicked. The old box then closes either after the
    // newer load has failed and shown its own box, or while it still runs.
    struct Case { const char* name; bool newerFails; };
    for (const Case k : { Case{ "closed after the newer load's box", true },
                          Case{ "closed while the newer load runs", false } }) {
        SCOPED_TRACE(k.name);
        auto model = source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
        auto c = make();
        MainComponentProbe probe{ *c };
        ASSERT_TRUE(c->loadFile(scratch.imageFile("image.bin")));
        c->buttonClicked(&probe.loadButton());
        // Only the first box, the old completion, drives the scenario; later boxes, from the newer
        // load, are just recorded.
        BoxRecorder boxes([&](const RecordedBox& box) {
            if (boxes.boxes.size() > 1)
                return;
            ASSERT_EQ(box.text, "Load was completed.");
            notify(*c, klhid::deviceRemoved, L"/sim/hidraw0");
            notify(*c, klhid::deviceArrived, L"/sim/hidraw0");
            ASSERT_EQ(c->getState(), MainComponent::stateReadyToLoad);
            if (k.newerFails)
                model->injectFault(Kind::select, Fault::nak, 3);
            c->buttonClicked(&probe.loadButton());
            ASSERT_EQ(c->getState(), MainComponent::stateLoading);
            if (k.newerFails) {
                // Still inside the old box's callback: the newer load's own box arrives first and
                // returns the state to ready to load.
                ASSERT_TRUE(pumpUntil([&] { return boxes.boxes.size() == 2; }, 60000));
                ASSERT_EQ(c->getState(), MainComponent::stateReadyToLoad);
            }
        });
        ASSERT_TRUE(pumpUntil([&] { return !boxes.boxes.empty(); }, 60000));

        if (k.newerFails) {
            EXPECT_EQ(boxes.boxes[1].text, "Load failed. Check the connection, and retry.");
            EXPECT_EQ(c->getState(), MainComponent::stateReadyToLoad);
            EXPECT_FALSE(probe.executeButton().isEnabled());
            EXPECT_TRUE(probe.loadButton().isEnabled());
        } else {
            // The newer load ran on to its own end.
            ASSERT_TRUE(pumpUntil([&] { return boxes.boxes.size() == 2; }, 60000));
            EXPECT_EQ(boxes.boxes[1].text, "Load was completed.");
            EXPECT_EQ(c->getState(), MainComponent::stateLoaded);
            // Two selects, one per load, so the newer load ran its whole road and was not cut
            // short when the old box closed.
            EXPECT_EQ(model->stats().count(Kind::select), 2u);
            EXPECT_TRUE(model->stats().imageComplete);
        }
        source.plugged.clear();
    }
}

TEST_F(DeviceChangeTest, ALateReplyQueuedBeforeAPollIsNotTakenForItsAnswer)
{
    // An acknowledge that came after its request's time-out waits in the
    // input queue when another device arrives and the held one is polled.
    auto model = source.plug(L"/sim/hidraw0", 0xFF00, 0x0101, identity(0x0102, 3));
    auto c = make();
    MainComponentProbe probe{ *c };
    klhid::HIDDevice* held = probe.device();
    klsim::Report lateAck{};
    lateAck[1] = 0x0B;   // flag 1, type 3
    lateAck[2] = 0x06;
    // Queued before the arrival, so the poll's read meets this reply first; the held device must
    // still be kept, with no box.
    model->queueReply(lateAck);

    notify(*c, klhid::deviceArrived, L"/sim/hidraw9");

    EXPECT_EQ(probe.device(), held);
    EXPECT_TRUE(source.released->empty());
    EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
    EXPECT_EQ(shown(*c), "ver. 0.102\nKL-RV2900\n4");
    EXPECT_TRUE(recorder.boxes.empty());
}

} // namespace
