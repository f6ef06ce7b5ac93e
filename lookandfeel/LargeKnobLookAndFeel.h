#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two large knobs: a black disc with a white rim, a round thumb riding a circular track,
    and two arcs on the track that stay invisible unless a knob is given arc colours. */
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LargeKnobLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LargeKnobLookAndFeel)
};
