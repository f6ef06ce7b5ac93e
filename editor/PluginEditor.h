#pragma once

#include "../lookandfeel/KnobLookAndFeel.h"
#include "../lookandfeel/RoundedComboBoxLookAndFeel.h"
#include "../processor/PluginProcessor.h"
#include "PolledAttachments.h"

/** The plug-in window: the painted skin, ten knobs with editable value labels, the space
    selector and the picture of the selected space in a rounded frame. Fixed at 800 x 600.

    The window never listens to the parameters: a host changes them on its audio thread, and
    nothing may run there for the window's sake. Its timer reads them on the message thread
    instead (PolledAttachments.h), and so follows the space's picture too.
*/
class VornLoFiConvolutionReverbAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    VornLoFiConvolutionReverbAudioProcessorEditor (VornLoFiConvolutionReverbAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VornLoFiConvolutionReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The picture shown in the frame; null when the current space has none. */
    const juce::Image& getSpaceImage() const noexcept { return spaceImage; }

    /** How often the window follows the parameters. */
    static constexpr int followHz = 30;

private:
    void timerCallback() override;
    void initializeControls();
    void updateSpaceImage (int spaceIndex);

    VornLoFiConvolutionReverbAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::Image skinImage;

    juce::Slider reverbSlider, lofiSlider, inputSlider, predelaySlider, lengthSlider, widthSlider, preampSlider, noiseSlider, flutterSlider,
        outputSlider;

    juce::Label reverbLabel, lofiLabel, inputLabel, predelayLabel, lengthLabel, widthLabel, preampLabel, noiseLabel, flutterLabel,
        outputLabel;

    using SliderAttachment = vorn::PolledSliderAttachment;
    std::unique_ptr<SliderAttachment> reverbAttachment, lofiAttachment, inputAttachment, predelayAttachment, lengthAttachment,
        widthAttachment, preampAttachment, noiseAttachment, flutterAttachment, outputAttachment;

    std::unique_ptr<LargeKnobLookAndFeel> largeKnobLookAndFeel;
    std::unique_ptr<OutlineKnobLookAndFeel> outlineKnobLookAndFeel;

    juce::ComboBox spaceSelector;
    std::unique_ptr<vorn::PolledComboBoxAttachment> spaceAttachment;
    juce::Image spaceImage;
    int shownSpace = -1;
    std::unique_ptr<RoundedComboBoxLookAndFeel> comboBoxLookAndFeel;

    bool controlsInitialized = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessorEditor)
};
