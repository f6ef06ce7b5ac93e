#pragma once

#include "LevelPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vorn
{
/** One response cut into the partitions of a layout and transformed, ready to be played by
    a PartitionedConvolution with that layout. Built off the audio thread (it allocates and
    runs many transforms), then only read. A mono response serves both channels. */
class ConvolutionResponse
{
public:
    ConvolutionResponse (const ConvolutionLayout& layout, const juce::AudioBuffer<float>& response);

    const ConvolutionLayout& getLayout() const noexcept { return layout; }
    int getLength() const noexcept { return length; }

    /** The bytes its spectra take. */
    size_t getMemorySize() const noexcept;

    /** The partitions of a level it fills; the layout may have more. */
    int getNumPartitions (size_t level) const noexcept { return levels[level].numPartitions; }

    /** A partition's spectrum for a channel of the convolution, scaled by 1 / (2 size). */
    const float* getRe (size_t level, int channel, int partition) const noexcept
    {
        return levels[level].re.data() + offsetOf (level, channel, partition);
    }
    const float* getIm (size_t level, int channel, int partition) const noexcept
    {
        return levels[level].im.data() + offsetOf (level, channel, partition);
    }

    /** What the loader built it from. */
    int spaceIndex = -1;
    float lengthFraction = 1.0f;

private:
    template <typename T>
    struct LargePageAllocator
    {
        using value_type = T;
        LargePageAllocator() = default;
        template <typename U>
        LargePageAllocator (const LargePageAllocator<U>&) noexcept
        {}
        T* allocate (size_t n);
        void deallocate (T* p, size_t n) noexcept;
        template <typename U>
        bool operator== (const LargePageAllocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U>
        bool operator!= (const LargePageAllocator<U>&) const noexcept
        {
            return false;
        }
    };

public:
    // Big spectra go to transparent huge pages where the system allows: touching millions of
    // fresh 4 KiB pages dominated the build time.
    using Spectra = std::vector<float, LargePageAllocator<float>>;

private:
    struct Level
    {
        int numPartitions = 0, numBins = 0;
        Spectra re, im; // [responseChannel][partition][bin]
    };

    size_t offsetOf (size_t level, int channel, int partition) const noexcept
    {
        const auto& spectra = levels[level];
        return (size_t) (juce::jmin (channel, numChannels - 1) * spectra.numPartitions + partition) * (size_t) spectra.numBins;
    }

    ConvolutionLayout layout;
    int length = 0, numChannels = 1;
    std::vector<Level> levels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionResponse)
};
} // namespace vorn
