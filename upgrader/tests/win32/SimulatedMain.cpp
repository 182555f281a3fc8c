// upgrader.exe with the simulated KL-RV2900 behind the device layer's Win32
// call table, for the tests under Wine, where no device of ours can exist.
// Built in test trees only, never shipped. The program's own WinMain runs
// unchanged (compiled here as upgraderWinMain); the device's options come from
// KL_SIM_OPTIONS and its commands from standard input (klsim/SimControl.h).
#include "klsim/SimControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// JUCE 7.0.5 hands its repaints to Windows on each vertical blank of a DXGI
// output, which Wine under Xvfb never reports: with KL_FORCE_REPAINT set (for
// the pictures) a thread timer hands them over instead.
void CALLBACK forceRepaints(HWND, UINT, UINT_PTR, DWORD)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        juce::ComponentPeer::getPeer(i)->performAnyPendingRepaintsNow();
}

} // namespace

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
    if (std::getenv("KL_FORCE_REPAINT") != nullptr)
        SetTimer(nullptr, 0, 30, forceRepaints);
    const int result = upgraderWinMain(instance, previous, commandLine, show);
    klsim::win32::stopSimulatedHid();
    return result;
}
