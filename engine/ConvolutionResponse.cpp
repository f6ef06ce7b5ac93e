/*
 * Cuts a response into the partitions planned for its layout, pads each with zeros to twice its
 * size and keeps the forward spectra as separate real and imaginary arrays. The constructor does
 * this level by level through one pair of scratch buffers, and the arrays take their memory from
 * the allocator defined first.
 */
#include "ConvolutionResponse.h"
#include "FftwPlanner.h"

#include <fftw3.h>

#include <cstdlib>
#include <memory>
#include <new>

#if JUCE_LINUX
#include <sys/mman.h>
#endif

namespace vorn
{
template <typename T>
T* ConvolutionResponse::LargePageAllocator<T>::allocate (size_t n)
{
    constexpr size_t largePage = 2 << 20;
    const auto bytes = n * sizeof (T);

    // deallocate repeats this size test to pick the matching release, so the two thresholds must
    // change together.
    if (bytes < largePage)
        return static_cast<T*> (::operator new (bytes));

    // aligned_alloc wants a multiple of the alignment: 3,000,000 bytes become 4,194,304, two large
    // pages.
    const auto rounded = (bytes + largePage - 1) / largePage * largePage;

#if JUCE_WINDOWS
    auto* p = _aligned_malloc (rounded, largePage);
#else
    auto* p = std::aligned_alloc (largePage, rounded);
#endif

    if (p == nullptr)
        throw std::bad_alloc();

#if JUCE_LINUX
    // Only a hint, given before the pages are first touched; if it is refused, the block still
    // works with ordinary pages.
    madvise (p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*> (p);
}

template <typename T>
void ConvolutionResponse::LargePageAllocator<T>::deallocate (T* p, size_t n) noexcept
{
    if (n * sizeof (T) < (2 << 20))
        ::operator delete (p);
    else
#if JUCE_WINDOWS
        _aligned_free (p);
#else
        std::free (p);
#endif
}

template struct ConvolutionResponse::LargePageAllocator<float>;

ConvolutionResponse::ConvolutionResponse (const ConvolutionLayout& layoutToUse, const juce::AudioBuffer<float>& response)
    : layout (layoutToUse),
      length (juce::jlimit (1, layoutToUse.maxLength, response.getNumSamples())),
      numChannels (juce::jlimit (1, 2, response.getNumChannels()))
{
    // A decaying tail reaches subnormal floats, which slow transforms tenfold.
    const juce::ScopedNoDenormals noDenormals;

    // Both buffers fit the largest partition and serve every level; FFTW's own allocator gives the
    // alignment its plans may rely on.
    std::unique_ptr<float, void (*) (void*)> time (fftwf_alloc_real ((size_t) (2 * maxPartitionSize)), fftwf_free);
    std::unique_ptr<fftwf_complex, void (*) (void*)> freq (fftwf_alloc_complex ((size_t) maxPartitionSize + 1), fftwf_free);
    const auto hasSamples = response.getNumChannels() > 0;

    for (const auto& shape : planLevels (layout.headSize, layout.maxLength))
    {
        auto& level = levels.emplace_back();
        level.numBins = shape.size + 1;
        const auto bins = (size_t) level.numBins;
        // A level starting past the end of the response gets 0 partitions. With length 1000,
        // offset 512 and size 128, 488 samples remain: 4 partitions, the last holding 104.
        level.numPartitions = juce::jlimit (0, shape.numPartitions, ceilDiv (length - shape.offset, shape.size));
        level.re.assign ((size_t) (numChannels * level.numPartitions) * bins, 0.0f);
        level.im.assign (level.re.size(), 0.0f);

        const auto plan = (fftwf_plan) vorn::fftwPlansFor (2 * shape.size).forward;

        // The inverse transform's 1 / (2 size) is folded in here.
        const auto scale = 1.0f / (float) (2 * shape.size);

        for (int channel = 0; channel < numChannels && hasSamples; ++channel)
        {
            for (int p = 0; p < level.numPartitions; ++p)
            {
                const auto first = shape.offset + p * shape.size;
                const auto count = juce::jmin (shape.size, length - first);

                // Clears the padding half and whatever the previous partition left behind a
                // shorter last one.
                std::fill (time.get(), time.get() + 2 * shape.size, 0.0f);
                juce::FloatVectorOperations::copyWithMultiply (time.get(), response.getReadPointer (channel, first), scale, count);
                fftwf_execute_dft_r2c (plan, time.get(), freq.get());

                // The order of channel, partition and bin must match offsetOf, which getRe and
                // getIm read through.
                const auto index = (size_t) (channel * level.numPartitions + p) * bins;

                for (size_t b = 0; b < bins; ++b)
                {
                    level.re[index + b] = freq.get()[b][0];
                    level.im[index + b] = freq.get()[b][1];
                }
            }
        }
    }
}

size_t ConvolutionResponse::getMemorySize() const noexcept
{
    size_t bytes = 0;

    for (const auto& level : levels)
        bytes += (level.re.size() + level.im.size()) * sizeof (float);

    return bytes;
}
} // namespace vorn
