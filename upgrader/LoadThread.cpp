#include "LoadThread.h"

#include "MainComponent.h"

LoadThread::LoadThread(MainComponent* component)
    : juce::Thread("LoadThread"), component(component), image(&component->image)
{
}

LoadThread::~LoadThread() = default;

void LoadThread::run()
{
    // The transfer itself is not written yet: the thread only waits to be stopped.
    while (!threadShouldExit())
        wait(20);
}
