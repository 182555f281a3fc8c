// Entry point of upgrader.
#include "ApplicationStartUp.h"

namespace {

juce::String argument;

juce::JUCEApplicationBase* createApplication()
{
    return new ApplicationStartUp(argument);
}

} // namespace

int main(int argc, char* argv[])
{
    // Worked out before JUCE starts, because createApplication, called from JUCE's main, passes it
    // to the application object.
    argument = ApplicationStartUp::commandLineArgument(argc, argv);
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
