#include "Artwork.h"
#include "ConnectionIcon.h"
#include "Marquee.h"
#include "MessageBox.h"
#include "ProgressDisplay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// ---- Marquee ----

constexpr int bandWidth = 392;
constexpr int bandHeight = 24;

// The grey level a pixel of the band should have with the leading column at
// pos and columns colW wide: the white frame and grey inside, then the columns
// from the leading one backwards, each white at its opacity over what is there.
double expectedLevel(int x, int y, int pos, int colW)
{
    const int alphas[Marquee::steps] = { 230, 204, 178, 153, 127, 102, 76, 51, 25 };
    const bool frame = x == 0 || y == 0 || x == bandWidth - 1 || y == bandHeight - 1;
    double v = frame ? 255.0 : 128.0;
    if (y < 1 || y > bandHeight - 2)
        return v;
    for (int i = 0; i < Marquee::steps && pos > 0; ++i) {
        const int left = pos - 2 * i;
        if (left < 2)
            break;
        if (x >= left && x < left + colW)
            v += (255.0 - v) * alphas[i] / 255.0;
    }
    return v;
}

juce::Image paintBand(Marquee& band)
{
    juce::Image image(juce::Image::RGB, bandWidth, bandHeight, true);
    juce::Graphics g(image);
    band.paint(g);
    return image;
}

// Checks every pixel of the picture.
void expectBand(const juce::Image& image, int pos, int colW)
{
    int wrong = 0;
    for (int y = 0; y < bandHeight; ++y)
        for (int x = 0; x < bandWidth; ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            const double want = expectedLevel(x, y, pos, colW);
            if (std::abs(c.getRed() - want) > 3.0 || c.getRed() != c.getGreen() || c.getRed() != c.getBlue()) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "pos " << pos << ": pixel (" << x << ", " << y << ") is "
                                  << c.toDisplayString(false) << ", want level " << want;
            }
        }
    EXPECT_EQ(wrong, 0) << "pos " << pos;
}

TEST(Marquee, StepOpacitiesIn8Bits)
{
    const int alphas[Marquee::steps] = { 230, 204, 178, 153, 127, 102, 76, 51, 25 };
    for (int i = 0; i < Marquee::steps; ++i)
        EXPECT_EQ(juce::Colours::white.withAlpha(Marquee::stepOpacity(i)).getAlpha(), alphas[i]) << i;
}

TEST(Marquee, StreakAtStartAfterATickAndAtTheWrap)
{
    Marquee band;
    band.setBounds(30, 288, bandWidth, bandHeight);

    expectBand(paintBand(band), 0, 0);   // stopped: the framed box only

    band.start();
    ASSERT_TRUE(band.isRunning());
    expectBand(paintBand(band), 2, 2);   // one narrow column at x 2

    band.timerCallback();
    expectBand(paintBand(band), 3, 5);   // one full column at x 3

    int pos = 3;
    while (pos < 40) {
        band.timerCallback();
        ++pos;
    }
    expectBand(paintBand(band), 40, 5);   // all nine columns

    // A second start goes on from where the streak is.
    band.start();
    expectBand(paintBand(band), 40, 5);

    while (pos < bandWidth) {
        band.timerCallback();
        ++pos;
    }
    expectBand(paintBand(band), bandWidth, 5);   // cut off at the right edge
    band.timerCallback();
    expectBand(paintBand(band), 1, 5);           // wrapped: no column yet
    band.timerCallback();
    expectBand(paintBand(band), 2, 5);           // one column at x 2

    band.stop();
    EXPECT_FALSE(band.isRunning());
    expectBand(paintBand(band), 0, 0);

    band.start();   // starts afresh
    expectBand(paintBand(band), 2, 2);
}

// ---- ConnectionIcon ----

juce::Image picture(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

void expectShows(ConnectionIcon& icon, const juce::Image& want)
{
    juce::Image image(juce::Image::ARGB, 127, 129, true);
    {
        juce::Graphics g(image);
        icon.paint(g);
    }
    ASSERT_EQ(want.getWidth(), 126);
    ASSERT_EQ(want.getHeight(), 128);
    int differing = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 126; ++x)
            differing += image.getPixelAt(x, y) != want.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);
    // Not scaled: the spare column and row stay unpainted.
    EXPECT_EQ(image.getPixelAt(126, 10).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(10, 128).getAlpha(), 0);
}

TEST(ConnectionIcon, PictureFollowsEnablementOfItselfAndItsParent)
{
    const juce::Image on = picture(Artwork::connection_on_png, Artwork::connection_on_pngSize);
    const juce::Image off = picture(Artwork::connection_off_png, Artwork::connection_off_pngSize);
    juce::Component parent;
    ConnectionIcon icon;
    parent.addAndMakeVisible(icon);
    icon.setBounds(300, 123, 127, 129);

    expectShows(icon, on);
    icon.setEnabled(false);
    expectShows(icon, off);
    icon.setEnabled(true);
    parent.setEnabled(false);
    expectShows(icon, off);
    parent.setEnabled(true);
    expectShows(icon, on);
}

// ---- the progress bar and the message box ----

TEST(ProgressDisplay, ShowsTheValueAnotherThreadWrites)
{
    std::atomic<double> progress{ 0.0 };
    ProgressDisplay bar(progress);
    progress = 0.75;
    bar.setVisible(true);
    EXPECT_EQ(bar.watchedValue(), 0.75);

    std::thread writer([&] { progress = 0.3; });
    writer.join();
    pumpMessages(120);
    EXPECT_EQ(bar.watchedValue(), 0.3);
}

TEST(MessageBox, KindGivesTheIcon)
{
    EXPECT_EQ(messageBoxIcon(1), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(messageBoxIcon(2), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(messageBoxIcon(3), juce::MessageBoxIconType::InfoIcon);
    for (int kind : { 0, 4, -1 })
        EXPECT_EQ(messageBoxIcon(kind), juce::MessageBoxIconType::NoIcon) << kind;
}

} // namespace
