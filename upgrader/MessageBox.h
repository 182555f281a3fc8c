// The one message box of the program: synchronous, OK button only, owned by no
// window, so the message thread goes on dispatching while it is open.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// kind: 1 question, 2 warning, 3 information, anything else no icon.
void showMessageBox(int kind, const juce::String& title, const juce::String& text);

// The kinds the program shows: failures warn, completions inform.
constexpr int warningBox = 2;
constexpr int informationBox = 3;

juce::MessageBoxIconType messageBoxIcon(int kind);

// The platform's own box, shown when no handler is set: MessageBoxLinux.cpp,
// MessageBoxWin32.cpp.
void showSystemMessageBox(int kind, const juce::String& title, const juce::String& text);

#ifdef _WIN32
// MessageBoxA's style for a kind: the icon flag, with the single OK button.
unsigned int messageBoxStyle(int kind);
#endif

// Replaces the way boxes are shown (tests record them instead); an empty
// handler brings back the real box. Returns the handler it replaced.
using MessageBoxHandler = std::function<void(int kind, const juce::String& title, const juce::String& text)>;
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);
