/*
 * Drives the activity band: start puts the streak's head at x = 2 and starts a 10 ms timer, each
 * tick moves it one pixel right, and paint draws up to nine fading columns behind it.
 */
#include "Marquee.h"

Marquee::Marquee() = default;

Marquee::~Marquee()
{
    stop();
}

// Step 0 gives 0.9 and step 8, the last of nine, gives 0.1; the arithmetic is done in double.
float Marquee::stepOpacity(int step)
{
    return static_cast<float>(0.9f - step * 0.1);
}

void Marquee::start()
{
    if (running)
        return;
    bandH = static_cast<std::int16_t>(getHeight() - 2);
    pos = 2;
    bandY = 1;
    bandW = 2;
    repaint();
    startTimer(10);
    running = true;
}

void Marquee::stop()
{
    if (!running)
        return;
    pos = bandY = bandW = bandH = 0;
    repaint();
    stopTimer();
    running = false;
}

void Marquee::timerCallback()
{
    const int width = getWidth();
    const int height = getHeight();
    pos = static_cast<std::int16_t>(pos + 1);
    // Wraps once the head passes the right edge, e.g. with width 100, pos 101 becomes 1.
    if (pos > width)
        pos = 1;
    bandY = 1;
    bandW = 5;
    bandH = static_cast<std::int16_t>(height - 2);
    repaint();
}

void Marquee::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(juce::Colours::white);
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colours::grey);
    g.fillRect(1, 1, w - 2, h - 2);
    if (pos == 0)
        return;
    for (int i = 0; i < steps; ++i) {
        // Columns that would start left of x = 2 are left out, not clipped.
        if (2 * i + 2 > pos)
            continue;
        // Column i starts 2i pixels left of the head and is 5 wide, so columns overlap; with pos 5
        // only i = 0 and 1 draw, at x 5 and 3.
        g.setColour(juce::Colours::white.withAlpha(stepOpacity(i)));
        g.fillRect(pos - 2 * i, static_cast<int>(bandY), static_cast<int>(bandW), static_cast<int>(bandH));
    }
}
