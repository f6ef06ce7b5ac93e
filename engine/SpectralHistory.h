#pragma once

#include "ConvolutionResponse.h"

namespace vorn
{
/** The spectra of one level's input blocks, one per cycle, in a ring of slots: the
    frequency-domain delay line that the partitions of every voice meet. It belongs to the
    convolution, not to a response, so each block is transformed once for both voices; it
    keeps more blocks than the partitions need, so a voice catching up still finds the blocks
    its results used. */
class SpectralHistory
{
public:
    /** Allocates room for numSlots blocks of each channel, and clears. */
    void prepare (int numChannels, int numSlots, int numBins);

    /** Forgets every block. */
    void clear() noexcept;

    /** Cycles begun since the last clear: the newest block's cycle. */
    juce::int64 getCycles() const noexcept { return cycles; }
    void beginCycle() noexcept { ++cycles; }

    /** The spectrum of a cycle's block, for one channel. */
    float* getRe (int channel, juce::int64 cycle) noexcept { return re.data() + slotOf (channel, cycle); }
    float* getIm (int channel, juce::int64 cycle) noexcept { return im.data() + slotOf (channel, cycle); }

    /** Keeps a cycle's spectrum, given as FFTW's interleaved bins. */
    void store (int channel, juce::int64 cycle, const float* spectrum) noexcept;

    /** sum += X * H over bins [from, to), X being the spectrum of the block of a cycle and H a
        partition's; blocks from before the first cycle are silence. */
    void multiplyAdd (int channel, juce::int64 block, const float* partitionRe, const float* partitionIm, float* sumRe, float* sumIm,
                      int from, int to) const noexcept;

private:
    size_t slotOf (int channel, juce::int64 cycle) const noexcept
    {
        return (size_t) (channel * numSlots + (int) ((cycle - 1) % numSlots)) * (size_t) numBins;
    }

    int numSlots = 0, numBins = 0;
    ConvolutionResponse::Spectra re, im; // [channel][slot][bin]
    juce::int64 cycles = 0;
};
} // namespace vorn
