#pragma once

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

    /** Replaces, in place, every sample that would poison the chain; returns how many. */
    static int clean (float* samples, int numSamples) noexcept;
};
} // namespace vorn
