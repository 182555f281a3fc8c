#include "ExecThread.h"

#include "MainComponent.h"

ExecThread::ExecThread(MainComponent* component)
    : juce::Thread("ExecThread"), component(component)
{
}

ExecThread::~ExecThread() = default;

void ExecThread::run()
{
    // The execute requests are not written yet: the thread only waits to be stopped.
    while (!threadShouldExit())
        wait(20);
}
