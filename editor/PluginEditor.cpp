#include "PluginEditor.h"
#include "WindowLayout.h"

#include "../engine/SpaceLibrary.h"
#include "../processor/ParameterTable.h"
#include "../processor/ValueText.h"

#include <BinaryData.h>

namespace
{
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
} // namespace

//==============================================================================
VornLoFiConvolutionReverbAudioProcessorEditor::VornLoFiConvolutionReverbAudioProcessorEditor (
    VornLoFiConvolutionReverbAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (owner),
      audioProcessor (owner),
      valueTreeState (state)
{
    skinImage = juce::ImageCache::getFromMemory (BinaryData::Vorn_Skin_png, BinaryData::Vorn_Skin_pngSize);
    initializeControls();
    startTimerHz (followHz);
}

VornLoFiConvolutionReverbAudioProcessorEditor::~VornLoFiConvolutionReverbAudioProcessorEditor()
{
    for (auto* knob : { &reverbSlider, &lofiSlider, &inputSlider, &predelaySlider, &lengthSlider, &widthSlider, &preampSlider, &noiseSlider,
                        &flutterSlider, &outputSlider })
        knob->setLookAndFeel (nullptr);

    spaceSelector.setLookAndFeel (nullptr);
}

void VornLoFiConvolutionReverbAudioProcessorEditor::initializeControls()
{
    largeKnobLookAndFeel = std::make_unique<LargeKnobLookAndFeel>();
    outlineKnobLookAndFeel = std::make_unique<OutlineKnobLookAndFeel>();

    struct Control
    {
        juce::Slider& knob;
        juce::Label& label;
        std::unique_ptr<SliderAttachment>& attachment;
        const char* parameterID;
    };

    const Control controls[] = {
        { reverbSlider, reverbLabel, reverbAttachment, vorn::parameterIds::reverb },
        { lofiSlider, lofiLabel, lofiAttachment, vorn::parameterIds::lofi },
        { inputSlider, inputLabel, inputAttachment, vorn::parameterIds::input },
        { predelaySlider, predelayLabel, predelayAttachment, vorn::parameterIds::predelay },
        { lengthSlider, lengthLabel, lengthAttachment, vorn::parameterIds::length },
        { widthSlider, widthLabel, widthAttachment, vorn::parameterIds::width },
        { preampSlider, preampLabel, preampAttachment, vorn::parameterIds::preamp },
        { noiseSlider, noiseLabel, noiseAttachment, vorn::parameterIds::noise },
        { flutterSlider, flutterLabel, flutterAttachment, vorn::parameterIds::flutter },
        { outputSlider, outputLabel, outputAttachment, vorn::parameterIds::output },
    };
    constexpr size_t numLargeKnobs = 2;

    for (size_t i = 0; i < std::size (controls); ++i)
        controls[i].knob.setLookAndFeel (i < numLargeKnobs ? static_cast<juce::LookAndFeel*> (largeKnobLookAndFeel.get())
                                                           : outlineKnobLookAndFeel.get());

    const auto attach = [this] (const Control& control)
    { control.attachment = std::make_unique<SliderAttachment> (*valueTreeState.getParameter (control.parameterID), control.knob); };

    for (size_t i = 0; i < numLargeKnobs; ++i)
    {
        addAndMakeVisible (controls[i].knob);
        configureKnob (controls[i].knob);
        attach (controls[i]);
    }

    for (size_t i = numLargeKnobs; i < std::size (controls); ++i)
    {
        addAndMakeVisible (controls[i].knob);
        configureKnob (controls[i].knob);
    }

    for (size_t i = numLargeKnobs; i < std::size (controls); ++i)
        attach (controls[i]);

    for (const auto& control : controls)
        setupValueText (control.knob, vorn::unitSuffix (*vorn::findParameter (control.parameterID)));

    for (const auto& control : controls)
    {
        addAndMakeVisible (control.label);
        control.label.setJustificationType (juce::Justification::centred);
        control.label.setColour (juce::Label::textColourId, juce::Colours::white);
    }

    for (const auto& control : controls)
        linkLabelToSlider (control.label, control.knob);

    for (int i = 0; i < spaceNames.size(); ++i)
        spaceSelector.addItem (spaceNames[i], i + 1);

    spaceSelector.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (spaceSelector);

    spaceAttachment =
        std::make_unique<vorn::PolledComboBoxAttachment> (*valueTreeState.getParameter (vorn::parameterIds::space), spaceSelector);
    updateSpaceImage (spaceSelector.getSelectedItemIndex());

    comboBoxLookAndFeel = std::make_unique<RoundedComboBoxLookAndFeel>();
    spaceSelector.setLookAndFeel (comboBoxLookAndFeel.get());
    spaceSelector.setColour (juce::ComboBox::backgroundColourId, juce::Colours::white);
    spaceSelector.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    spaceSelector.setColour (juce::ComboBox::textColourId, juce::Colours::black);

    setSize (vorn::layout::windowWidth, vorn::layout::windowHeight);

    controlsInitialized = true;
    resized();
}

//==============================================================================
void VornLoFiConvolutionReverbAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (skinImage.isValid())
        g.drawImage (skinImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    if (! spaceImage.isValid())
        return;

    using namespace vorn::layout;
    const auto sx = (float) getWidth() / skinWidth;
    const auto sy = (float) getHeight() / skinHeight;
    const juce::Rectangle<float> frame (frameLeft * sx, frameTop * sy, frameSize * sx, frameSize * sy);
    const auto radius = (sx + sy) * frameCornerRadius * 0.5f;

    juce::Path clip;
    clip.addRoundedRectangle (frame.getX(), frame.getY(), frame.getWidth(), frame.getHeight(), radius, radius, true, true, true, true);

    const juce::Graphics::ScopedSaveState savedState (g);
    g.reduceClipRegion (clip);
    g.drawImage (spaceImage, frame, juce::RectanglePlacement::stretchToFit);
}

void VornLoFiConvolutionReverbAudioProcessorEditor::resized()
{
    if (! controlsInitialized)
        return;

    using namespace vorn::layout;
    const auto place = [] (juce::Component& component, const Box& box) { component.setBounds (box.x, box.y, box.width, box.height); };

    place (reverbSlider, reverbKnob);
    place (lofiSlider, lofiKnob);
    place (spaceSelector, selector);

    juce::Slider* const smallKnobs[] = { &inputSlider,  &predelaySlider, &lengthSlider,  &widthSlider,
                                         &preampSlider, &noiseSlider,    &flutterSlider, &outputSlider };
    static_assert (std::size (smallKnobs) == std::size (smallKnobLefts));

    for (size_t i = 0; i < std::size (smallKnobs); ++i)
        smallKnobs[i]->setBounds (smallKnobLefts[i], smallKnobTop, smallKnobSize, smallKnobSize);

    for (const auto& [label, knob] : { std::pair { &reverbLabel, &reverbSlider }, std::pair { &lofiLabel, &lofiSlider } })
        label->setBounds (knob->getBounds().getCentreX() - largeValueWidth / 2, largeValueTop, largeValueWidth, largeValueHeight);

    const std::pair<juce::Label*, juce::Slider*> smallLabels[] = {
        { &inputLabel, &inputSlider },     { &predelayLabel, &predelaySlider }, { &lengthLabel, &lengthSlider },
        { &widthLabel, &widthSlider },     { &preampLabel, &preampSlider },     { &noiseLabel, &noiseSlider },
        { &flutterLabel, &flutterSlider }, { &outputLabel, &outputSlider },
    };

    for (const auto& [label, knob] : smallLabels)
        label->setBounds (knob->getBounds().getCentreX() - smallValueWidth / 2, knob->getY() - smallValueHeight, smallValueWidth,
                          smallValueHeight);
}

//==============================================================================
void VornLoFiConvolutionReverbAudioProcessorEditor::updateSpaceImage (int spaceIndex)
{
    shownSpace = spaceIndex;
    spaceImage = {};

    if (juce::isPositiveAndBelow (spaceIndex, spaceNames.size()))
    {
        int size = 0;
        const auto name = vorn::pictureResourceName (spaceNames[spaceIndex]);

        if (const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size))
        {
            juce::MemoryInputStream stream (data, (size_t) size, false);
            spaceImage = juce::ImageFileFormat::loadFrom (stream);
        }
    }

    repaint();
}

void VornLoFiConvolutionReverbAudioProcessorEditor::timerCallback()
{
    for (auto* attachment : { &reverbAttachment, &lofiAttachment, &inputAttachment, &predelayAttachment, &lengthAttachment,
                              &widthAttachment, &preampAttachment, &noiseAttachment, &flutterAttachment, &outputAttachment })
        (*attachment)->follow();

    spaceAttachment->follow();

    if (spaceSelector.getSelectedItemIndex() != shownSpace)
        updateSpaceImage (spaceSelector.getSelectedItemIndex());
}
