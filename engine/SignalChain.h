#pragma once

#include "ConvolutionStage.h"
#include "LoFiStage.h"
#include "PreDelayFlutter.h"

#include <array>

namespace vorn
{
/** The audio path, stage after stage over a block:

        input gain -> dry copy -> pre-delay and flutter -> preamp saturation -> lo-fi blend
        -> convolution -> width -> dry/wet mix -> noise -> output gain

    Every control that scales or blends the signal glides to a new value over 20 ms, sample
    by sample, whatever the block size; at rest each stage computes exactly what it computes
    without the glide. A block longer than the prepared size is run in pieces of that size.
*/
class SignalChain
{
public:
    /** The plain values of the controls, as the parameters hold them. */
    struct Settings
    {
        float reverb = 50.0f, lofi = 0.0f, inputDb = 0.0f, predelayMs = 20.0f, width = 100.0f;
        float preampDb = 0.0f, noise = 0.0f, flutter = 0.0f, outputDb = 0.0f;
    };

    static constexpr double glideSeconds = 0.02;

    SignalChain() = default;

    /** The convolution layout for a rate and block size: room for the longest space. */
    static ConvolutionLayout layoutFor (double sampleRate, int maximumBlockSize);

    /** Allocates every stage for the rate and block size, starting at these settings, with
        no response in service (SpaceLoader::prepare puts one there). */
    void prepare (double sampleRate, int maximumBlockSize, const Settings&);

    void reset() noexcept;

    /** Runs the chain over a stereo buffer; a mono input (numInputChannels 1) arrives in the
        first channel and feeds both. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, const Settings&) noexcept;

    ConvolutionStage& getConvolutionStage() noexcept { return convolution; }
    const ConvolutionStage& getConvolutionStage() const noexcept { return convolution; }

    bool isPrepared() const noexcept { return maximumBlockSize > 0; }

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::array<Smoothed*, 8> smoothers() noexcept
    {
        return { &inputGain, &outputGain, &mix, &lofiAmount, &width, &noise, &drive, &driveEngaged };
    }
    void setTargets (const Settings&) noexcept;
    void processPiece (float* const* channels, int numChannels, int numSamples, const Settings&) noexcept;

    int maximumBlockSize = 0;

    PreDelayFlutter preDelayFlutter;
    LoFiStage loFiStage;
    ConvolutionStage convolution;

    Smoothed inputGain, outputGain, mix, lofiAmount, width, noise, drive, driveEngaged;
    juce::AudioBuffer<float> dryBuffer, lofiBuffer, gainBuffer;
    juce::Random noiseRandom;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalChain)
};
} // namespace vorn
