/*
 * Shows one of two embedded pictures, chosen by whether the component is enabled.
 */
#include "ConnectionIcon.h"

#include "Artwork.h"

ConnectionIcon::ConnectionIcon()
    : connectedImage(juce::ImageCache::getFromMemory(Artwork::connection_on_png, Artwork::connection_on_pngSize)),
      notConnectedImage(juce::ImageCache::getFromMemory(Artwork::connection_off_png, Artwork::connection_off_pngSize))
{
}

ConnectionIcon::~ConnectionIcon()
{
    connectedImage = juce::Image();
    notConnectedImage = juce::Image();
}

void ConnectionIcon::enablementChanged()
{
    // paint picks the picture by isEnabled, so every change of enablement needs a redraw.
    repaint();
}

void ConnectionIcon::paint(juce::Graphics& g)
{
    const juce::Image& picture = isEnabled() ? connectedImage : notConnectedImage;
    // A picture that failed to decode leaves the area undrawn.
    if (!picture.isValid())
        return;
    // One to one at the top-left corner, whatever the component's size.
    const int w = picture.getWidth();
    const int h = picture.getHeight();
    g.drawImage(picture, 0, 0, w, h, 0, 0, w, h, false);
}

void ConnectionIcon::resized()
{
}
