/*
 * Paints a rotary slider back to front: black disc, thumb, then white rim. The slider's position
 * becomes an angle that places the thumb on a circle which is itself never drawn.
 */
#include "KnobLookAndFeel.h"

#include <cmath>

LargeKnobLookAndFeel::LargeKnobLookAndFeel() { setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFFFFF)); }

void LargeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    constexpr float trackInset = 10.0f;
    constexpr float radiusDivisor = 2.2f;
    constexpr float maxLineWidth = 8.0f;
    constexpr float thumbScale = 2.8f;
    constexpr float rimThickness = 2.0f;

    // Disc and rim always sit at (1, 1) of the knob, whatever area the track is given.
    const juce::Rectangle<float> disc (1.0f, 1.0f, (float) (width - 2), (float) (height - 2));

    g.setColour (juce::Colour::fromString ("FF000000"));
    g.fillEllipse (disc);

    // Clamped at zero, so a knob under 20 pixels across gets a zero-size thumb, not a negative
    // one.
    const juce::Rectangle<float> track ((float) x + trackInset, (float) y + trackInset, (float) juce::jmax (width - 20, 0),
                                        (float) juce::jmax (height - 20, 0));

    const auto radius = juce::jmin (track.getWidth(), track.getHeight()) / radiusDivisor;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // For a 100 x 100 area the radius is about 36.4 and this is capped at 8, giving a thumb 22.4
    // across.
    const auto lineWidth = juce::jmin (radius * 0.5f, maxLineWidth);
    const auto arcRadius = radius - lineWidth * 0.5f;
    const auto centre = track.getCentre();

    const auto thumbDiameter = lineWidth * thumbScale;
    const auto halfPi = juce::MathConstants<float>::halfPi;
    // Slider angles run clockwise from twelve o'clock, while cos and sin start at three o'clock,
    // hence the quarter turn back.
    const juce::Point<float> thumb (centre.x + arcRadius * std::cos (angle - halfPi), centre.y + arcRadius * std::sin (angle - halfPi));

    // Looked up through the slider, so a colour set on it overrides the constructor's white.
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumb));

    g.setColour (juce::Colour (0xFFFFFFFF));
    g.drawEllipse (disc, rimThickness);
}
