// What the load, execute and device-change tests share: a simulated device that
// keeps a journal of the requests it was given and meets planned faults at
// chosen requests, and a component ready to load.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A planned fault: the occurrence-th request of kind (1-based) meets fault.
struct PlannedFault {
    klsim::Kind kind;
    int occurrence;
    klsim::Fault fault;
    unsigned delayMs = 0;
};

struct JournalEntry {
    klsim::Kind kind;
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
    std::vector<std::uint8_t> payload;   // report bytes 3 to 31
};

class PlannedFaultDevice : public klsim::SimulatedDevice {
public:
    explicit PlannedFaultDevice(std::shared_ptr<klsim::DeviceModel> model, std::vector<PlannedFault> plan = {},
                            const wchar_t* path = L"/sim/hidraw0");

    void release() override;
    int write(const unsigned char* data, int size, unsigned timeoutMs) override;
    int read(unsigned char* buffer, int size, unsigned timeoutMs) override;

    std::vector<JournalEntry> journal() const;
    std::vector<klsim::Kind> kinds() const;
    int count(klsim::Kind kind) const;
    // True when a call of another thread came between a request that awaits a
    // reply and the read of that reply: two transactions overlapped.
    bool overlapped() const;

    std::function<void()> onRelease;   // runs when the holder lets the device go

private:
    mutable std::mutex mutex;
    std::vector<PlannedFault> plan;
    std::vector<JournalEntry> entries;
    int seen[klsim::kindCount + 1] = {};
    bool awaitingReply = false;
    std::thread::id awaitingThread;
    bool overlap = false;

    void noteCall();
};

// Compresses a journal into runs: "select x1, startData x1, intermediateData x18077, ...".
std::string describe(const std::vector<klsim::Kind>& kinds);

// A component holding a device in upgrade mode with an image loaded (state 3),
// whose held device a test replaces with one that meets planned faults.
class PhaseTest : public testing::Test {
protected:
    void SetUp() override;

    // The device the component holds from now on, with its plan of faults.
    PlannedFaultDevice& hold(std::vector<PlannedFault> plan = {});

    FakeDeviceSource source;
    std::shared_ptr<klsim::DeviceModel> model;
    BoxRecorder recorder;
    ScratchFolder scratch;
    juce::File file;
    juce::MemoryBlock bytes;   // the image as the file holds it
    std::unique_ptr<MainComponent> component;
};
