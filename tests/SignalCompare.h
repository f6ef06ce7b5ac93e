#pragma once

// Test signals, and how far a render is from a reference, shared by the unit and the host
// tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vorn::test
{
/** Stereo bursts of noise, each decaying like a struck object's click, one every spacing
    samples: transients that excite every space, and silences that show its tail. */
inline juce::AudioBuffer<float> makeClicksAndNoise (int samples, int spacing = 12000, int burstLength = 2000, float decaySamples = 300.0f,
                                                    int seed = 3)
{
    juce::AudioBuffer<float> input (2, samples);
    input.clear();
    juce::Random random (seed);

    for (int start = 0; start < samples; start += spacing)
        for (int i = start; i < juce::jmin (samples, start + burstLength); ++i)
            for (int channel = 0; channel < 2; ++channel)
                input.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f * std::exp (-(float) (i - start) / decaySamples));

    return input;
}

/** The largest error, relative to the reference, over 20 ms windows (at 48 kHz) of both
    channels from a sample on. Windows where the reference itself is silent say nothing. */
inline double worstWindowErrorDb (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& reference, int from)
{
    constexpr int window = 960;
    auto worst = -400.0;

    for (int start = from; start + window <= reference.getNumSamples(); start += window)
    {
        double error = 0.0, energy = 0.0;

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = start; i < start + window; ++i)
            {
                error += juce::square ((double) actual.getSample (channel, i) - reference.getSample (channel, i));
                energy += juce::square ((double) reference.getSample (channel, i));
            }
        }

        if (energy > 1.0e-12 * window)
            worst = std::max (worst, 10.0 * std::log10 (error / energy + 1e-300));
    }

    return worst;
}
/** The first frame where two stereo renders differ at all, or their length. */
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return i;

    return a.getNumSamples();
}

/** The largest difference between two stereo renders over frames from to to. */
inline double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    double largest = 0.0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = from; i < to; ++i)
            largest = std::max (largest, (double) std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

/** The peak of a stereo render over frames from to to. */
inline double peak (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    double largest = 0.0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = from; i < to; ++i)
            largest = std::max (largest, (double) std::abs (buffer.getSample (channel, i)));

    return largest;
}

} // namespace vorn::test
