/*
 * Paints the closed box from its size alone, ignoring the button state and area, and adapts the
 * base look's popup options.
 */
#include "RoundedComboBoxLookAndFeel.h"

void RoundedComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    constexpr float cornerRadius = 10.0f;
    constexpr float arrowThickness = 2.0f;

    g.setColour (juce::Colour (0xFFFFFFFF));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerRadius);

    // The arrow scales with the height and keeps half a height of margin on the right.
    const auto h = (float) height;
    // For a height of 40 the tip's centre line lies 20 from the right edge, and the arrow spans 16
    // across and 8 down.
    const auto cx = (float) width - h * 0.5f;
    const auto cy = h * 0.5f;
    const auto halfWidth = h * 0.2f;
    const auto halfHeight = h * 0.1f;

    juce::Path arrow;
    arrow.startNewSubPath (cx - halfWidth, cy - halfHeight);
    arrow.lineTo (cx, cy + halfHeight);
    arrow.lineTo (cx + halfWidth, cy - halfHeight);

    g.setColour (juce::Colour (0xFF000000));
    g.strokePath (arrow, juce::PathStrokeType (arrowThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::PopupMenu::Options RoundedComboBoxLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Each with... call returns a changed copy, so the other options the base look chose are kept.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withMaximumNumColumns (2).withStandardItemHeight (popupItemHeight);
}
