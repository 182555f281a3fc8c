// The worker thread of the execute phase. MainComponent creates it once and
// starts and stops it as the screen enters and leaves the executing state.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

class ExecThread : public juce::Thread {
public:
    explicit ExecThread(MainComponent* component);
    ~ExecThread() override;

    void run() override;

private:
    MainComponent* component;   // not owned
};
