/*
 * Blends the reverberated signal with a dry copy of the same samples. pushDry must store a piece
 * before process overwrites it in place, and the gain glides so that a moved control makes no
 * step.
 */
#include "DryWetMix.h"

namespace vorn
{
void DryWetMix::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    dry.setSize (2, setup.maximumBlockSize);
    mix.reset (setup.sampleRate, glideSeconds);
    // Starts on the setting without a glide: 25 gives 0.25 wet and 0.75 dry.
    mix.setCurrentAndTargetValue (settings.reverb * 0.01f);
}

void DryWetMix::reset() noexcept { mix.setCurrentAndTargetValue (mix.getTargetValue()); }

void DryWetMix::pushDry (const StagePiece& piece) noexcept
{
    for (int channel = 0; channel < piece.numChannels; ++channel)
        dry.copyFrom (channel, 0, piece.channels[channel], piece.numSamples);
}

void DryWetMix::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    mix.setTargetValue (settings.reverb * 0.01f);

    auto* left = piece.channels[0];
    auto* right = piece.channels[1];
    const auto* dryLeft = dry.getReadPointer (0);
    const auto* dryRight = dry.getReadPointer (1);

    for (int i = 0; i < piece.numSamples; ++i)
    {
        // Advanced once per sample, not per channel, so both sides share one gain.
        const auto wet = mix.getNextValue();
        left[i] = left[i] * wet + dryLeft[i] * (1.0f - wet);
        right[i] = right[i] * wet + dryRight[i] * (1.0f - wet);
    }
}
} // namespace vorn
