#pragma once

// How far a render is from a reference, shared by the unit and the host tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vorn::test
{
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
} // namespace vorn::test
