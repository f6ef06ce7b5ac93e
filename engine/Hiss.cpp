/*
 * Adds white noise, scaled by a gliding level, to channels 0 and 1 of a piece, both of which must
 * exist.
 */
#include "Hiss.h"

namespace vorn
{
void Hiss::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    level.reset (setup.sampleRate, glideSeconds);
    level.setCurrentAndTargetValue (settings.noise * 0.01f);
    random.setSeed (juce::Random::getSystemRandom().nextInt64());
}

void Hiss::reset() noexcept { level.setCurrentAndTargetValue (level.getTargetValue()); }

void Hiss::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    level.setTargetValue (settings.noise * 0.01f);

    // A glide down to 0 still plays to its end.
    if (! level.isSmoothing() && level.getTargetValue() <= threshold)
        return;

    auto* left = piece.channels[0];
    auto* right = piece.channels[1];

    for (int i = 0; i < piece.numSamples; ++i)
    {
        // The bracket lies in [-1, 1), so at 50 % the hiss peaks at 0.5 * 0.02 = 0.01.
        const auto hiss = (random.nextFloat() * 2.0f - 1.0f) * level.getNextValue() * amplitude;
        left[i] += hiss;
        right[i] += hiss;
    }
}
} // namespace vorn
