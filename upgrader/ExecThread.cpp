#include "ExecThread.h"

#include "HIDTransmission.h"
#include "MainComponent.h"

ExecThread::ExecThread(MainComponent* component)
    : juce::Thread("ExecThread"), component(component)
{
}

ExecThread::~ExecThread() = default;

void ExecThread::run()
{
    // An attempt under way is always finished: the stop request is looked at
    // only on entry and after the pauses between attempts.
    bool stopped = threadShouldExit();
    for (int attempt = 1; !stopped; ++attempt) {
        // A device that resets to apply its firmware may never acknowledge, so
        // the third failure ends the phase as completed too: the poll of the
        // completed screen and device-change handling then show what it is.
        if (sendExec() || attempt == maxAttempts) {
            sendEndOfTransmission();
            component->postCommandMessage(MainComponent::commandExecCompleted);
            return;
        }
        juce::Thread::sleep(pauseMs);
        stopped = threadShouldExit();
    }

    juce::Thread::sleep(pauseMs);
    sendEndOfTransmission();
    component->postCommandMessage(MainComponent::commandExecNotCompleted);
}

bool ExecThread::sendExec()
{
    // From the reading of the held device to the result under the device lock.
    return component->withDevice([](klhid::HIDDevice* device) {
        klhid::HIDTransmission transmission(device);
        return transmission.sendVerUpExec();
    }) == klhid::resultOk;
}

void ExecThread::sendEndOfTransmission()
{
    component->withDevice([](klhid::HIDDevice* device) {
        klhid::HIDTransmission transmission(device);
        return transmission.sendEndOfTransmission();
    });
}
