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
        const Answer answer = sendExec();
        if (answer == Answer::acknowledged || attempt == maxAttempts) {
            sendEndOfTransmission();
            // A device that resets to apply its firmware may never answer, so
            // a last attempt without an answer ends the phase as completed too;
            // the poll of the completed screen then shows what the device is.
            // One that refuses, or answers in another form, is there and did
            // not take the order.
            component->postCommandMessage(answer == Answer::refused ? MainComponent::commandExecNotCompleted
                                                                    : MainComponent::commandExecCompleted);
            return;
        }
        juce::Thread::sleep(pauseMs);
        stopped = threadShouldExit();
    }

    juce::Thread::sleep(pauseMs);
    sendEndOfTransmission();
    component->postCommandMessage(MainComponent::commandExecNotCompleted);
}

ExecThread::Answer ExecThread::sendExec()
{
    // From the reading of the held device to the result under the device lock.
    bool replyRead = false;
    const int code = component->withDevice([&replyRead](klhid::HIDDevice* device) {
        klhid::HIDTransmission transmission(device);
        return transmission.sendVerUpExec(replyRead);
    });
    if (code == klhid::resultOk)
        return Answer::acknowledged;
    return replyRead ? Answer::refused : Answer::none;
}

void ExecThread::sendEndOfTransmission()
{
    component->withDevice([](klhid::HIDDevice* device) {
        klhid::HIDTransmission transmission(device);
        return transmission.sendEndOfTransmission();
    });
}
