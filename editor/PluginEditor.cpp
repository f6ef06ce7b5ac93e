#include "PluginEditor.h"
#include "WindowLayout.h"

#include "../engine/SpaceLibrary.h"
#include "../processor/ParameterTable.h"
#include "../processor/ValueText.h"
#include "../processor/WindowScale.h"

namespace
{
// The knob's own text box is off because a separate label shows the value and takes typing.
void configureKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

// Values read as the host reads them, and typed text is read the same way (processor/ValueText).
void setupValueText (juce::Slider& knob, const juce::String& suffix)
{
    knob.setTextValueSuffix ({});
    knob.textFromValueFunction = [suffix] (double value) { return vorn::valueText (value, suffix); };
    knob.valueFromTextFunction = [suffix] (const juce::String& text) { return vorn::valueFromText (text, suffix); };
}

void refreshLabel (juce::Label& label, juce::Slider& knob)
{
    const auto text = knob.textFromValueFunction != nullptr ? knob.textFromValueFunction (knob.getValue())
                                                            : juce::String (knob.getValue(), 2) + knob.getTextValueSuffix();
    // Sent without notification, or the label's onTextChange would write the rounded text back
    // into the knob and turn 3.14159 into 3.14.
    label.setText (text, juce::dontSendNotification);
}

// The label shows the knob's value and takes typed values; a typed value goes through the
// knob, so the knob's range applies before it reaches the parameter.
void linkLabelToSlider (juce::Label& label, juce::Slider& knob)
{
    label.setEditable (true, true, false);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colours::white);

    refreshLabel (label, knob);
    knob.onValueChange = [&label, &knob] { refreshLabel (label, knob); };

    // The knob refreshes the label only when its value changes; a typed value it already has,
    // or one it limits to its range, would otherwise leave the typed text on show.
    label.onTextChange = [&label, &knob]
    {
        knob.setValue (knob.valueFromTextFunction (label.getText()), juce::sendNotificationSync);
        refreshLabel (label, knob);
    };
}
juce::String percentText (float scale) { return juce::String (juce::roundToInt (scale * 100.0f)) + " %"; }

// The knobs in the layout's order, with the parameter each one sets and where it sits.
struct KnobRow
{
    const char* parameterID;
    vorn::layout::Box bounds;
};

constexpr auto smallKnob = [] (int column)
{
    return vorn::layout::Box { vorn::layout::smallKnobLefts[column], vorn::layout::smallKnobTop, vorn::layout::smallKnobSize,
                               vorn::layout::smallKnobSize };
};

const KnobRow knobRows[] = {
    { vorn::parameterIds::reverb, vorn::layout::reverbKnob },
    { vorn::parameterIds::lofi, vorn::layout::lofiKnob },
    { vorn::parameterIds::input, smallKnob (0) },
    { vorn::parameterIds::predelay, smallKnob (1) },
    { vorn::parameterIds::length, smallKnob (2) },
    { vorn::parameterIds::width, smallKnob (3) },
    { vorn::parameterIds::preamp, smallKnob (4) },
    { vorn::parameterIds::noise, smallKnob (5) },
    { vorn::parameterIds::flutter, smallKnob (6) },
    { vorn::parameterIds::output, smallKnob (7) },
};

constexpr size_t numLargeKnobs = 2;
} // namespace

