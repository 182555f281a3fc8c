// Linux has no system box: JUCE's own alert window, whose modal loop goes on
// dispatching timers, posted messages and the device watch.
#include "MessageBox.h"

void showSystemMessageBox(int kind, const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBox(messageBoxIcon(kind), title, text, "OK", nullptr);
}
