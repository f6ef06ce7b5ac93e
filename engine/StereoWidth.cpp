/*
 * Scales the difference between the channels and leaves their sum alone, so a mono fold-down
 * sounds the same at any width.
 */
#include "StereoWidth.h"

namespace vorn
{
void StereoWidth::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    width.reset (setup.sampleRate, glideSeconds);
    width.setCurrentAndTargetValue (settings.width * 0.01f);
}

void StereoWidth::reset() noexcept { width.setCurrentAndTargetValue (width.getTargetValue()); }

void StereoWidth::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    width.setTargetValue (settings.width * 0.01f);

    auto* left = piece.channels[0];
    auto* right = piece.channels[1];

    for (int i = 0; i < piece.numSamples; ++i)
    {
        const auto mid = (left[i] + right[i]) * 0.5f;
        // Advances the glide once per sample. With the factor at 0.5, left 1 and right 0 become
        // 0.75 and 0.25.
        const auto side = (left[i] - right[i]) * 0.5f * width.getNextValue();
        left[i] = mid + side;
        right[i] = mid - side;
    }
}
} // namespace vorn
