#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The space selector's body: a white rounded box with a black V-shaped arrow at its right
    end. The selected name and the popup list keep the base look. */
class RoundedComboBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
};
