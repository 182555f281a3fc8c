/*
 * Copies the shared atomic into the bar's watched double when the bar is shown and every 30 ms
 * after, until it is hidden or destroyed.
 */
#include "ProgressDisplay.h"

// ProgressDisplayValue is a base listed first, so shownProgress exists before ProgressBar takes a
// reference to it.
ProgressDisplay::ProgressDisplay(const std::atomic<double>& progress)
    : ProgressDisplayValue(progress.load()), juce::ProgressBar(shownProgress), source(progress), feed(*this)
{
}

ProgressDisplay::~ProgressDisplay()
{
    feed.stopTimer();
}

void ProgressDisplay::visibilityChanged()
{
    if (isVisible()) {
        shownProgress = source.load();
        feed.startTimer(30);
    } else {
        feed.stopTimer();
    }
    juce::ProgressBar::visibilityChanged();
}
