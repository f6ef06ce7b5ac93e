/*
 * Keeps each block's spectrum as separate real and imaginary runs in a per-channel ring, the cycle
 * number picking the slot, and adds its products with partitions to the caller's sums.
 */
#include "SpectralHistory.h"

namespace vorn
{
void SpectralHistory::prepare (int numChannels, int slots, int bins)
{
    numSlots = slots;
    numBins = bins;
    re.assign ((size_t) (numChannels * numSlots * numBins), 0.0f);
    im.assign (re.size(), 0.0f);
    cycles = 0;
}

void SpectralHistory::clear() noexcept
{
    std::fill (re.begin(), re.end(), 0.0f);
    std::fill (im.begin(), im.end(), 0.0f);
    cycles = 0;
}

// With 4 slots, cycle 5 lands in slot 0 and overwrites cycle 1; advancing the count is left to
// beginCycle().
void SpectralHistory::store (int channel, juce::int64 cycle, const float* spectrum) noexcept
{
    auto* __restrict toRe = getRe (channel, cycle);
    auto* __restrict toIm = getIm (channel, cycle);

    for (size_t b = 0; b < (size_t) numBins; ++b)
    {
        toRe[b] = spectrum[2 * b];
        toIm[b] = spectrum[2 * b + 1];
    }
}

void SpectralHistory::multiplyAdd (int channel, juce::int64 block, const float* partitionRe, const float* partitionIm, float* sumRe,
                                   float* sumIm, int from, int to) const noexcept
{
    // With 4 slots, block 0 would give slot -1, outside the channel's ring, and block -3 slot 0,
    // which may hold a later block.
    if (block < 1)
        return;

    const auto slot = slotOf (channel, block) + (size_t) from;
    const auto* __restrict xRe = re.data() + slot;
    const auto* __restrict xIm = im.data() + slot;
    const auto* __restrict hRe = partitionRe + from;
    const auto* __restrict hIm = partitionIm + from;
    // Declared unaliased, so the sums must not overlap the history or the partition.
    auto* __restrict sRe = sumRe + from;
    auto* __restrict sIm = sumIm + from;

    for (size_t b = 0, count = (size_t) (to - from); b < count; ++b)
    {
        sRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
        sIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
    }
}
} // namespace vorn
