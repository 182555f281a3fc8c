// The program's look: JUCE's classic one (black label text on a transparent
// background, light buttons), with labels of several lines drawn line by line.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ClassicLookAndFeel : public juce::LookAndFeel_V2 {
public:
    // A line that is too wide for the label is narrowed rather than wrapped,
    // so that each caption stays beside its value.
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
};
