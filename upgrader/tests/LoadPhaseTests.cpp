/*
 * Runs the load phase against a simulated model wrapped in PlannedFaultDevice, which injects
 * faults by request kind and attempt and journals every request with its time and payload. Each
 * test clicks Load or runs LoadThread directly, then waits for the box that ends the phase. It
 * compares the request sequence (as describe renders it), the pauses counted, the payloads against
 * the image bytes and the final state. The cases cover the retry rules: failures in a row per
 * step, refused ends counted over the whole load, a pause after every failed step, and end of
 * transmission on every way out.
 */
#include "RoadSupport.h"

#include <gtest/gtest.h>

namespace {

using klsim::Fault;
using klsim::Kind;

const juce::String loadCompleted = "Load was completed.";
const juce::String loadFailed = "Load failed. Check the connection, and retry.";
const juce::String dataInvalid = "Loaded data is invalid. Check the file.";

// A clean run carries the image in 18,077 intermediate pieces; the expected request strings are
// built from it.
const std::string cleanLoad = "intermediate x18077";

class LoadPhaseTest : public PhaseTest {
protected:
    // Clicks Load and waits for the box that ends the phase.
    juce::String load()
    {
        // Counts boxes from before the click, so a box left by an earlier row of the same test is
        // not taken for this load's.
        const std::size_t before = recorder.boxes.size();
        MainComponentProbe probe{ *component };
        component->buttonClicked(&probe.loadButton());
        EXPECT_TRUE(pumpUntil([&] { return recorder.boxes.size() > before; }, 120000));
        return recorder.boxes.size() > before ? recorder.boxes.back().text : juce::String();
    }

    std::vector<std::uint8_t> imageBytes(int offset, int count) const
    {
        const auto* b = static_cast<const std::uint8_t*>(bytes.getData());
        return std::vector<std::uint8_t>(b + offset, b + offset + count);
    }
};

// Pauses of at least the product's 1500 ms between one request and the next.
int pausesIn(const std::vector<JournalEntry>& journal)
{
    // Counts gaps of 1450 ms or more, a margin under the 1500 ms pause, so a pause measured a
    // little short still counts.
    int pauses = 0;
    for (std::size_t i = 1; i < journal.size(); ++i)
        if (journal[i].at - journal[i - 1].at >= std::chrono::milliseconds(1450))
            ++pauses;
    return pauses;
}

TEST_F(LoadPhaseTest, CleanLoadSendsTheWholeImageUnchangedAndEndsAtFullProgress)
{
    PlannedFaultDevice& device = hold();

    EXPECT_EQ(load(), loadCompleted);

    EXPECT_EQ(describe(device.kinds()), "select x1, start x1, " + cleanLoad + ", end x1, eot x1");
    // 18,081 entries: select, start, 18,077 intermediate, end, then end of transmission.
    EXPECT_EQ(device.journal().size(), 18081u);   // 18,080 requests, then end of transmission
    EXPECT_EQ(component->getState(), MainComponent::stateLoaded);
    EXPECT_EQ(component->progress.load(), 1.0);

    const std::vector<JournalEntry> journal = device.journal();
    // Start data carries the image's first 29 bytes, and each following request carries the next
    // 29.
    EXPECT_EQ(journal[1].payload, imageBytes(0, 29));
    EXPECT_EQ(journal[2].payload, imageBytes(29, 29));
    // The last piece: 26 image bytes; what lies beyond the image goes as 0.
    std::vector<std::uint8_t> last = imageBytes(524262, 26);
    last.resize(29, 0);
    EXPECT_EQ(journal[journal.size() - 2].payload, last);

    const klsim::Stats stats = model->stats();
    EXPECT_TRUE(stats.imageComplete);
    EXPECT_EQ(stats.bytesAssembled, 524288u);
    EXPECT_EQ(stats.digest, klsim::fnv1a64(bytes.getData(), bytes.getSize()));
    // No failed step, so no gap as long as a pause anywhere in the journal.
    EXPECT_EQ(pausesIn(journal), 0);
}

TEST_F(LoadPhaseTest, FailedStepsAndRefusedEndsFollowTheirCounts)
{
    struct Case {
        const char* name;
        std::vector<PlannedFault> plan;
        juce::String box;
        std::string requests;
    };
    // One pass of the data from start to end; a refused end repeats all of it.
    const std::string pass = "start x1, " + cleanLoad + ", end x1";
    const std::vector<Case> cases = {
        { "two failures then a success clear the count, on each step",
          { { Kind::select, 1, Fault::noReply }, { Kind::select, 2, Fault::noReply },
            { Kind::startData, 1, Fault::nak }, { Kind::startData, 2, Fault::wrongForm } },
          loadCompleted, "select x3, start x3, " + cleanLoad + ", end x1, eot x1" },
        { "three failures in a row end the load; a refused select is one of them",
          { { Kind::select, 1, Fault::nak }, { Kind::select, 2, Fault::nak }, { Kind::select, 3, Fault::nak } },
          loadFailed, "select x3, eot x1" },
        { "a refused end restarts the data from the start",
          { { Kind::endData, 1, Fault::nak } },
          loadCompleted, "select x1, " + pass + ", " + pass + ", eot x1" },
        { "refusals count over the whole load; the third ends it as invalid",
          { { Kind::endData, 1, Fault::nak }, { Kind::endData, 2, Fault::nak }, { Kind::endData, 3, Fault::nak } },
          dataInvalid, "select x1, " + pass + ", " + pass + ", " + pass + ", eot x1" },
        { "a refusal neither adds to nor clears the failures in a row",
          { { Kind::endData, 1, Fault::noReply }, { Kind::endData, 2, Fault::nak },
            { Kind::startData, 2, Fault::noReply }, { Kind::startData, 3, Fault::noReply } },
          loadFailed, "select x1, start x1, " + cleanLoad + ", end x2, start x2, eot x1" },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedFaultDevice& device = hold(c.plan);

        EXPECT_EQ(load(), c.box);

        EXPECT_EQ(describe(device.kinds()), c.requests);
        const std::vector<JournalEntry> journal = device.journal();
        // Every failed step, a refused end included, is followed by the pause.
        EXPECT_EQ(pausesIn(journal), static_cast<int>(c.plan.size()));
        // Every start of the data carries the image's first bytes.
        for (const JournalEntry& e : journal) {
            if (e.kind == Kind::startData) {
                EXPECT_EQ(e.payload, imageBytes(0, 29));
            }
        }
        // Any outcome but completion sends the screen back to ready to load.
        EXPECT_EQ(component->getState(),
                  c.box == loadCompleted ? MainComponent::stateLoaded : MainComponent::stateReadyToLoad);
    }
}

TEST_F(LoadPhaseTest, ALateAcknowledgeIsNeverTakenForTheNextRequestsReply)
{
    // The first select is acknowledged after its time-out. Were that reply
    // left queued, each acknowledged request would read the one before it, and
    // the refused end data would read the start data's acknowledge.
    const PlannedFault lateSelect{ Kind::select, 1, Fault::delay, 300 };
    PlannedFaultDevice& refusing = hold({ lateSelect, { Kind::endData, 1, Fault::nak },
                                      { Kind::endData, 2, Fault::nak }, { Kind::endData, 3, Fault::nak } });
    EXPECT_EQ(load(), dataInvalid);
    // Two selects: the first, answered after its time-out, counts as a failure and is sent again.
    EXPECT_EQ(refusing.count(Kind::select), 2);
    EXPECT_FALSE(model->stats().imageComplete);

    // With only the late reply the whole road still completes.
    hold({ lateSelect });
    EXPECT_EQ(load(), loadCompleted);
    // The digest matches the file's, so every piece was acknowledged by its own reply and none was
    // skipped.
    EXPECT_EQ(model->stats().digest, klsim::fnv1a64(bytes.getData(), bytes.getSize()));
    MainComponentProbe probe{ *component };
    component->buttonClicked(&probe.executeButton());
    ASSERT_TRUE(pumpUntil([&] { return recorder.boxes.back().text != loadCompleted; }, 30000));
    EXPECT_EQ(recorder.boxes.back().text, "Version up was completed.");
}

// The stop is already requested when run begins, so no step is tried; the thread sends only end of
// transmission and still reports failure.
TEST_F(LoadPhaseTest, StopBeforeTheFirstStepSendsOnlyEndOfTransmission)
{
    PlannedFaultDevice& device = hold();
    LoadThread thread(component.get());
    thread.signalThreadShouldExit();
    thread.run();

    EXPECT_EQ(describe(device.kinds()), "eot x1");
    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 5000));
    EXPECT_EQ(recorder.boxes.back().text, loadFailed);
}

