// A picture of the device: lit while the component is enabled (a device is
// held), pale while it is disabled.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ConnectionIcon : public juce::Component {
public:
    ConnectionIcon();
    ~ConnectionIcon() override;

    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Image connectedImage;
    juce::Image notConnectedImage;
};
