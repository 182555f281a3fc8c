#include "RoadSupport.h"

#include <gtest/gtest.h>

namespace {

using klsim::Fault;
using klsim::Kind;
using Clock = std::chrono::steady_clock;

const juce::String versionUpCompleted = "Version up was completed.";
const juce::String versionUpNotCompleted = "Version up was not completed.";

class ExecPhaseTest : public PhaseTest {
protected:
    // A whole image on the device, so that it acknowledges the execute request;
    // the screen in state 5.
    void loadWholeImage()
    {
        MainComponentProbe probe{ *component };
        component->buttonClicked(&probe.loadButton());
        ASSERT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 60000));
        ASSERT_EQ(recorder.boxes.back().text, "Load was completed.");
        ASSERT_EQ(component->getState(), MainComponent::stateLoaded);
        recorder.boxes.clear();
    }

    juce::String nextBox()
    {
        EXPECT_TRUE(pumpUntil([&] { return !recorder.boxes.empty(); }, 30000));
        return recorder.boxes.empty() ? juce::String() : recorder.boxes.back().text;
    }
};

Clock::duration gap(const std::vector<JournalEntry>& journal, std::size_t i)
{
    return journal[i].at - journal[i - 1].at;
}

TEST_F(ExecPhaseTest, AcknowledgedAtOnceCompletesAndShowsTheNewVersion)
{
    loadWholeImage();
    PlannedFaultDevice& device = hold();
    MainComponentProbe probe{ *component };
    component->buttonClicked(&probe.executeButton());

    EXPECT_EQ(nextBox(), versionUpCompleted);
    EXPECT_EQ(describe(device.kinds()), "execute x1, eot x1, poll x1");
    EXPECT_LT(gap(device.journal(), 1), std::chrono::milliseconds(1000));
    EXPECT_EQ(component->getState(), MainComponent::stateCompleted);
    // The device took the image's updater version as its own.
    EXPECT_EQ(probe.valuesLabel().getText(), "ver. 2.A5C\nKL-RV2900\n2");
}

TEST_F(ExecPhaseTest, TheAnswerToTheLastAttemptDecidesTheOutcome)
{
    // A device that resets to apply its image may never answer: no answer to
    // the last attempt counts as completed. A refusal, or a reply of another
    // form, comes from a device that is there and did not take the order.
    struct Case {
        const char* name;
        std::vector<PlannedFault> plan;
        bool held;
        juce::String box;
        std::string requests;
        int after;
    };
    auto every = [](Fault fault) {
        return std::vector<PlannedFault>{ { Kind::execute, 1, fault }, { Kind::execute, 2, fault },
                                          { Kind::execute, 3, fault } };
    };
    const std::vector<Case> cases = {
        { "acknowledged at once", {}, true, versionUpCompleted, "execute x1, eot x1, poll x1", 7 },
        { "refused once, then acknowledged", { { Kind::execute, 1, Fault::nak } }, true, versionUpCompleted,
          "execute x2, eot x1, poll x1", 7 },
        { "three refusals", every(Fault::nak), true, versionUpNotCompleted, "execute x3, eot x1", 3 },
        { "three replies of another form", every(Fault::wrongForm), true, versionUpNotCompleted,
          "execute x3, eot x1", 3 },
        { "two refusals, then no answer",
          { { Kind::execute, 1, Fault::nak }, { Kind::execute, 2, Fault::nak }, { Kind::execute, 3, Fault::noReply } },
          true, versionUpCompleted, "execute x3, eot x1, poll x1", 7 },
        { "three time-outs", every(Fault::noReply), true, versionUpCompleted, "execute x3, eot x1, poll x1", 7 },
        { "no device", {}, false, versionUpCompleted, "", 0 },
    };
    loadWholeImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.boxes.clear();
        MainComponentProbe probe{ *component };
        if (!c.held) {
            // Without a device the screen offers no Execute: the thread runs alone.
            component->holdDevice(nullptr);
            ExecThread thread(component.get());
            thread.startThread();
            EXPECT_EQ(nextBox(), c.box);
            thread.waitForThreadToExit(-1);
            EXPECT_EQ(component->getState(), c.after);
            continue;
        }
        PlannedFaultDevice& device = hold(c.plan);
        component->setState(MainComponent::stateLoaded);
        component->buttonClicked(&probe.executeButton());
        EXPECT_EQ(nextBox(), c.box);
        EXPECT_EQ(component->getState(), c.after);
        EXPECT_FALSE(probe.executeButton().isEnabled());

        EXPECT_EQ(describe(device.kinds()), c.requests);
        const std::vector<JournalEntry> journal = device.journal();
        const std::size_t attempts = static_cast<std::size_t>(device.count(Kind::execute));
        for (std::size_t i = 1; i < attempts; ++i) {
            EXPECT_GE(gap(journal, i), std::chrono::milliseconds(1450)) << "before attempt " << i + 1;
        }
        // No pause after the last attempt, only its wait for a reply.
        const bool lastUnanswered = !c.plan.empty() && c.plan.back().fault == Fault::noReply;
        EXPECT_LT(gap(journal, attempts), std::chrono::milliseconds(lastUnanswered ? 4000 : 1000));
    }
}

TEST_F(ExecPhaseTest, StopRequestsAreLookedAtOnlyOnEntryAndAfterThePauses)
{
    struct Case {
        const char* name;
        std::vector<PlannedFault> plan;
        bool stopBeforeStart;
        juce::String box;
        std::string requests;
        Clock::duration minToEnd;   // from the start of the run to end of transmission
    };
    const std::vector<Case> cases = {
        { "stop before the first attempt", {}, true, versionUpNotCompleted, "eot x1",
          std::chrono::milliseconds(1450) },
        // The unanswered request runs out its 3000 ms, then the pause and the
        // stopped ending's own pause follow.
        { "stop during an attempt that fails", { { Kind::execute, 1, Fault::noReply } }, false,
          versionUpNotCompleted, "execute x1, eot x1", std::chrono::milliseconds(2950 + 2 * 1450) },
        { "stop during an attempt that succeeds", { { Kind::execute, 1, Fault::delay, 300 } }, false,
          versionUpCompleted, "execute x1, eot x1", std::chrono::milliseconds(300) },
    };
    loadWholeImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.boxes.clear();
        PlannedFaultDevice& device = hold(c.plan);

        ExecThread thread(component.get());
        const Clock::time_point start = Clock::now();
        if (c.stopBeforeStart) {
            thread.signalThreadShouldExit();
            thread.run();
        } else {
            thread.startThread();
            while (device.count(Kind::execute) == 0)
                juce::Thread::sleep(1);
            thread.signalThreadShouldExit();
            thread.waitForThreadToExit(-1);
        }

        EXPECT_EQ(describe(device.kinds()), c.requests);
        const std::vector<JournalEntry> journal = device.journal();
        EXPECT_GE(journal.back().at - start, c.minToEnd);
        if (c.box == versionUpCompleted) {
            EXPECT_LT(gap(journal, 1), std::chrono::milliseconds(1000));   // no pause after success
        }
        EXPECT_EQ(nextBox(), c.box);
    }
}

} // namespace
