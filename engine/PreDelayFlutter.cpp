// The first stage of the wet path: a delay line read at the pre-delay time plus a slow sine
// excursion ("flutter"), so the reverb's pitch wavers like worn tape. The smoothed input gain
// is applied to each sample as it enters the line.

#include "../processor/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr double maximumDelaySeconds = 0.5;
constexpr float flutterDepthSeconds = 0.02f;
constexpr float flutterSlowestHz = 0.1f;
constexpr float flutterRateRangeHz = 3.4f;
} // namespace

void VornLoFiConvolutionReverbAudioProcessor::prepareFlutterDelay()
{
    flutterDelay.reset();
    flutterDelay.setMaximumDelayInSamples ((int) (processSpec.sampleRate * maximumDelaySeconds + 0.5));
    flutterDelay.prepare (processSpec);
}

void VornLoFiConvolutionReverbAudioProcessor::processFlutterDelay (juce::AudioBuffer<float>& buffer,
                                                                    float predelayMs,
                                                                    float flutterAmount) noexcept
{
    const auto sampleRate = processSpec.sampleRate;
    const auto depth = flutterAmount * flutterDepthSeconds;
    const auto rate = flutterSlowestHz + flutterRateRangeHz * flutterAmount;
    const auto increment = rate * twoPi / (float) sampleRate;
    const auto base = predelayMs * 0.001f;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), (int) processSpec.numChannels);
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        const auto gain = inputGainSmoother.getNextValue();
        const auto s = std::sin (flutterPhase);

        flutterPhase += increment;

        if (flutterPhase > twoPi)
            flutterPhase -= twoPi;

        const auto seconds = base + (s * 0.5f + 0.5f) * depth;
        flutterDelay.setDelay ((float) ((double) seconds * sampleRate));

        for (int c = 0; c < numChannels; ++c)
        {
            const auto delayed = flutterDelay.popSample (c);
            flutterDelay.pushSample (c, gain * channels[c][j]);
            channels[c][j] = delayed;
        }
    }
}