//==============================================================================
VornLoFiConvolutionReverbAudioProcessorEditor::VornLoFiConvolutionReverbAudioProcessorEditor (
    VornLoFiConvolutionReverbAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (owner),
      audioProcessor (owner),
      valueTreeState (state)
{
    static_assert (std::size (knobRows) == std::tuple_size_v<decltype (controls)>);

    addAndMakeVisible (face);
    face.addMouseListener (this, false);
    initializeControls();
    showScale (audioProcessor.getWindowScale());
    startTimerHz (followHz);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

VornLoFiConvolutionReverbAudioProcessorEditor::~VornLoFiConvolutionReverbAudioProcessorEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    face.removeMouseListener (this);

    for (auto& control : controls)
        control.knob.setLookAndFeel (nullptr);

    spaceSelector.setLookAndFeel (nullptr);
}

void VornLoFiConvolutionReverbAudioProcessorEditor::initializeControls()
{
    largeKnobLookAndFeel = std::make_unique<LargeKnobLookAndFeel>();
    outlineKnobLookAndFeel = std::make_unique<OutlineKnobLookAndFeel>();

    // Knobs first and their values after, in the layout's order, then the selector and the
    // size: the order they are stacked and reached in.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        auto& knob = controls[i].knob;
        const auto& [parameterID, box] = knobRows[i];

        knob.setLookAndFeel (i < numLargeKnobs ? static_cast<juce::LookAndFeel*> (largeKnobLookAndFeel.get())
                                               : outlineKnobLookAndFeel.get());
        configureKnob (knob);
        setupValueText (knob, vorn::unitSuffix (*vorn::findParameter (parameterID)));
        knob.setBounds (box.x, box.y, box.width, box.height);
        face.addAndMakeVisible (knob);

        controls[i].attachment = std::make_unique<vorn::PolledSliderAttachment> (*valueTreeState.getParameter (parameterID), knob);
    }

    for (size_t i = 0; i < controls.size(); ++i)
    {
        auto& [knob, value, attachment] = controls[i];
        using namespace vorn::layout;

        if (i < numLargeKnobs)
            value.setBounds (knob.getBounds().getCentreX() - largeValueWidth / 2, largeValueTop, largeValueWidth, largeValueHeight);
        else
            value.setBounds (knob.getBounds().getCentreX() - smallValueWidth / 2, knob.getY() - smallValueHeight, smallValueWidth,
                             smallValueHeight);

        face.addAndMakeVisible (value);
        linkLabelToSlider (value, knob);
    }

    // Rooms and small objects in two labelled columns, so that the whole list shows at once;
    // the items' IDs are the parameter's choices plus one, in its order.
    spaceSelector.addSectionHeading ("Rooms");

    for (int i = 0; i < spaceNames.size(); ++i)
    {
        if (i == vorn::firstSmallObject)
        {
            spaceSelector.getRootMenu()->addColumnBreak();
            spaceSelector.addSectionHeading ("Small objects");
        }

        spaceSelector.addItem (spaceNames[i], i + 1);
    }

    const auto& selector = vorn::layout::selector;
    spaceSelector.setBounds (selector.x, selector.y, selector.width, selector.height);
    spaceSelector.setJustificationType (juce::Justification::centred);
    face.addAndMakeVisible (spaceSelector);

    spaceAttachment =
        std::make_unique<vorn::PolledComboBoxAttachment> (*valueTreeState.getParameter (vorn::parameterIds::space), spaceSelector);
    updateSpaceImage (spaceSelector.getSelectedItemIndex());

    comboBoxLookAndFeel = std::make_unique<RoundedComboBoxLookAndFeel>();
    spaceSelector.setLookAndFeel (comboBoxLookAndFeel.get());
    spaceSelector.setColour (juce::ComboBox::backgroundColourId, juce::Colours::white);
    spaceSelector.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    spaceSelector.setColour (juce::ComboBox::textColourId, juce::Colours::black);

    const auto& size = vorn::layout::sizeButton;
    sizeButton.setBounds (size.x, size.y, size.width, size.height);
    sizeButton.setTooltip ("Window size");
    sizeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1f2d38));
    sizeButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff3e6c8));
    sizeButton.onClick = [this] { createSizeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sizeButton)); };
    face.addAndMakeVisible (sizeButton);
}

//==============================================================================
void VornLoFiConvolutionReverbAudioProcessorEditor::setWindowScale (float scale)
{
    audioProcessor.setWindowScale (scale);
    showScale (audioProcessor.getWindowScale());
}

void VornLoFiConvolutionReverbAudioProcessorEditor::showScale (float scale)
{
    if (scale == shownScale)
        return;

    // The face keeps its layout and is drawn scaled; the window takes the scaled size, which
    // is what the host is told.
    shownScale = scale;
    face.setTransform (juce::AffineTransform::scale (scale));
    setSize (juce::roundToInt (vorn::layout::windowWidth * scale), juce::roundToInt (vorn::layout::windowHeight * scale));
    sizeButton.setButtonText (percentText (scale));
}

juce::PopupMenu VornLoFiConvolutionReverbAudioProcessorEditor::createSizeMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Window size");

    for (const auto scale : vorn::windowScale::choices)
        menu.addItem (percentText (scale), true, scale == shownScale,
                      [window = juce::Component::SafePointer (this), scale]
                      {
                          if (window != nullptr)
                              window->setWindowScale (scale);
                      });

    return menu;
}

void VornLoFiConvolutionReverbAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (event.eventComponent == &face && event.mods.isPopupMenu())
        createSizeMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
}

//==============================================================================
void VornLoFiConvolutionReverbAudioProcessorEditor::updateSpaceImage (int spaceIndex)
{
    shownSpace = spaceIndex;

    face.setPicture (juce::isPositiveAndBelow (spaceIndex, spaceNames.size())
                         ? vorn::ScaledArt::fromBundle (vorn::pictureResourceName (spaceNames[spaceIndex]))
                         : vorn::ScaledArt {});
}

void VornLoFiConvolutionReverbAudioProcessorEditor::timerCallback()
{
    for (auto& control : controls)
        control.attachment->follow();

    spaceAttachment->follow();

    if (spaceSelector.getSelectedItemIndex() != shownSpace)
        updateSpaceImage (spaceSelector.getSelectedItemIndex());

    // A state restored with the window open brings its size.
    showScale (audioProcessor.getWindowScale());
}

// Embedded in a host's window, the framework can move the keyboard focus off a value's open
// editor without closing it. A host whose window takes the X focus on a click (as desktops that
// focus on a click do) passes the click on, and this window takes the X focus back; the framework
// hears of that only after the click has opened the editor, and then gives the focus back to
// whichever control held it when the X focus left. The editor stays open, the typing goes to
// that control. Losing the focus in any other way closes the editor, so an open one without the
// focus lost it this way: it takes it back.
void VornLoFiConvolutionReverbAudioProcessorEditor::globalFocusChanged (juce::Component* focusedComponent)
{
    if (focusedComponent == nullptr)
        return;

    for (auto& control : controls)
        if (auto* editor = control.value.getCurrentTextEditor(); editor != nullptr && ! editor->hasKeyboardFocus (true))
            editor->grabKeyboardFocus();
}
