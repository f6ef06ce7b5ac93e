#pragma once

// Plain C++ only, so that programs which never link the plug-in (vorn) apply the same rule.

#include <cfloat>
#include <cmath>

namespace vorn
{
/** What a host hands the plug-in is checked before it reaches any state that outlives the
    block (the pre-delay line, the convolution's history, the smoothers, the lo-fi hold): a
    sample that is not a number or is infinite becomes silence, and one far outside any audio
    range is limited to it. Only that sample is lost; nothing non-finite can reach the output.
*/
struct InputGuard
{
    /** Far above any level a signal chain carries, far below where the chain's sums could
        overflow. */
    static constexpr float limit = 1024.0f;

    /** Replaces, in place, every sample that would poison the chain; returns how many. Written
        without branches, so that it vectorises: a clean block costs a compare and a blend a
        sample. */
    static int clean (float* samples, int numSamples) noexcept
    {
        int replaced = 0;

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
};
} // namespace vorn
