// Figures of the load phase in process: the real LoadThread, its transactions
// and the device lock against the simulated device, unpaced and paced at 1 ms
// per report. Paced, every write waits for its 1 ms slot as a hidraw write to
// a full-speed interrupt endpoint does. Prints figures; checks nothing.
#include "TestSupport.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double reports = 18080.0;   // 1 select, 1 start, 18,077 intermediate, 1 end

double loadSeconds(std::chrono::microseconds pace)
{
    FakeDeviceSource source;
    auto model = source.plug(L"/sim/hidraw0");
    model->setPace(pace);
    Clock::time_point shown{};
    BoxRecorder boxes([&shown](const RecordedBox&) { shown = Clock::now(); });
    ScratchFolder scratch;
    MainComponent component(source);
    component.loadFile(scratch.imageFile("image.bin"));

    const Clock::time_point start = Clock::now();
    component.setState(MainComponent::stateLoading);   // as the Load button does
    while (boxes.boxes.empty())
        pumpMessages(1);
    if (boxes.boxes[0].text != "Load was completed." || !model->stats().imageComplete)
        std::printf("load did not complete: %s\n", boxes.boxes[0].text.toRawUTF8());
    return std::chrono::duration<double>(shown - start).count();
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    double best = 1e9;
    for (int run = 0; run < 3; ++run)
        best = std::min(best, loadSeconds(std::chrono::microseconds(0)));
    std::printf("in process, load with no pace, best of 3: %.3f s, %.2f us per report\n", best,
                best / reports * 1e6);

    const double paced = loadSeconds(std::chrono::microseconds(1000));
    std::printf("in process, load paced 1 ms per report: %.3f s against 18.080 s: %+.2f %% (goal within 2 %%)\n",
                paced, (paced / 18.08 - 1.0) * 100.0);
    return 0;
}
