// The Windows box: MessageBoxA with no owner, so the main window stays enabled
// and the box's own loop dispatches the thread's messages (timers, command
// messages, device notifications) while it is open.
#include "MessageBox.h"

#include <windows.h>

unsigned int messageBoxStyle(int kind)
{
    switch (kind) {
    case 1: return MB_ICONQUESTION | MB_OK;
    case 2: return MB_ICONWARNING | MB_OK;
    case 3: return MB_ICONINFORMATION | MB_OK;
    default: return MB_OK;
    }
}

void showSystemMessageBox(int kind, const juce::String& title, const juce::String& text)
{
    MessageBoxA(nullptr, text.toUTF8(), title.toUTF8(), messageBoxStyle(kind));
}