TEST_F(LoadPhaseTest, StopDuringTheLoadEndsItWithEndOfTransmissionAndFailure)
{
    model->setPace(std::chrono::microseconds(50));
    PlannedFaultDevice& device = hold();
    MainComponentProbe probe{ *component };
    component->buttonClicked(&probe.loadButton());
    ASSERT_TRUE(pumpUntil([&] { return device.count(Kind::intermediateData) > 1000; }, 30000));

    // Leaving the loading state stops the thread and waits for it.
    component->setState(MainComponent::stateReadyToLoad);
    // Nothing more is sent after the state change: the worker has already exited.
    EXPECT_FALSE(probe.loadThreadRunning());
    const std::vector<Kind> kinds = device.kinds();
    EXPECT_EQ(kinds.back(), Kind::endOfTransmission);
    // No end data: a stopped load never finishes the image.
    EXPECT_EQ(device.count(Kind::endData), 0);

    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 5000));
    EXPECT_EQ(recorder.boxes.back().text, loadFailed);
}

TEST_F(LoadPhaseTest, WithNoDeviceHeldThreeSelectAttemptsFail)
{
    component->holdDevice(nullptr);
    LoadThread thread(component.get());
    const auto start = std::chrono::steady_clock::now();
    thread.run();
    // Nothing held, so every select attempt fails and is followed by the 1500 ms pause; three
    // attempts take at least 4.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 1500));

    ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 5000));
    EXPECT_EQ(recorder.boxes.back().text, loadFailed);
    // The failure box leaves state no device rather than ready to load, because no device is held.
    EXPECT_EQ(component->getState(), MainComponent::stateNoDevice);
}

} // namespace
