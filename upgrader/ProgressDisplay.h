// A ProgressBar for a progress value that another thread writes. JUCE's bar
// watches a plain double on the message thread; this one keeps that double
// itself and copies the shared atomic value into it while the bar is shown.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

struct ProgressDisplayValue {
    explicit ProgressDisplayValue(double initial) : shownProgress(initial) {}
    double shownProgress;   // message thread only
};

class ProgressDisplay : private ProgressDisplayValue, public juce::ProgressBar {
public:
    explicit ProgressDisplay(const std::atomic<double>& progress);
    ~ProgressDisplay() override;

    // The value the bar is watching at the moment.
    double watchedValue() const { return shownProgress; }

protected:
    void visibilityChanged() override;

private:
    struct Feed : juce::Timer {
        explicit Feed(ProgressDisplay& owner) : owner(owner) {}
        void timerCallback() override { owner.shownProgress = owner.source.load(); }
        ProgressDisplay& owner;
    };

    const std::atomic<double>& source;
    Feed feed;
};
