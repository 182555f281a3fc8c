// The screens of every state, painted as the window shows them and saved for
// people to look at; checked for the artwork and for text actually drawn.
#include "Artwork.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

int darkPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt(x, y).getBrightness() < 0.25f;
    return n;
}

void save(const juce::Image& image, const juce::String& name)
{
    const juce::File file = artifactFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
}

const juce::Rectangle<int> iconArea(300, 123, 126, 128);
const juce::Rectangle<int> deviceStatusArea(60, 144, 236, 24);
const juce::Rectangle<int> valuesArea(185, 144, 96, 50);
const juce::Rectangle<int> captionsArea(60, 144, 121, 50);
const juce::Rectangle<int> updaterArea(60, 232, 232, 24);
const juce::Rectangle<int> phaseArea(32, 269, 150, 16);

// Shows each state as it is asked for: what the load and execute threads report
// when they end is not handled here.
struct QuietComponent : MainComponent {
    using MainComponent::MainComponent;
    void handleCommandMessage(int) override {}
};

TEST(Screens, EveryStateDrawnOverTheArtwork)
{
    const juce::Image background = juce::ImageCache::getFromMemory(Artwork::background_png, Artwork::background_pngSize);
    const juce::Image on = juce::ImageCache::getFromMemory(Artwork::connection_on_png, Artwork::connection_on_pngSize);
    const juce::Image off = juce::ImageCache::getFromMemory(Artwork::connection_off_png, Artwork::connection_off_pngSize);
    ASSERT_EQ(background.getWidth(), 450);
    ASSERT_EQ(background.getHeight(), 370);

    BoxRecorder boxes;
    ScratchFolder scratch;
    FakeDeviceSource noDevices;
    FakeDeviceSource devices;
    klsim::Identity id;
    id.softwareVersion = 0x0102;
    id.unit = 3;
    auto model = devices.plug(L"/sim/hidraw0", 0xFF00, 0x0101, id);

    MainComponent empty(noDevices);
    QuietComponent c(devices);
    // The load stays at its first step, so the bar shows what the test sets.
    model->injectFault(klsim::Kind::select, klsim::Fault::noReply, 1000);
    ASSERT_TRUE(c.loadFile(scratch.imageFile("image.bin", firmware::imageSize, 0x01, 0x2A)));

    for (int state = 0; state < 8; ++state) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        MainComponent& shown = state == 0 ? empty : c;
        if (state > 0)
            c.setState(state);
        if (state == 4) {
            pumpMessages(200);   // past the load's first write of its progress
            c.progress = 0.4;
        }
        if (state == 5)
            c.progress = 1.0;
        pumpMessages(state == 4 ? 700 : 150);   // the bar catches up, the band moves
        const juce::Image screen = shown.createComponentSnapshot(shown.getLocalBounds(), true, 1.0f);
        save(screen, "screen-state-" + juce::String(state) + ".png");

        for (juce::Point<int> p : { juce::Point<int>(5, 5), juce::Point<int>(440, 100), juce::Point<int>(200, 360) })
            EXPECT_EQ(screen.getPixelAt(p.x, p.y), background.getPixelAt(p.x, p.y)) << p.toString();
        const juce::Image& icon = state == 0 ? off : on;
        EXPECT_EQ(screen.getPixelAt(iconArea.getX() + 40, iconArea.getY() + 50), icon.getPixelAt(40, 50));

        if (state < 2) {
            EXPECT_GT(darkPixels(screen, deviceStatusArea), 20);
        } else {
            EXPECT_GT(darkPixels(screen, captionsArea), 40);
            EXPECT_GT(darkPixels(screen, valuesArea), 20);
        }
        if (state != 3) {
            EXPECT_GT(darkPixels(screen, phaseArea), 10);
        }
        EXPECT_GT(darkPixels(screen, updaterArea), 20);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace
