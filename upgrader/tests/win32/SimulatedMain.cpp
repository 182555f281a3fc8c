// upgrader.exe with the simulated KL-RV2900 behind the device layer's Win32
// call table, for the tests under Wine, where no device of ours can exist.
// Built in test trees only, never shipped. The program's own WinMain runs
// unchanged (compiled here as upgraderWinMain); the device's options come from
// KL_SIM_OPTIONS and its commands from standard input (klsim/SimControl.h).
#include "klsim/SimControl.h"

#include <juce_events/juce_events.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// windows.h declares WinMain with C linkage, and so the renamed one.
extern "C" int WINAPI upgraderWinMain(HINSTANCE, HINSTANCE, LPSTR, int);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    klsim::win32::SimulatedHidOptions options;
    std::string error;
    const char* words = std::getenv("KL_SIM_OPTIONS");
    if (!klsim::win32::parseSimulatedHidOptions(words != nullptr ? words : "", options, error)) {
        std::fprintf(stderr, "klsim: %s\n", error.c_str());
        return 2;
    }
    // quit, or the end of the commands: ask the program to end as its close
    // button does.
    options.onQuit = [] {
        juce::MessageManager::callAsync([] {
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
        });
    };
    if (!klsim::win32::startSimulatedHid(options, error)) {
        std::fprintf(stderr, "klsim: %s\n", error.c_str());
        return 2;
    }
    const int result = upgraderWinMain(instance, previous, commandLine, show);
    klsim::win32::stopSimulatedHid();
    return result;
}
