#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two large knobs: a black disc with a white rim and a round thumb riding a circular
    track. */
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LargeKnobLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LargeKnobLookAndFeel)
};

/** The eight small knobs: a thin white circle and a white pill-shaped pointer from the centre
    to the circle. Drawn the same whatever colours or enabled state a knob has. */
class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OutlineKnobLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutlineKnobLookAndFeel)
};
