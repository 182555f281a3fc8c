/*
 * The JUCE application object's life: initialise sets the look, builds the window around a new
 * MainComponent and hands that component the file named on the command line; shutdown takes them
 * down in reverse, window first and the default look last. The argument reaches the object through
 * the constructor, worked out from argv before JUCE starts.
 */
#include "ApplicationStartUp.h"

#include "AppIdentity.h"
#include "MainComponent.h"
#include "MainWindow.h"
#include "ScreenTrace.h"

#include <iostream>

ApplicationStartUp::ApplicationStartUp(const juce::String& argument)
    : argument(argument)
{
}

ApplicationStartUp::~ApplicationStartUp() = default;

juce::String ApplicationStartUp::commandLineArgument(int argc, const char* const* argv)
{
    // Only argc 2, the program plus one argument, gives that argument read as UTF-8; argc 1 or 3
    // gives an empty string.
    return argc == 2 ? juce::String(juce::CharPointer_UTF8(argv[1])) : juce::String();
}

juce::File ApplicationStartUp::argumentFile(const juce::String& argument)
{
    // One quote, double or single, comes off at each end that has one; the
    // two need not match.
    juce::String path = argument.trim();
    if (path.startsWithChar('"') || path.startsWithChar('\''))
        path = path.substring(1);
    if (path.endsWithChar('"') || path.endsWithChar('\''))
        path = path.dropLastCharacters(1);
    // A lone quote such as " is emptied by the first strip and gives a default File, which the
    // existsAsFile check in initialise turns down.
    if (path.isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

void ApplicationStartUp::initialise(const juce::String&)
{
    // JUCE's own command line joins every argument; the program takes exactly
    // one, given at construction.
#if JUCE_LINUX || JUCE_BSD
    // Without an X display JUCE would crash making the window.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::cerr << "upgrader: no display found; set DISPLAY to a running X server" << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
#endif

    // Set before any component is made so that all of them draw with it; shutdown unsets it before
    // the member it points to is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    startScreenTraceIfAsked();

    mainComponent = new MainComponent();
    mainWindow = std::make_unique<MainWindow>(mainComponent);
    mainWindow->centreWithSize(appIdentity::width, appIdentity::height);
    mainWindow->setVisible(true);

    // A file that does not exist is passed over without a message; one that exists goes through
    // loadFile, which warns if it is no image.
    const juce::File file = argumentFile(argument);
    if (file.existsAsFile())
        mainComponent->loadFile(file);
}

void ApplicationStartUp::shutdown()
{
    // Deleting the window deletes the component too, so the raw pointer is cleared right after.
    mainWindow.reset();
    mainComponent = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

const juce::String ApplicationStartUp::getApplicationName()
{
    return appIdentity::name;
}

const juce::String ApplicationStartUp::getApplicationVersion()
{
    return appIdentity::version;
}

bool ApplicationStartUp::moreThanOneInstanceAllowed()
{
    return false;
}

void ApplicationStartUp::anotherInstanceStarted(const juce::String&)
{
}
