/*
 * Sums results into a ring ahead of time and hands them out, zeroing each slot as it is read so
 * that it can serve a later position. A use runs from beginUse to endUse; clearShare belongs
 * between uses, as it would wipe results still due.
 */
#include "OutputRing.h"
#include "LevelPlan.h"

namespace vorn
{
void OutputRing::prepare (int numChannels, int ringSize, int samplesPerTick, double sampleRate)
{
    size = ringSize;
    samples.assign ((size_t) (numChannels * size), 0.0f);
    cleanUpTo = samples.size();
    samplesCleared = 0;
    inUse = false;

    // At 48 kHz with 64 samples a tick, 960 / 64 = 15 ticks; a stereo ring of 2 x 131072 samples
    // then clears 17477 a tick.
    const auto ticksToClear = juce::jmax (1, (int) (0.02 * sampleRate) / samplesPerTick);
    sharePerTick = (size_t) ceilDiv (numChannels * size, ticksToClear);
}

void OutputRing::add (int channel, juce::int64 due, const float* result, int from, int length) noexcept
{
    auto* ring = getChannel (channel);
    const auto mask = getMask();

    for (auto i = from; i < length; ++i)
        ring[(due + i) & mask] += result[i];
}

void OutputRing::take (int channel, juce::int64 position, const float* head, float* destination, int length) noexcept
{
    if (! inUse)
    {
        // Leftovers of the last use may still be in the ring, so it is not read.
        std::copy (head, head + length, destination);
        return;
    }

    auto* ring = getChannel (channel);
    const auto mask = getMask();

    for (int i = 0; i < length; ++i)
    {
        auto& later = ring[(position + i) & mask];
        destination[i] = head[i] + later;
        later = 0.0f;
    }
}

void OutputRing::beginUse() noexcept
{
    jassert (isClean());
    inUse = true;
    // From here on no part counts as zero.
    cleanUpTo = 0;
}

int OutputRing::getTicksToClean() const noexcept
{
    return ceilDiv ((juce::int64) (samples.size() - cleanUpTo), (juce::int64) sharePerTick);
}

void OutputRing::clear() noexcept
{
    inUse = false;
    cleanUpTo = 0;
    finishClearing();
}

void OutputRing::clearUpTo (size_t end) noexcept
{
    if (end <= cleanUpTo)
        return;

    std::fill (samples.begin() + (std::ptrdiff_t) cleanUpTo, samples.begin() + (std::ptrdiff_t) end, 0.0f);
    samplesCleared += end - cleanUpTo;
    cleanUpTo = end;
}
} // namespace vorn
