// The worker thread of the load phase: sends the firmware image that
// MainComponent holds to the device in pieces of at most 29 bytes, then end of
// transmission, and reports the outcome with one command message. MainComponent
// creates it once and starts and stops it as the screen enters and leaves the
// loading state.
#pragma once

#include "FirmwareImage.h"

#include <juce_core/juce_core.h>

class MainComponent;

class LoadThread : public juce::Thread {
public:
    enum {
        resultFailed = 0,        // three failed steps in a row
        resultCompleted = 1,     // the device acknowledged the end of the data
        resultDataInvalid = 2,   // the device refused the end of the data three times
        resultRunning = 3        // under way, or stopped from outside
    };

    // One load's position in the image, kept on the stack of run.
    struct Transfer {
        int offset;      // image bytes the device has taken so far
        int size;        // bytes available for the next piece
        int total;       // bytes a load sends
        int chunkSize;   // bytes copied from the image for each pass
        unsigned char chunk[32];
    };

    static constexpr int transferTotal = firmware::imageSize;
    static constexpr int transferChunkSize = 32;
    static constexpr int failurePauseMs = 1500;

    explicit LoadThread(MainComponent* component);
    ~LoadThread() override;

    void run() override;

private:
    using Step = bool (LoadThread::*)(Transfer&);

    bool stepSelect(Transfer& transfer);
    bool stepStartData(Transfer& transfer);
    bool stepIntermediateData(Transfer& transfer);
    bool stepEndData(Transfer& transfer);

    bool countError();
    bool countNak();
    void resetErrorCount();
    void resetNakCount();
    void setResult(int value);
    int getResult() const;
    // A failed step: counted, and the third in a row ends the load as failed.
    void failStep();
    void sendEndOfTransmission();

    MainComponent* component;          // not owned
    const juce::MemoryBlock* image;    // the component's image
    int result;
    int errorCount;
    int nakCount;
    Step currentStep;
};
