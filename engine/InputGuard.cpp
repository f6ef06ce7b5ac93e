#include "InputGuard.h"

#include <cfloat>
#include <cmath>

namespace vorn
{
int InputGuard::clean (float* samples, int numSamples) noexcept
{
    int replaced = 0;

    // Written without branches, so that it vectorises: a clean block costs a compare and a
    // blend a sample.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = samples[i];
        const auto magnitude = std::abs (sample);
        const auto limited = magnitude <= FLT_MAX ? std::copysign (limit, sample) : 0.0f;
        const auto isClean = magnitude <= limit; // false for NaN
        replaced += isClean ? 0 : 1;
        samples[i] = isClean ? sample : limited;
    }

    return replaced;
}
} // namespace vorn
