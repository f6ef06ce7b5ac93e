/*
 * Draws a rotary slider as a circle and a pointer that share one centre and radius, so the
 * slider's position changes nothing but the pointer's rotation.
 */
#include "KnobLookAndFeel.h"

OutlineKnobLookAndFeel::OutlineKnobLookAndFeel()
{
    // Only drawing that the base class does for sliders reads these.
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00FFFFFF));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x00FFFFFF));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFFFFF));
}

void OutlineKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    constexpr float radiusFactor = 0.85f;
    constexpr float centreDrop = 1.0f;
    constexpr float circleThickness = 1.0f;
    constexpr float pointerThicknessFactor = 0.1f;

    // The shorter side decides, keeping the circle round in an oblong area: 40 x 60 gives a radius
    // of 17 and a pointer 1.7 thick.
    const auto radius = (float) juce::jmin (width, height) * 0.5f * radiusFactor;
    const auto cx = (float) width * 0.5f + (float) x;
    const auto cy = (float) height * 0.5f + (float) y + centreDrop;

    g.setColour (juce::Colour (0xFFFFFFFF));
    g.drawEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f, circleThickness);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto thickness = radius * pointerThicknessFactor;

    // Upright on the origin, then turned clockwise by the angle and moved to the centre.
    juce::Path pointer;
    // Negative y is up, so this reaches from the origin to the circle's top; corners of half the
    // thickness round the ends fully.
    pointer.addRoundedRectangle (-thickness * 0.5f, -radius, thickness, radius, thickness * 0.5f, thickness * 0.5f, true, true, true, true);
    // Rotation turns about the origin, so it has to come before the move to the centre.
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));

    g.fillPath (pointer);
}
