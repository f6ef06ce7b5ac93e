#include "ResponseBuilder.h"
#include "Resampler.h"
#include "SpaceLibrary.h"

#include <cmath>
#include <numeric>

namespace vorn::ResponseBuilder
{
juce::AudioBuffer<float> build (int spaceIndex, float lengthFraction, double sampleRate)
{
    double recordedRate = 0.0;
    auto response = decodeSpaceResponse (spaceIndex, &recordedRate);

    if (response.getNumChannels() == 0)
        return {};

    trimAndNormalise (response, lengthFraction);
    normaliseEnergy (response);

    if (recordedRate <= 0.0 || sampleRate <= 0.0)
        return response;

    // The level is the one the response has at the reference rate, where the spaces were
    // balanced against each other: its energy there is what normaliseEnergy gives. At any other
    // rate each sample stands for recordedRate / sampleRate of the file's sample's time, and
    // scaled by that ratio the response keeps its frequency response, and so its level.
    const auto gain = std::sqrt (levelReferenceRate / recordedRate) * recordedRate / sampleRate;

    if (recordedRate != sampleRate)
        response = Resampler::resample (response, recordedRate, sampleRate);

    if (gain != 1.0)
        response.applyGain ((float) gain);

    return response;
}

void trimAndNormalise (juce::AudioBuffer<float>& buffer, float lengthFraction)
{
    constexpr int maxFadeLength = 2048;

    const auto numFrames = buffer.getNumSamples();
    const auto fraction = juce::jlimit (shortestLengthFraction, 1.0f, lengthFraction);
    const auto keep = (int) std::round ((float) numFrames * fraction);
    const auto fade = juce::jmin (numFrames - keep, maxFadeLength);
    const auto end = keep + fade;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int k = 0; k < fade; ++k)
            samples[keep + k] *= 1.0f - (float) k / (float) fade;

        std::fill (samples + end, samples + numFrames, 0.0f);
    }

    buffer.setSize (buffer.getNumChannels(), end, true, true, true);

    const auto peak = buffer.getMagnitude (0, end);

    if (peak > 0.0f)
        buffer.applyGain (1.0f / peak);
}

void normaliseEnergy (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    auto maxSum = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        maxSum = juce::jmax (
            maxSum, std::accumulate (samples, samples + numSamples, 0.0f, [] (auto sum, auto sample) { return sum + sample * sample; }));
    }

    const auto factor = maxSum < 1e-8f ? 1.0f : 0.125f / std::sqrt (maxSum);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), factor, numSamples);
}

double longestResponseSeconds()
{
    static const auto longest = []
    {
        // From the headers alone: decoding all thirty would read every response into memory.
        auto seconds = 0.0;

        for (int index = 0; index < numSpaces; ++index)
            seconds = juce::jmax (seconds, spaceResponseSeconds (index));

        return seconds;
    }();

    return longest;
}
} // namespace vorn::ResponseBuilder
