// The application object: one running instance, the main window built at start
// and deleted at the end, the firmware file named on the command line loaded.
#pragma once

#include "ClassicLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainComponent;
class MainWindow;

class ApplicationStartUp : public juce::JUCEApplication {
public:
    // argument: the program's one command-line argument, or empty.
    explicit ApplicationStartUp(const juce::String& argument);
    ~ApplicationStartUp() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

    // The program's rule: exactly one argument besides the program, else none.
    static juce::String commandLineArgument(int argc, const char* const* argv);

    // The file an argument names: trimmed, one quote stripped at each end,
    // relative to the working directory.
    static juce::File argumentFile(const juce::String& argument);

private:
    juce::String argument;
    ClassicLookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    MainComponent* mainComponent = nullptr;   // owned by the window
};
