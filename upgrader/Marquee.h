// The activity band: a grey box with a white frame across which a white streak
// with a fading tail moves one pixel to the right every 10 ms.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class Marquee : public juce::Component, private juce::Timer {
public:
    Marquee();
    ~Marquee() override;

    // Both do nothing when the band already runs or already stands still.
    void start();
    void stop();
    bool isRunning() const { return running; }

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    static constexpr int steps = 9;
    // Opacity of the streak's column number step, the leading one being 0.
    static float stepOpacity(int step);

private:
    std::int16_t pos = 0;     // x of the leading column; 0 while stopped
    std::int16_t bandY = 0;
    std::int16_t bandH = 0;
    std::int16_t bandW = 0;
    bool running = false;
};
