// The worker thread of the execute phase: asks the device, up to three times,
// to apply the image it has received, then sends end of transmission and
// reports with one command message. MainComponent creates it once and starts
// and stops it as the screen enters and leaves the executing state.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

class ExecThread : public juce::Thread {
public:
    static constexpr int maxAttempts = 3;
    static constexpr int pauseMs = 1500;

    explicit ExecThread(MainComponent* component);
    ~ExecThread() override;

    void run() override;

private:
    // How the device answered one execute request.
    enum class Answer {
        acknowledged,
        refused,   // a refusal, or a reply of another form
        none       // no reply read: a time-out, a failed write or read, no device
    };

    Answer sendExec();
    void sendEndOfTransmission();

    MainComponent* component;   // not owned
};
