#include "MainWindow.h"

#include "AppIdentity.h"
#include "Artwork.h"
#include "MainComponent.h"

juce::String MainWindow::title()
{
    return juce::String(appIdentity::name) + " " + appIdentity::version;
}

MainWindow::MainWindow(MainComponent* content)
    : juce::DocumentWindow(title(), juce::Colours::lightgrey,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setContentOwned(content, false);   // deleted with the window; no resize to fit
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    // The icon of the system's title bar and task list; the peer exists from here on.
    if (auto* peer = getPeer())
        peer->setIcon(juce::ImageCache::getFromMemory(Artwork::upgrader_png, Artwork::upgrader_pngSize));
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    // Whatever runs: the component stops its workers when it is deleted.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
