/*
 * Sends every box through a replaceable handler kept in a function-local static, falling back to
 * the platform box while that handler is empty.
 */
#include "MessageBox.h"

namespace {

MessageBoxHandler& currentHandler()
{
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

juce::MessageBoxIconType messageBoxIcon(int kind)
{
    switch (kind) {
    case 1: return juce::MessageBoxIconType::QuestionIcon;
    case 2: return juce::MessageBoxIconType::WarningIcon;
    case 3: return juce::MessageBoxIconType::InfoIcon;
    default: return juce::MessageBoxIconType::NoIcon;
    }
}

void showMessageBox(int kind, const juce::String& title, const juce::String& text)
{
    // A copy: the handler may replace itself while its box is open.
    const MessageBoxHandler handler = currentHandler();
    if (handler) {
        handler(kind, title, text);
        return;
    }
    showSystemMessageBox(kind, title, text);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    // The moved-from static is assigned on the next line, so the caller gets the old handler and
    // the new one takes its place.
    MessageBoxHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}
