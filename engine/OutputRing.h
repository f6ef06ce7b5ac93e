#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorn
{
/** A voice's results due later: [channel][size] samples, indexed by position modulo the size.
    The levels add their results ahead of time; the head takes what is due as it plays, and
    leaves zeros behind. A voice that falls silent leaves results in it that will never be
    taken, so its ring is cleared a share per tick, and is clean again within about 20 ms of
    audio. */
class OutputRing
{
public:
    /** Allocates for the channels, clean. size: a power of two. */
    void prepare (int numChannels, int size, int samplesPerTick, double sampleRate);

    float* getChannel (int channel) noexcept { return samples.data() + (size_t) channel * (size_t) size; }
    int getMask() const noexcept { return size - 1; }

    /** Adds samples [from, length) of a result to a channel, the first of them due at due. */
    void add (int channel, juce::int64 due, const float* result, int from, int length) noexcept;

    /** destination[i] = head[i] plus what is due at position + i, which is taken out. */
    void take (int channel, juce::int64 position, const float* head, float* destination, int length) noexcept;

    /** Zeroes it all. */
    void clear() noexcept;

    /** A voice plays into it: none of it is known to be zero. */
    void markInUse() noexcept { cleanUpTo = 0; }

    /** Zeroes a tick's share of what is not known to be zero. */
    void clearShare() noexcept { clearUpTo (std::min (samples.size(), cleanUpTo + sharePerTick)); }

    /** Zeroes what is not known to be zero. */
    void finishClearing() noexcept { clearUpTo (samples.size()); }

private:
    void clearUpTo (size_t end) noexcept;

    std::vector<float> samples;
    int size = 0;
    size_t cleanUpTo = 0, sharePerTick = 0; // zero up to cleanUpTo, with nothing added since
};
} // namespace vorn
