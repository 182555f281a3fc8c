#include "ScreenTrace.h"

#include "MainComponent.h"
#include "Marquee.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Looks at the windows from outside, through what JUCE offers any component,
// and writes a line whenever what they show changes.
class ScreenTrace : private juce::Timer, private juce::DeletedAtShutdown {
public:
    ScreenTrace() { startTimer(20); }
    ~ScreenTrace() override { stopTimer(); }

private:
    void timerCallback() override
    {
        // The screen first: a box that opens over a new screen comes after it.
        if (MainComponent* main = findMainComponent())
            traceScreen(*main);
        traceBoxes();
    }

    static void emit(juce::DynamicObject* object)
    {
        const juce::var value(object);
        const juce::String line = "KLTRACE " + juce::JSON::toString(value, true) + "\n";
        std::fputs(line.toRawUTF8(), stderr);
        std::fflush(stderr);
    }

    static MainComponent* findMainComponent()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::ResizableWindow*>(desktop.getComponent(i)))
                if (auto* main = dynamic_cast<MainComponent*>(window->getContentComponent()))
                    return main;
        return nullptr;
    }

    void traceBoxes()
    {
        std::map<juce::Component*, juce::String> open;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) {
            auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
            if (box == nullptr || !box->isVisible())
                continue;
            // The box keeps "title. text" for screen readers.
            juce::String text;
            for (auto* child : box->getChildren())
                if (auto* label = dynamic_cast<juce::Label*>(child))
                    text = label->getText().fromFirstOccurrenceOf(box->getName() + ". ", false, false);
            open[box] = box->getName();
            if (boxes.count(box) == 0) {
                auto* o = new juce::DynamicObject();
                o->setProperty("event", "box");
                o->setProperty("title", box->getName());
                o->setProperty("text", text);
                emit(o);
            }
        }
        for (const auto& [box, title] : boxes)
            if (open.count(box) == 0) {
                auto* o = new juce::DynamicObject();
                o->setProperty("event", "boxClosed");
                o->setProperty("title", title);
                emit(o);
            }
        boxes = std::move(open);
    }

    void traceScreen(MainComponent& main)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("event", "screen");
        o->setProperty("state", main.getState());
        for (auto* child : main.getChildren()) {
            const juce::Rectangle<int> at = child->getBounds();
            if (auto* button = dynamic_cast<juce::TextButton*>(child)) {
                o->setProperty(button->getButtonText() == "Load" ? "load" : "execute", button->isEnabled());
            } else if (auto* label = dynamic_cast<juce::Label*>(child)) {
                if (!label->isVisible())
                    continue;
                if (at.getY() == 269)
                    o->setProperty("phase", label->getText());
                else if (at.getY() == 232)
                    o->setProperty("file", label->getText());
                else if (at.getX() == 185 || at.getWidth() == 236)
                    o->setProperty("device", label->getText());
            } else if (auto* marquee = dynamic_cast<Marquee*>(child)) {
                o->setProperty("band", marquee->isVisible() && marquee->isRunning());
            } else if (dynamic_cast<juce::ProgressBar*>(child) != nullptr) {
                o->setProperty("bar", child->isVisible());
            }
        }
        // Progress in tenths, enough to see it move.
        o->setProperty("progress", std::floor(main.progress.load() * 10.0) / 10.0);

        const juce::var value(o);
        const juce::String line = juce::JSON::toString(value, true);
        if (line != lastScreen) {
            lastScreen = line;
            emit(o);
        }
    }

    std::map<juce::Component*, juce::String> boxes;
    juce::String lastScreen;
};

} // namespace

void startScreenTraceIfAsked()
{
    static bool started = false;
    if (started || std::getenv("KL_UPGRADER_TRACE") == nullptr)
        return;
    started = true;
    new ScreenTrace();   // deleted at shutdown
}
