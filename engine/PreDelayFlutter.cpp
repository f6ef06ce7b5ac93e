/*
 * Delays up to two channels in place, each through its own circular line, by a pre-delay plus a
 * slow sine excursion that both share. Preparation sizes the lines and must come before
 * processing, which for each sample reads the delayed value, writes the gained input and then
 * advances the one write index. A changed pre-delay is crossfaded between two read points rather
 * than glided, so it does not bend the pitch.
 */
#include "PreDelayFlutter.h"

#include <cmath>

namespace vorn
{
namespace
{
constexpr float twoPi = 6.2831855f;
}

void PreDelayFlutter::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    sampleRate = setup.sampleRate;
    // A power of two lets a mask wrap indices, negative ones too: with size 8, (1 - 3) & 7 is 6.
    const auto size = juce::nextPowerOfTwo ((int) (sampleRate * maximumDelaySeconds + 0.5) + 2);
    mask = size - 1;
    lines.assign (2, std::vector<float> ((size_t) size, 0.0f));
    fadeLength = juce::jmax (1, (int) std::lround (crossfadeSeconds * sampleRate));
    flutter.reset (sampleRate, crossfadeSeconds);
    flutter.setCurrentAndTargetValue (settings.flutter * 0.01f);
    inputGains.allocate ((size_t) setup.maximumBlockSize, true);
    inputGain.reset (sampleRate, glideSeconds);
    inputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (settings.inputDb));
    predelayMs = nextPredelayMs = settings.predelayMs;
    reset();
}

void PreDelayFlutter::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    writeIndex = 0;
    phase = 0.0f;
    flutter.setCurrentAndTargetValue (flutter.getTargetValue());
    inputGain.setCurrentAndTargetValue (inputGain.getTargetValue());

    // A fade cut short by a reset lands on its destination, as the emptied lines leave nothing to
    // fade from.
    if (fadePosition > 0)
        predelayMs = nextPredelayMs;

    fadePosition = 0;
}

// The sample delayInSamples before the one about to be written, linearly interpolated.
float PreDelayFlutter::read (const float* line, float delayInSamples) const noexcept
{
    const auto whole = (int) std::floor (delayInSamples);
    const auto fraction = delayInSamples - (float) whole;
    const auto newer = line[(writeIndex - whole) & mask];
    const auto older = line[(writeIndex - whole - 1) & mask];
    return newer + fraction * (older - newer);
}

void PreDelayFlutter::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    auto* const* channels = piece.channels;
    const auto numChannels = juce::jmin (piece.numChannels, (int) lines.size());
    const auto numSamples = piece.numSamples;
    const auto targetPredelayMs = settings.predelayMs;
    flutter.setTargetValue (settings.flutter * 0.01f);
    inputGain.setTargetValue (juce::Decibels::decibelsToGain (settings.inputDb));

    // The gain advances once per sample, not per channel, so both channels get the same ramp. The
    // block must fit the size given to prepare.
    for (int i = 0; i < numSamples; ++i)
        inputGains[i] = inputGain.getNextValue();

    // Interpolation also reads one sample further back, so the longest delay stops one short of
    // the mask.
    const auto maximumDelay = (float) (mask - 1);
    const auto toSamples = [this, maximumDelay] (float seconds)
    { return juce::jlimit (0.0f, maximumDelay, (float) ((double) seconds * sampleRate)); };

    for (int j = 0; j < numSamples; ++j)
    {
        // A target that moves during a fade waits until that fade ends.
        if (fadePosition == 0 && targetPredelayMs != predelayMs)
        {
            nextPredelayMs = targetPredelayMs;
            fadePosition = 1;
        }

        const auto amount = flutter.getNextValue();
        const auto depth = amount * flutterDepthSeconds;
        const auto rate = flutterSlowestHz + flutterRateRangeHz * amount;
        // Without flutter the excursion is nothing, whatever the phase, which runs on.
        const auto s = amount > 0.0f ? std::sin (phase) : 0.0f;

        phase += rate * twoPi / (float) sampleRate;

        if (phase > twoPi)
            phase -= twoPi;

        // Maps the sine from -1..1 to 0..depth, so flutter only ever lengthens the delay.
        const auto excursion = (s * 0.5f + 0.5f) * depth;
        const auto delay = toSamples (predelayMs * 0.001f + excursion);
        const auto gain = inputGains[j];

        if (fadePosition == 0)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto* line = lines[(size_t) c].data();
                const auto delayed = read (line, delay);
                // The input is stored before the output overwrites it in the same buffer.
                line[writeIndex] = gain * channels[c][j];
                channels[c][j] = delayed;
            }
        }
        else
        {
            const auto nextDelay = toSamples (nextPredelayMs * 0.001f + excursion);
            const auto progress = (float) fadePosition / (float) fadeLength;
            // Raised cosine: with fadeLength 4 the weights are about 0.15, 0.5, 0.85 and 1.
            const auto weight = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * progress);

            for (int c = 0; c < numChannels; ++c)
            {
                auto* line = lines[(size_t) c].data();
                const auto from = read (line, delay);
                const auto delayed = from + weight * (read (line, nextDelay) - from);
                line[writeIndex] = gain * channels[c][j];
                channels[c][j] = delayed;
            }

            // The last step already played the new delay at full weight, so the switch makes no
            // jump.
            if (++fadePosition > fadeLength)
            {
                predelayMs = nextPredelayMs;
                fadePosition = 0;
            }
        }

        writeIndex = (writeIndex + 1) & mask;
    }
}
} // namespace vorn
