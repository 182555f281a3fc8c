/*
 * Draws a label of several lines one line per row, and leaves labels of one line, and labels being
 * edited, to the classic look.
 */
#include "ClassicLookAndFeel.h"

void ClassicLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    const juce::String text = label.getText();
    if (label.isBeingEdited() || !text.containsAnyOf("\r\n")) {
        juce::LookAndFeel_V2::drawLabel(g, label);
        return;
    }

    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    const juce::Font font(getLabelFont(label));
    g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
    g.setFont(font);

    juce::StringArray lines;
    lines.addLines(text);
    const juce::Rectangle<int> area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    const int lineHeight = juce::roundToInt(font.getHeight());
    const juce::Justification justification = label.getJustificationType();
    int y = area.getY();
    // Height left over after the lines: a 50-pixel area with three 15-pixel lines leaves 5, so
    // centred text starts 2 lower and bottom-aligned text 5 lower. It goes negative when the lines
    // do not fit.
    const int spare = area.getHeight() - lineHeight * lines.size();
    if (justification.testFlags(juce::Justification::verticallyCentred))
        y += spare / 2;
    else if (justification.testFlags(juce::Justification::bottom))
        y += spare;

    // Each row keeps only the label's horizontal alignment and centres its line within its own
    // height.
    const juce::Justification lineJustification(justification.getOnlyHorizontalFlags()
                                                | juce::Justification::verticallyCentred);
    for (const juce::String& line : lines) {
        g.drawFittedText(line, area.getX(), y, area.getWidth(), lineHeight, lineJustification, 1,
                         label.getMinimumHorizontalScale());
        y += lineHeight;
    }

    // The outline is drawn last, dimmed like the text.
    g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    g.drawRect(label.getLocalBounds());
}
