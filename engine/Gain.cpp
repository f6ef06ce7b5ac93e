/*
 * Turns a setting in decibels into a ramp of linear gains and multiplies each channel of the piece
 * by it.
 */
#include "Gain.h"

namespace vorn
{
void Gain::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    gains.allocate ((size_t) setup.maximumBlockSize, true);
    gain.reset (setup.sampleRate, glideSeconds);
    gain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (settings.*decibels));
}

void Gain::reset() noexcept { gain.setCurrentAndTargetValue (gain.getTargetValue()); }

void Gain::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    gain.setTargetValue (juce::Decibels::decibelsToGain (settings.*decibels));

    // Drawn once for the whole piece: getNextValue advances the glide, so drawing again per
    // channel would set the channels apart.
    for (int i = 0; i < piece.numSamples; ++i)
        gains[i] = gain.getNextValue();

    for (int channel = 0; channel < piece.numChannels; ++channel)
        juce::FloatVectorOperations::multiply (piece.channels[channel], gains, piece.numSamples);
}
} // namespace vorn
