#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../engine/Engine.h"
#include "ParameterTable.h"

#include <array>
#include <atomic>
#include <cstdint>

/** The plug-in instance a host talks to: it maps the parameters and the stored state onto
    the engine (engine/Engine) and serves the window. It holds no audio state of its own.
*/
class VornLoFiConvolutionReverbAudioProcessor : public juce::AudioProcessor, private juce::AudioProcessorParameter::Listener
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

    /** The same, saying whether the state was restored: false when it was refused as damaged
        or not ours, which leaves every value as it was. */
    bool restoreState (const void* data, int sizeInBytes);

    /** A host's value for a parameter (the row of the parameter table), as a fraction of its
        range, from the audio thread, at the sample the next block starts on. Unlike the
        framework's setters it tells no listener, so it takes no lock; a value that is not a
        number is ignored and one outside 0 to 1 is limited to it. */
    void applyHostValue (int parameterIndex, float normalisedValue) noexcept;

    /** The same, with the value in the parameter's own units (as LV2 hosts send it). */
    void applyHostPlainValue (int parameterIndex, float plainValue) noexcept;

    /** The value the engine plays, in the parameter's own units. */
    float getPlainValue (int parameterIndex) const noexcept { return parameters.values[(size_t) parameterIndex].load(); }

    /** The parameters (one bit a row) that changed other than by a host's values since the
        last call: the window's edits and restores, for a format layer to tell the host. */
    std::uint32_t takeParametersToReport() noexcept { return parametersToReport.exchange (0, std::memory_order_acquire); }

    /** True once prepared for a rate and block size the plug-in serves; a refused or failed
        preparation leaves the instance playing silence. */
    bool isReadyToPlay() const noexcept { return engine.isPrepared(); }

    /** The instance createPluginFilter made last on this thread, handed once to the format
        layer of ours that asked the framework for it. */
    static VornLoFiConvolutionReverbAudioProcessor* takeLastCreated() noexcept;

    //==============================================================================
    /** The longest the plug-in rings after its input stops: the longest space, the longest
        pre-delay and the flutter's depth. The same at every rate. */
    static double longestTailSeconds();

    juce::AudioProcessorValueTreeState apvts;

    const vorn::Engine& getEngine() const noexcept { return engine; }

    /** The window's size the user chose (processor/WindowScale.h), kept with the stored state
        so that it outlives the window. */
    float getWindowScale() const noexcept { return windowScale.load(); }
    void setWindowScale (float scale) noexcept;

private:
    /** The plain value of every parameter, in the table's order: what the engine plays. Every
        way a value changes (a host, the window, a restore) ends here, and the audio thread
        reads nothing else. */
    struct ParameterValues
    {
        ParameterValues();

        vorn::SignalChain::Settings chainSettings() const noexcept;

        std::array<std::atomic<float>, vorn::parameterTable.size()> values;
    };

    void parameterValueChanged (int parameterIndex, float normalisedValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** True if the value moved. */
    bool takePlainValue (size_t row, float plainValue) noexcept;

    /** A new "space" or "length" is handed to the engine, from whichever thread moved it. */
    void followInEngine (size_t row) noexcept;

    static constexpr auto spaceRow = vorn::rowOf (vorn::parameterIds::space);
    static constexpr auto lengthRow = vorn::rowOf (vorn::parameterIds::length);

    /** The framework's parameter tree learns of a value only through the listeners that a
        host's values (applyHostValue) leave out: it is told before a restore compares with it. */
    void tellTreeOfHostValues();

    //==============================================================================
    ParameterValues parameters;
    std::array<juce::RangedAudioParameter*, vorn::parameterTable.size()> parameterObjects {};

    vorn::Engine engine { (int) parameters.values[spaceRow].load(), parameters.values[lengthRow].load() };

    std::atomic<std::uint32_t> parametersToReport { 0 };
    std::atomic<float> windowScale { 1.0f };

    // While a stored state is restored, its space is built once, after every value is in.
    std::atomic<bool> isRestoringState { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessor)
};
