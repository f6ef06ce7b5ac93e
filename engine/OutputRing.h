#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorn
{
/** A voice's results due later: [channel][size] samples, indexed by position modulo the size.
    While the voice's levels play into it they add their results ahead of time, and the head
    takes what is due as it plays, leaving zeros behind. When they stop (the voice falls silent
    or takes another response), what they left would never be taken: the ring is then cleared
    a share per tick, clean again within about 20 ms of audio, and only a clean ring is played
    into again. Clearing it at once would cost one block a whole ring: the span of results
    ahead does not depend on the rate, so a stereo ring is 1 MiB at every rate. */
class OutputRing
{
public:
    /** Allocates for the channels, clean and not in use. size: a power of two. */
    void prepare (int numChannels, int size, int samplesPerTick, double sampleRate);

    float* getChannel (int channel) noexcept { return samples.data() + (size_t) channel * (size_t) size; }
    int getMask() const noexcept { return size - 1; }

    /** Adds samples [from, length) of a result to a channel, the first of them due at due. */
    void add (int channel, juce::int64 due, const float* result, int from, int length) noexcept;

    /** destination[i] = head[i] plus what is due at position + i, which is taken out; the head
        alone while the ring is not in use. */
    void take (int channel, juce::int64 position, const float* head, float* destination, int length) noexcept;

    /** Whether a voice's levels play into it. */
    bool isInUse() const noexcept { return inUse; }

    /** Whether it is all zero, with nothing added since. */
    bool isClean() const noexcept { return cleanUpTo == samples.size(); }

    /** A voice's levels start to play into it; it must be clean. */
    void beginUse() noexcept;

    /** They stop: what they left is cleared from now on. */
    void endUse() noexcept { inUse = false; }

    /** Zeroes a tick's share of what is not known to be zero. */
    void clearShare() noexcept { clearUpTo (std::min (samples.size(), cleanUpTo + sharePerTick)); }

    /** The ticks of clearShare it takes to be clean. */
    int getTicksToClean() const noexcept;

    /** Zeroes what is not known to be zero, at once. */
    void finishClearing() noexcept { clearUpTo (samples.size()); }

    /** Zeroes it all, at once; it is then not in use. */
    void clear() noexcept;

    /** Samples zeroed since it was prepared: what its clearing has cost. */
    size_t getSamplesCleared() const noexcept { return samplesCleared; }

private:
    void clearUpTo (size_t end) noexcept;

    std::vector<float> samples;
    int size = 0;
    size_t cleanUpTo = 0, sharePerTick = 0; // zero up to cleanUpTo, with nothing added since
    size_t samplesCleared = 0;
    bool inUse = false;
};
} // namespace vorn
