#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
/** Ties a knob to a parameter without listening to the parameter. A host's automation
    changes parameters on its audio thread, and the framework's own attachments answer there
    by posting a message to the message thread, which locks and may allocate. These read the
    parameter instead, on the message thread, whenever the window's timer calls follow(), and
    hand the user's edits to the parameter as gestures, one for each drag, wheel turn,
    double-click or typed value. */
class PolledSliderAttachment final : private juce::Slider::Listener
{
public:
    PolledSliderAttachment (juce::RangedAudioParameter&, juce::Slider&);
    ~PolledSliderAttachment() override;

    /** Message thread: shows the parameter's value, if it has moved since it was last shown. */
    void follow();

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    float shown = -1.0f; // the normalised value the knob shows
    bool following = false;
    bool inGesture = false; // between the knob's drag start and end

    JUCE_DECLARE_NON_COPYABLE (PolledSliderAttachment)
};

/** The same for a choice parameter and a selector whose items list its choices in order. */
class PolledComboBoxAttachment final : private juce::ComboBox::Listener
{
public:
    PolledComboBoxAttachment (juce::RangedAudioParameter&, juce::ComboBox&);
    ~PolledComboBoxAttachment() override;

    /** Message thread: shows the parameter's choice, if it has moved since it was last shown. */
    void follow();

private:
    void comboBoxChanged (juce::ComboBox*) override;

    juce::RangedAudioParameter& parameter;
    juce::ComboBox& comboBox;
    float shown = -1.0f;
    bool following = false;

    JUCE_DECLARE_NON_COPYABLE (PolledComboBoxAttachment)
};
} // namespace vorn
