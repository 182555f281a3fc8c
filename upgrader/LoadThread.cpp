/*
 * Runs the load phase as a small state machine: currentStep points to one of four steps, select,
 * start data, intermediate data (repeated) and end data, and run calls it once per pass with a
 * Transfer holding the next piece of the image. Steps move the offset by what the device took and
 * choose the next step; failures and refusals are counted, and the result field ends the loop.
 * Every transaction goes through the component's device lock.
 */
#include "LoadThread.h"

#include "HIDTransmission.h"
#include "Logger.h"
#include "Message.h"
#include "MainComponent.h"

#include <algorithm>

namespace {

// One transaction on the device the component holds at this moment; the device
// lock keeps it apart from the message thread's polls, releases and
// replacements from the reading of the device to the result.
template <typename Transaction>
int transact(MainComponent* component, Transaction&& transaction)
{
    return component->withDevice([&transaction](klhid::HIDDevice* device) {
        klhid::HIDTransmission transmission(device);
        return transaction(transmission);
    });
}

} // namespace

LoadThread::LoadThread(MainComponent* component)
    : juce::Thread("LoadThread"),
      component(component),
      image(&component->image),
      result(resultRunning),
      errorCount(0),
      nakCount(0),
      currentStep(&LoadThread::stepSelect)
{
}

LoadThread::~LoadThread() = default;

void LoadThread::run()
{
    // Only a whole image is ever sent: without one the phase fails at once,
    // before any transaction.
    if (image->getSize() != static_cast<size_t>(firmware::imageSize)) {
        klhid::Logger::getInstance().log("No image to load");
        component->postCommandMessage(MainComponent::commandLoadFailed);
        return;
    }

    Transfer transfer{};
    transfer.offset = 0;
    transfer.size = 0;
    transfer.total = transferTotal;
    transfer.chunkSize = transferChunkSize;

    // Everything a load keeps is set again here, because the component starts this same thread
    // object for every load.
    component->progress = 0.0;
    currentStep = &LoadThread::stepSelect;
    setResult(resultRunning);
    resetErrorCount();
    resetNakCount();
    klhid::Logger::getInstance().log("Start load");

    if (!threadShouldExit()) {
        for (;;) {
            // Bytes beyond the end of the image come as 0.
            image->copyTo(transfer.chunk, transfer.offset, sizeof transfer.chunk);
            // The last piece is the remainder: at offset 524256 it is 32 bytes, at 524280 only 8.
            transfer.size = std::min(transfer.chunkSize, transfer.total - transfer.offset);

            // A step that succeeds clears the run of failures; one that fails is followed by a
            // pause of failurePauseMs before the same step, or the one a refusal chose, is tried.
            if ((this->*currentStep)(transfer))
                resetErrorCount();
            else
                juce::Thread::sleep(failurePauseMs);

            // The share of the image the device has taken, from 0 to 1: at offset 262144 it is
            // 0.5.
            component->progress = static_cast<double>(transfer.offset) / static_cast<double>(transfer.total);

            // A stop request is seen only between passes, so a transaction under way always
            // finishes.
            if (getResult() != resultRunning || threadShouldExit())
                break;
        }
    }

    klhid::Logger::getInstance().log("End load");
    // End of transmission goes out however the loop ended, stop included, but not when there was
    // no image.
    sendEndOfTransmission();

    switch (getResult()) {
    case resultCompleted:
        component->postCommandMessage(MainComponent::commandLoadCompleted);
        break;
    case resultDataInvalid:
        component->postCommandMessage(MainComponent::commandLoadDataInvalid);
        break;
    default:   // failed, or stopped from outside
        component->postCommandMessage(MainComponent::commandLoadFailed);
        break;
    }
}

bool LoadThread::stepSelect(Transfer&)
{
    const int code = transact(component, [](klhid::HIDTransmission& t) { return t.sendVerUpSelect(); });
    if (code != klhid::resultOk) {
        failStep();
        return false;
    }
    // Select runs once per load; from here only the data steps run.
    currentStep = &LoadThread::stepStartData;
    return true;
}

bool LoadThread::stepStartData(Transfer& transfer)
{
    int bytesSent = 0;
    const int code = transact(component, [&](klhid::HIDTransmission& t) {
        return t.sendVerUpStartData(transfer.chunk, transfer.size, bytesSent);
    });
    if (code != klhid::resultOk) {
        klhid::Logger::getInstance().logFormat("Error - SendVerUpStartData");
        failStep();
        return false;
    }
    // The offset moves by what the device reports it took, which need not be size; the next pass
    // copies from there.
    transfer.offset += bytesSent;
    currentStep = &LoadThread::stepIntermediateData;
    return true;
}

bool LoadThread::stepIntermediateData(Transfer& transfer)
{
    int bytesSent = 0;
    const int code = transact(component, [&](klhid::HIDTransmission& t) {
        return t.sendVerUpIntermediateData(transfer.chunk, transfer.size, bytesSent);
    });
    if (code != klhid::resultOk) {
        failStep();
        return false;
    }
    transfer.offset += bytesSent;
    // Once what is left fits one payload, the next pass goes through the end-data step.
    if (transfer.total - transfer.offset <= klhid::dataPayloadSize)
        currentStep = &LoadThread::stepEndData;
    return true;
}

bool LoadThread::stepEndData(Transfer& transfer)
{
    int bytesSent = 0;
    const int code = transact(component, [&](klhid::HIDTransmission& t) {
        return t.sendVerUpEndData(transfer.chunk, transfer.size, bytesSent);
    });
    if (code == klhid::resultOk) {
        transfer.offset += bytesSent;
        setResult(resultCompleted);
        return true;
    }
    if (code == klhid::resultNak) {
        // The device did not take the image: send it again from the start; a
        // refusal neither adds to nor clears the failures in a row.
        if (countNak()) {
            setResult(resultDataInvalid);
        } else {
            // A refused image is sent again from its first byte, without a new select.
            transfer.offset = 0;
            currentStep = &LoadThread::stepStartData;
        }
        return false;
    }
    failStep();
    return false;
}

bool LoadThread::countError()
{
    // True on the third count since the last reset: counts 1 and 2 give false, 3 gives true.
    return ++errorCount >= 3;
}

bool LoadThread::countNak()
{
    return ++nakCount >= 3;
}

void LoadThread::resetErrorCount()
{
    errorCount = 0;
}

void LoadThread::resetNakCount()
{
    nakCount = 0;
}

void LoadThread::setResult(int value)
{
    result = value;
}

int LoadThread::getResult() const
{
    return result;
}

void LoadThread::failStep()
{
    if (countError())
        setResult(resultFailed);
}

void LoadThread::sendEndOfTransmission()
{
    transact(component, [](klhid::HIDTransmission& t) { return t.sendEndOfTransmission(); });
}
