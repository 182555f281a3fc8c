// Entry point of upgrader on Windows.
#include "ApplicationStartUp.h"

#include <windows.h>
#include <shellapi.h>

namespace {

juce::String argument;

juce::JUCEApplicationBase* createApplication()
{
    return new ApplicationStartUp(argument);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The program and exactly one argument; anything else, an unquoted path
    // with a blank among them, is no argument. A failed split counts none.
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != nullptr && count == 2)
        argument = juce::String(arguments[1]);
    LocalFree(arguments);

    juce::JUCEApplicationBase::createInstance = &createApplication;
    juce::JUCEApplicationBase::main();
    return 0;
}
