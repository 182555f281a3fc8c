/*
 * PlannedFaultDevice wraps a simulated device. It injects a planned fault on the n-th write of a
 * given kind, keeps a journal of every write with its time, thread and payload bytes, and flags
 * any call made from another thread while one thread awaits a reply. PhaseTest builds a component
 * in state 3 with a known image, and hold swaps in such a device. One mutex guards the counts, the
 * journal and the awaiting flags. The base device's own write and read run outside that mutex.
 */
#include "RoadSupport.h"

#include <sstream>

PlannedFaultDevice::PlannedFaultDevice(std::shared_ptr<klsim::DeviceModel> model, std::vector<PlannedFault> plan,
                               const wchar_t* path)
    : klsim::SimulatedDevice(std::move(model), path), plan(std::move(plan))
{
}

// onRelease, if set, runs before the simulated device releases itself.
void PlannedFaultDevice::release()
{
    if (onRelease)
        onRelease();
    klsim::SimulatedDevice::release();
}

// Marks an overlap when a call arrives while a reply is awaited by a different thread. Callers
// must hold the mutex.
void PlannedFaultDevice::noteCall()
{
    if (awaitingReply && awaitingThread != std::this_thread::get_id())
        overlap = true;
}

int PlannedFaultDevice::write(const unsigned char* data, int size, unsigned timeoutMs)
{
    const klsim::Kind kind = klsim::classify(data);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        noteCall();
        // Numbers the writes of each kind from 1, so a plan entry with occurrence 2 fires on the
        // second write of that kind only.
        const int n = ++seen[static_cast<int>(kind)];
        for (const PlannedFault& p : plan)
            if (p.kind == kind && p.occurrence == n)
                model().injectFault(kind, p.fault, 1, p.delayMs);
        entries.push_back({ kind, std::chrono::steady_clock::now(), std::this_thread::get_id(),
                            std::vector<std::uint8_t>(data + 3, data + 32) });
        // These kinds are answered by the device; other writes leave no reply pending.
        const bool awaits = kind == klsim::Kind::select || kind == klsim::Kind::startData
                            || kind == klsim::Kind::endData || kind == klsim::Kind::execute
                            || kind == klsim::Kind::capsPoll;
        awaitingReply = awaits;
        awaitingThread = std::this_thread::get_id();
    }
    // The base write runs after the lock is released, so a write that waits does not block journal
    // reads from other threads.
    return klsim::SimulatedDevice::write(data, size, timeoutMs);
}

int PlannedFaultDevice::read(unsigned char* buffer, int size, unsigned timeoutMs)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        noteCall();
    }
    const int result = klsim::SimulatedDevice::read(buffer, size, timeoutMs);
    const std::lock_guard<std::mutex> lock(mutex);
    // Whatever the read returned, the reply is no longer awaited.
    awaitingReply = false;
    return result;
}

std::vector<JournalEntry> PlannedFaultDevice::journal() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return entries;
}

std::vector<klsim::Kind> PlannedFaultDevice::kinds() const
{
    std::vector<klsim::Kind> result;
    for (const JournalEntry& e : journal())
        result.push_back(e.kind);
    return result;
}

int PlannedFaultDevice::count(klsim::Kind kind) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return seen[static_cast<int>(kind)];
}

bool PlannedFaultDevice::overlapped() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return overlap;
}

// Collapses runs of equal kinds: kinds A, A, B give "A x2, B x1", with each name taken from
// kindName.
std::string describe(const std::vector<klsim::Kind>& kinds)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < kinds.size();) {
        std::size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i])
            ++j;
        if (i > 0)
            out << ", ";
        out << klsim::kindName(kinds[i]) << " x" << (j - i);
        i = j;
    }
    return out.str();
}

// Creates the component on a fresh device, loads an image of the full size and keeps its bytes for
// comparison. The asserts stop the test at once if state 3 is not reached.
void PhaseTest::SetUp()
{
    model = source.plug(L"/sim/hidraw0");
    component = std::make_unique<MainComponent>(source);
    file = scratch.imageFile("image.bin", firmware::imageSize, 0x2A, 0x5C);
    ASSERT_TRUE(component->loadFile(file));
    ASSERT_EQ(component->getState(), MainComponent::stateReadyToLoad);
    bytes = fileBytes(file);
}

PlannedFaultDevice& PhaseTest::hold(std::vector<PlannedFault> plan)
{
    // Clears faults already set on the model, so only this plan's faults apply to the new device.
    model->clearFaults();
    auto* device = new PlannedFaultDevice(model, std::move(plan));
    component->holdDevice(device);
    return *device;
}
