#include "LargeKnobLookAndFeel.h"

#include <cmath>

LargeKnobLookAndFeel::LargeKnobLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x00FFFFFF));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00FFFFFF));
}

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

    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const juce::Rectangle<float> track ((float) x + trackInset, (float) y + trackInset, (float) juce::jmax (width - 20, 0),
                                        (float) juce::jmax (height - 20, 0));

    const auto radius = juce::jmin (track.getWidth(), track.getHeight()) / radiusDivisor;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto lineWidth = juce::jmin (radius * 0.5f, maxLineWidth);
    const auto arcRadius = radius - lineWidth * 0.5f;
    const auto centre = track.getCentre();
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (outline);
    g.strokePath (background, stroke);

    if (slider.isEnabled())
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (fill);
        g.strokePath (value, stroke);
    }

    const auto thumbDiameter = lineWidth * thumbScale;
    const auto halfPi = juce::MathConstants<float>::halfPi;
    const juce::Point<float> thumb (centre.x + arcRadius * std::cos (angle - halfPi), centre.y + arcRadius * std::sin (angle - halfPi));

    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumb));

    g.setColour (juce::Colour (0xFFFFFFFF));
    g.drawEllipse (disc, rimThickness);
}

juce::Slider::SliderLayout LargeKnobLookAndFeel::getSliderLayout (juce::Slider& slider) { return LookAndFeel_V4::getSliderLayout (slider); }
