#pragma once

#include "../lookandfeel/LargeKnobLookAndFeel.h"
#include "../lookandfeel/OutlineKnobLookAndFeel.h"
#include "../lookandfeel/RoundedComboBoxLAF.h"
#include "../processor/PluginProcessor.h"

/** The plug-in window: the painted skin, ten knobs with editable value labels, the space
    selector and the picture of the selected space in a rounded frame. Fixed at 800 x 600.
*/
class VornLoFiConvolutionReverbAudioProcessorEditor : public juce::AudioProcessorEditor,
                                                      private juce::AudioProcessorValueTreeState::Listener
{
public:
    VornLoFiConvolutionReverbAudioProcessorEditor (VornLoFiConvolutionReverbAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VornLoFiConvolutionReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The picture shown in the frame; null when the current space has none. */
    const juce::Image& getSpaceImage() const noexcept { return spaceImage; }

    static constexpr int windowWidth = 800;
    static constexpr int windowHeight = 600;

private:
    /** Every 200 ms, hands a space change that the processor had to park to its loader. */
    class IRPoller : private juce::Timer
    {
    public:
        explicit IRPoller (VornLoFiConvolutionReverbAudioProcessor&);
        ~IRPoller() override;

    private:
        void timerCallback() override;

        VornLoFiConvolutionReverbAudioProcessor& audioProcessor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IRPoller)
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void initializeControls();
    void updateSpaceImage (int spaceIndex);

    VornLoFiConvolutionReverbAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::Image skinImage;

    juce::Slider reverbSlider, lofiSlider, inputSlider, predelaySlider, lengthSlider, widthSlider, preampSlider, noiseSlider, flutterSlider,
        outputSlider;

    juce::Label reverbLabel, lofiLabel, inputLabel, predelayLabel, lengthLabel, widthLabel, preampLabel, noiseLabel, flutterLabel,
        outputLabel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> reverbAttachment, lofiAttachment, inputAttachment, predelayAttachment, lengthAttachment,
        widthAttachment, preampAttachment, noiseAttachment, flutterAttachment, outputAttachment;

    std::unique_ptr<LargeKnobLookAndFeel> largeKnobLookAndFeel;
    std::unique_ptr<OutlineKnobLookAndFeel> outlineKnobLookAndFeel;

    juce::ComboBox spaceSelector;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> spaceAttachment;
    juce::Image spaceImage;
    std::unique_ptr<RoundedComboBoxLAF> comboBoxLookAndFeel;

    bool controlsInitialized = false;
    std::unique_ptr<IRPoller> irPoller;

    // Made on the message thread, copied by listener calls from any thread.
    const SafePointer<VornLoFiConvolutionReverbAudioProcessorEditor> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessorEditor)
};
