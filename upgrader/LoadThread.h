// The worker thread of the load phase. MainComponent creates it once and starts
// and stops it as the screen enters and leaves the loading state.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

class LoadThread : public juce::Thread {
public:
    explicit LoadThread(MainComponent* component);
    ~LoadThread() override;

    void run() override;

private:
    MainComponent* component;          // not owned
    const juce::MemoryBlock* image;    // the component's image
};
