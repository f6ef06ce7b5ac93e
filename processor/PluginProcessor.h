#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../engine/Engine.h"

#include <atomic>

/** The plug-in instance a host talks to: it maps the parameters and the stored state onto
    the engine (engine/Engine) and serves the window. It holds no audio state of its own.
*/
class VornLoFiConvolutionReverbAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    VornLoFiConvolutionReverbAudioProcessor();
    ~VornLoFiConvolutionReverbAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    /** The longest the plug-in rings after its input stops: the longest space, the longest
        pre-delay and the flutter's depth. The same at every rate. */
    static double longestTailSeconds();

    juce::AudioProcessorValueTreeState apvts;

    const vorn::Engine& getEngine() const noexcept { return engine; }

private:
    struct ParameterValues
    {
        explicit ParameterValues (juce::AudioProcessorValueTreeState&);

        std::atomic<float>& reverb;
        std::atomic<float>& lofi;
        std::atomic<float>& input;
        std::atomic<float>& predelay;
        std::atomic<float>& length;
        std::atomic<float>& width;
        std::atomic<float>& preamp;
        std::atomic<float>& noise;
        std::atomic<float>& flutter;
        std::atomic<float>& space;
        std::atomic<float>& output;

        vorn::SignalChain::Settings chainSettings() const noexcept;
    };

    //==============================================================================
    const ParameterValues parameters { apvts };

    vorn::Engine engine { parameters.space, parameters.length };

    // While a stored state is restored, its "space" is built once, after every value is in.
    std::atomic<bool> isRestoringState { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessor)
};
