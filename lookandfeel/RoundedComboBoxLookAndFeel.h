#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The space selector's body: a white rounded box with a black V-shaped arrow at its right
    end. The selected name keeps the base look; the popup list shows its columns side by side
    at a row height that fits all thirty spaces on a 768-pixel-high screen. */
class RoundedComboBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;

    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    /** The popup list's row, in the window's layout pixels. */
    static constexpr int popupItemHeight = 24;
};
