/*
 * Writes the screen to stderr as KLTRACE JSON lines when KL_UPGRADER_TRACE is set. A 20 ms timer
 * finds the MainComponent among the desktop windows, builds a screen record from its widgets
 * looked up by ID and emits it only if its text differs from the last one. It then compares the
 * visible alert windows with those of the previous tick to emit box and boxClosed events.
 */
#include "ScreenTrace.h"

#include "MainComponent.h"
#include "Marquee.h"
#include "WidgetIds.h"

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
        // The var holds a reference to the reference-counted object, which is freed when the last
        // var holding it goes.
        const juce::var value(object);
        // The second argument asks for JSON on one line, so each event is a single output line.
        const juce::String line = "KLTRACE " + juce::JSON::toString(value, true) + "\n";
        std::fputs(line.toRawUTF8(), stderr);
        std::fflush(stderr);
    }

    static MainComponent* findMainComponent()
    {
        auto& desktop = juce::Desktop::getInstance();
        // The first window whose content is a MainComponent is taken; null when none is on the
        // desktop.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::ResizableWindow*>(desktop.getComponent(i)))
                if (auto* main = dynamic_cast<MainComponent*>(window->getContentComponent()))
                    return main;
        return nullptr;
    }

    void traceBoxes()
    {
        // Boxes visible on this tick with their titles; it replaces boxes at the end, so a box
        // that has gone can still be named in its boxClosed event.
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

    template <typename Widget>
    static Widget* widget(MainComponent& main, const char* id)
    {
        return dynamic_cast<Widget*>(main.findChildWithID(id));
    }

    static void traceLabel(juce::DynamicObject& o, const char* key, const juce::Label* label)
    {
        // A hidden label adds nothing, so only a visible device label sets device; if both showed,
        // the later call wins.
        if (label != nullptr && label->isVisible())
            o.setProperty(key, label->getText());
    }

    void traceScreen(MainComponent& main)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("event", "screen");
        o->setProperty("state", main.getState());
        if (auto* load = widget<juce::Button>(main, WidgetIds::loadButton))
            o->setProperty("load", load->isEnabled());
        if (auto* execute = widget<juce::Button>(main, WidgetIds::executeButton))
            o->setProperty("execute", execute->isEnabled());
        traceLabel(*o, "phase", widget<juce::Label>(main, WidgetIds::nowLoadingLabel));
        if (auto* bar = widget<juce::Component>(main, WidgetIds::progressBar))
            o->setProperty("bar", bar->isVisible());
        // One of the two device labels shows at a time.
        traceLabel(*o, "device", widget<juce::Label>(main, WidgetIds::deviceStatusLabel));
        traceLabel(*o, "device", widget<juce::Label>(main, WidgetIds::valuesLabel));
        traceLabel(*o, "file", widget<juce::Label>(main, WidgetIds::updaterVersionLabel));
        if (auto* marquee = widget<Marquee>(main, WidgetIds::marquee))
            o->setProperty("band", marquee->isVisible() && marquee->isRunning());
        // Progress in tenths, enough to see it move.
        o->setProperty("progress", std::floor(main.progress.load() * 10.0) / 10.0);

        const juce::var value(o);
        const juce::String line = juce::JSON::toString(value, true);
        // Compared as text, so a line is written only when some traced value differs from the last
        // written record.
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
    // Only whether the variable is set counts, not its value; later calls do nothing.
    if (started || std::getenv("KL_UPGRADER_TRACE") == nullptr)
        return;
    started = true;
    // DeletedAtShutdown deletes the object when JUCE shuts down, and its destructor stops the
    // timer.
    new ScreenTrace();   // deleted at shutdown
}
