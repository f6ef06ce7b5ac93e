/*
 * Each attachment compares the parameter's normalised value with the last one shown and writes to
 * its control only when they differ. Writing to the control calls the attachment's own listener,
 * so the following flag marks that call as an echo, not an edit to hand to the host. An edit goes
 * the other way and records its value in shown first, so a follow() that reads the same value back
 * leaves the control alone.
 */
#include "PolledAttachments.h"

#include <utility>

namespace vorn
{
PolledSliderAttachment::PolledSliderAttachment (juce::RangedAudioParameter& parameterToFollow, juce::Slider& sliderToControl)
    : parameter (parameterToFollow),
      slider (sliderToControl)
{
    // The knob travels as the parameter's own range does, skew and steps included.
    const auto range = parameter.getNormalisableRange();
    // The functions ignore the limits they are passed and use their own copy of the parameter's
    // range, converting through float as the parameter does.
    juce::NormalisableRange<double> knobRange {
        (double) range.start, (double) range.end,
        [range] (double, double, double normalised) { return (double) range.convertFrom0to1 ((float) normalised); },
        [range] (double, double, double value) { return (double) range.convertTo0to1 ((float) value); },
        [range] (double, double, double value) { return (double) range.snapToLegalValue ((float) value); }
    };
    // The constructor that takes functions leaves these three at their defaults. The functions do
    // the converting, but the slider reads the interval itself, for instance as the least step of
    // a wheel turn.
    knobRange.interval = range.interval;
    knobRange.skew = range.skew;
    knobRange.symmetricSkew = range.symmetricSkew;

    slider.setNormalisableRange (knobRange);
    slider.setDoubleClickReturnValue (true, range.convertFrom0to1 (parameter.getDefaultValue()));
    // shown starts at -1, outside the normalised 0 to 1, so this first call sets the knob whatever
    // the value. The listener is added only afterwards.
    follow();
    slider.addListener (this);
}

PolledSliderAttachment::~PolledSliderAttachment()
{
    slider.removeListener (this);

    // A window closed mid-drag still ends the host's gesture.
    if (inGesture)
        parameter.endChangeGesture();
}

void PolledSliderAttachment::follow()
{
    const auto value = parameter.getValue();

    if (value == shown)
        return;

    shown = value;
    // The notification has to be synchronous: a later one would arrive with the flag already reset
    // and be sent to the host as an edit.
    const juce::ScopedValueSetter<bool> scope (following, true);
    slider.setValue (parameter.convertFrom0to1 (value), juce::sendNotificationSync);
}

void PolledSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (following)
        return;

    shown = parameter.convertTo0to1 ((float) slider.getValue());

    // The knob wraps a drag, a wheel turn and a double-click in drag notifications: those
    // changes belong to that one gesture. Any other (a typed value) is a gesture of its own.
    if (inGesture)
    {
        parameter.setValueNotifyingHost (shown);
        return;
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (shown);
    parameter.endChangeGesture();
}

void PolledSliderAttachment::sliderDragStarted (juce::Slider*)
{
    // A repeated start changes nothing, so begin and end calls to the host stay paired.
    if (std::exchange (inGesture, true))
        return;

    parameter.beginChangeGesture();
}

void PolledSliderAttachment::sliderDragEnded (juce::Slider*)
{
    if (! std::exchange (inGesture, false))
        return;

    parameter.endChangeGesture();
}

//==============================================================================
PolledComboBoxAttachment::PolledComboBoxAttachment (juce::RangedAudioParameter& parameterToFollow, juce::ComboBox& comboBoxToControl)
    : parameter (parameterToFollow),
      comboBox (comboBoxToControl)
{
    follow();
    comboBox.addListener (this);
}

PolledComboBoxAttachment::~PolledComboBoxAttachment() { comboBox.removeListener (this); }

void PolledComboBoxAttachment::follow()
{
    const auto value = parameter.getValue();

    if (value == shown)
        return;

    shown = value;
    const juce::ScopedValueSetter<bool> scope (following, true);
    // The value converts to the choice's index: with five choices, 0.5 gives index 2.
    comboBox.setSelectedItemIndex (juce::roundToInt (parameter.convertFrom0to1 (value)), juce::sendNotificationSync);
}

void PolledComboBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (following)
        return;

    const auto index = comboBox.getSelectedItemIndex();

    // A negative index means that no item is selected, so there is no choice to send.
    if (index < 0)
        return;

    shown = parameter.convertTo0to1 ((float) index);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (shown);
    parameter.endChangeGesture();
}
} // namespace vorn
