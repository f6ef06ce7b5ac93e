#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "../engine/LoFiStage.h"
#include "../engine/PartitionedConvolution.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

/** The plug-in instance a host talks to: parameters, state, and the whole audio engine.

    The engine's stages are parts of this object but live in sources of their own under
    engine/: space loading, the convolution stage, pre-delay and flutter, and the chain
    that runs them in order.
*/
class VornLoFiConvolutionReverbAudioProcessor : public juce::AudioProcessor,
                                                public juce::AudioProcessorValueTreeState::Listener
{
public:
    VornLoFiConvolutionReverbAudioProcessor();
    ~VornLoFiConvolutionReverbAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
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
    /** Starts a background build of a space's response; the audio thread crossfades to it. */
    void startIRLoad (int spaceIndex);

    /** One tick of the polling contract: hands a parked space change to the loader. */
    void servePendingSpaceRequest();

    /** Builds a ready-to-run convolution for a space, or nothing for a bad index or bad data. */
    std::unique_ptr<PartitionedConvolution> createConvolutionForSpace (int spaceIndex);

    /** Shortens a response to a fraction of its length with a short fade, then peak-normalises. */
    static void trimAndNormaliseIR (juce::AudioBuffer<float>& buffer, float lengthFraction);

    juce::AudioProcessorValueTreeState apvts;

    std::atomic<int> pendingSpaceIndex { -1 };
    std::atomic<bool> isLoadingIR { false };

private:
    friend struct ProcessorTestAccess;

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
    };

    /** Serves the polling contract while no editor window exists, so automation of
        "space" and "length" takes effect with the window closed. */
    class BackgroundPoller : private juce::Timer
    {
    public:
        explicit BackgroundPoller (VornLoFiConvolutionReverbAudioProcessor& p) : processor (p) {}
        ~BackgroundPoller() override { stopTimer(); }

        void start() { startTimer (200); }
        void stop() { stopTimer(); }

    private:
        void timerCallback() override;

        VornLoFiConvolutionReverbAudioProcessor& processor;
    };

    // Space loading
    void runIRLoader (int spaceIndex);
    void stopIRLoader();
    void cancelAndJoinIRLoader();
    void watchIRLength() noexcept;
    void loadSelectedSpaceForPreparation();
    void loadPendingSpaceForPreparation();
    int selectedSpaceIndex() const noexcept;

    // Convolution stage
    void installConvolution (std::unique_ptr<PartitionedConvolution> convolution, bool immediate);
    void retireConvolution (std::unique_ptr<PartitionedConvolution>& convolution) noexcept;
    void collectRetiredConvolutions();
    void discardPendingConvolution();
    void destroyConvolutionSlots();
    void adaptPendingConvolution (double previousSampleRate);
    void destroyAllConvolutions();
    void checkBlockSize (int numSamples);
    void processConvolution (juce::AudioBuffer<float>& buffer) noexcept;

    // Pre-delay and flutter
    void prepareFlutterDelay();
    void processFlutterDelay (juce::AudioBuffer<float>& buffer, float predelayMs, float flutterAmount) noexcept;

    // Signal chain
    void ensureWorkBuffers (int numChannels, int numSamples);

    //==============================================================================
    const ParameterValues parameters { apvts };

    JUCE_DECLARE_WEAK_REFERENCEABLE (VornLoFiConvolutionReverbAudioProcessor)

    LoFiStage loFiStage;
    int loadedSpaceIndex = -1;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoother { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother { 1.0f };

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> flutterDelay { 96000 };
    float flutterPhase = 0.0f;

    // Until the first preparation, a background build uses a common default.
    juce::dsp::ProcessSpec processSpec { 44100.0, 512, 2 };

    // The length the current or last requested response was built with: a reload is
    // requested when "length" has moved away from it, however slowly it got there.
    std::atomic<float> irLengthFraction { 1.0f };
    double lastIRLength = 1.0;

    std::array<std::unique_ptr<PartitionedConvolution>, 2> convolutions;
    std::atomic<int> activeConvolution { 0 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> convolutionCrossfade { 0.0f };
    std::unique_ptr<PartitionedConvolution> pendingConvolution;
    std::atomic<bool> hasPendingConvolution { false };
    juce::SpinLock convolutionLock;

    // Convolutions taken out of service by the audio thread wait here to be destroyed on the
    // message thread: destroying one frees memory and joins its background thread.
    std::array<std::unique_ptr<PartitionedConvolution>, 4> retiredConvolutions;

    std::atomic<bool> isPrepared { false };

    juce::Random noiseRandomLeft, noiseRandomRight;

    // Loads are started on the message thread, and stopped by preparation and release, which
    // some hosts call from threads of their own: the thread handle is only touched under this.
    std::mutex irLoaderMutex;
    std::thread irLoaderThread;
    std::atomic<bool> cancelIRLoad { false };

    juce::AudioBuffer<float> dryBuffer, lofiBuffer, wetBuffer, fadeBuffer;

    // The delay line and filters have no channels until the first preparation.
    bool stagesPrepared = false;

    BackgroundPoller backgroundPoller { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessor)
};
