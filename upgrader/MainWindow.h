// The program's one window: fixed 450 x 370 client area, the system's title
// bar with minimise and close only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

class MainWindow : public juce::DocumentWindow {
public:
    explicit MainWindow(MainComponent* content);   // takes ownership
    ~MainWindow() override;

    void closeButtonPressed() override;

    static juce::String title();
};
