// One JUCE for the whole run, on this thread, with the program's look; no
// display is needed.
#include "ClassicLookAndFeel.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    ClassicLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    const int result = RUN_ALL_TESTS();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    return result;
}
