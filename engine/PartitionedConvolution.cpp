#include "PartitionedConvolution.h"

#include <fftw3.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <numeric>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace
{
// FFTW's planner is not thread-safe, execution is. Plans are made once per size for the
// whole process and only ever executed with new arrays, so a build costs no planning. They
// go when the module is unloaded.
struct PlanPair
{
    fftwf_plan forward = nullptr, inverse = nullptr;
};

struct PlanCache
{
    ~PlanCache()
    {
        for (auto& [size, pair] : plans)
        {
            fftwf_destroy_plan (pair.forward);
            fftwf_destroy_plan (pair.inverse);
        }
    }

    std::mutex plannerLock;
    std::map<int, PlanPair> plans;
};

PlanPair plansFor (int fftSize)
{
    static PlanCache cache;

    const std::lock_guard<std::mutex> lock (cache.plannerLock);
    auto& plans = cache.plans[fftSize];

    if (plans.forward == nullptr)
    {
        // Arrays from fftwf_malloc carry the alignment every later array will have.
        auto* time = fftwf_alloc_real ((size_t) fftSize);
        auto* freq = fftwf_alloc_complex ((size_t) fftSize / 2 + 1);
        plans.forward = fftwf_plan_dft_r2c_1d (fftSize, time, freq, FFTW_ESTIMATE);
        plans.inverse = fftwf_plan_dft_c2r_1d (fftSize, freq, time, FFTW_ESTIMATE);
        fftwf_free (time);
        fftwf_free (freq);
    }

    return plans;
}

// Same arithmetic, in the same order, as juce::dsp::Convolution's Normalise::yes.
void normaliseLikeJuce (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    auto maxSum = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        maxSum = juce::jmax (maxSum, std::accumulate (samples, samples + numSamples, 0.0f,
                                                      [] (auto sum, auto sample) { return sum + sample * sample; }));
    }

    const auto factor = maxSum < 1e-8f ? 1.0f : 0.125f / std::sqrt (maxSum);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), factor, numSamples);
}

int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }
} // namespace

void PartitionedConvolution::FftwDeleter::operator() (float* p) const noexcept { fftwf_free (p); }

template <typename T>
T* PartitionedConvolution::LargePageAllocator<T>::allocate (size_t n)
{
    constexpr size_t largePage = 2 << 20;
    const auto bytes = n * sizeof (T);

    if (bytes < largePage)
        return static_cast<T*> (::operator new (bytes));

    const auto rounded = (bytes + largePage - 1) / largePage * largePage;

   #if JUCE_WINDOWS
    auto* p = _aligned_malloc (rounded, largePage);
   #else
    auto* p = std::aligned_alloc (largePage, rounded);
   #endif

    if (p == nullptr)
        throw std::bad_alloc();

   #if JUCE_LINUX
    madvise (p, bytes, MADV_HUGEPAGE);
   #endif
    return static_cast<T*> (p);
}

template <typename T>
void PartitionedConvolution::LargePageAllocator<T>::deallocate (T* p, size_t n) noexcept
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

template struct PartitionedConvolution::LargePageAllocator<float>;

PartitionedConvolution::PartitionedConvolution()
{
    // Like the framework's placeholder: a unit impulse until a response arrives.
    juce::AudioBuffer<float> unit (1, 1);
    unit.setSample (0, 0, 1.0f);
    loadImpulseResponse (std::move (unit), false);
}

PartitionedConvolution::~PartitionedConvolution() = default;

int PartitionedConvolution::headSizeFor (int maximumBlockSize) noexcept
{
    return juce::jlimit (64, 256, juce::nextPowerOfTwo (juce::jmax (1, maximumBlockSize)));
}

void PartitionedConvolution::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    const auto channels = (int) juce::jlimit (1u, 2u, processSpec.numChannels);
    const auto head = headSizeFor ((int) processSpec.maximumBlockSize);

    // The same layout again (a host's block grew a little): keep the state, allocate nothing.
    if (prepared && channels == numChannels && head == headSize)
        return;

    numChannels = channels;
    headSize = head;
    prepared = true;
    build();
}

void PartitionedConvolution::loadImpulseResponse (juce::AudioBuffer<float>&& newResponse, bool normalise)
{
    const auto channels = juce::jmin (newResponse.getNumChannels(), 2);

    if (channels == 0 || newResponse.getNumSamples() == 0)
    {
        newResponse.setSize (1, 1);
        newResponse.setSample (0, 0, 1.0f);
    }
    else if (newResponse.getNumChannels() > channels)
    {
        newResponse.setSize (channels, newResponse.getNumSamples(), true, false, true);
    }

    response = std::move (newResponse);
    irSize = response.getNumSamples();

    if (normalise)
        normaliseLikeJuce (response);

    if (prepared)
        build();
}

void PartitionedConvolution::build()
{
    // A response's decaying tail reaches subnormal floats, which slow transforms tenfold.
    const juce::ScopedNoDenormals noDenormals;
    levels.clear();

    const auto length = response.getNumSamples();
    const auto irChannels = response.getNumChannels();

    for (int start = 0, size = headSize; start < length; size = juce::jmin (size * 2, maxPartitionSize))
    {
        // Two partitions per level (three at the head) keep each level's first partition
        // 2 size - headSize samples in, the room its spread-out work needs.
        auto count = ceilDiv (length - start, size);

        if (size < maxPartitionSize)
            count = juce::jmin (count, levels.empty() ? 3 : 2);

        Level level;
        level.size = size;
        level.numBins = size + 1;
        level.offset = start;
        level.numPartitions = count;
        level.ticksPerCycle = size / headSize;
        level.units = count + 2;

        const auto plans = plansFor (2 * size);
        level.forward = plans.forward;
        level.inverse = plans.inverse;

        const auto partitionFloats = (size_t) level.numBins;
        level.responseRe.assign ((size_t) (irChannels * count) * partitionFloats, 0.0f);
        level.responseIm.assign (level.responseRe.size(), 0.0f);
        level.historyRe.assign ((size_t) (numChannels * count) * partitionFloats, 0.0f);
        level.historyIm.assign (level.historyRe.size(), 0.0f);
        level.sumRe.assign ((size_t) numChannels * partitionFloats, 0.0f);
        level.sumIm.assign (level.sumRe.size(), 0.0f);

        levels.push_back (std::move (level));
        start += count * size;
    }

    const auto largest = levels.back().size;
    historySize = 2 * largest;
    outputSize = 2 * largest;
    inputHistory.assign ((size_t) (numChannels * historySize), 0.0f);
    outputRing.assign ((size_t) (numChannels * outputSize), 0.0f);
    headFrame.assign ((size_t) (numChannels * 2 * headSize), 0.0f);
    timeScratch.reset (fftwf_alloc_real ((size_t) (2 * largest)));
    freqScratch.reset (reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) largest + 1)));

    // Partition spectra, with the inverse transform's 1 / (2 size) folded in.
    for (auto& level : levels)
    {
        const auto size = level.size;
        const auto scale = 1.0f / (float) (2 * size);

        for (int channel = 0; channel < irChannels; ++channel)
        {
            for (int p = 0; p < level.numPartitions; ++p)
            {
                const auto first = level.offset + p * size;
                const auto count = juce::jmin (size, length - first);

                std::fill (timeScratch.get(), timeScratch.get() + 2 * size, 0.0f);
                juce::FloatVectorOperations::copyWithMultiply (timeScratch.get(), response.getReadPointer (channel, first), scale, count);
                fftwf_execute_dft_r2c ((fftwf_plan) level.forward, timeScratch.get(), reinterpret_cast<fftwf_complex*> (freqScratch.get()));

                const auto index = (size_t) (channel * level.numPartitions + p) * (size_t) level.numBins;

                for (int b = 0; b < level.numBins; ++b)
                {
                    level.responseRe[index + (size_t) b] = freqScratch[(size_t) (2 * b)];
                    level.responseIm[index + (size_t) b] = freqScratch[(size_t) (2 * b + 1)];
                }
            }
        }
    }

    reset();
}

void PartitionedConvolution::reset() noexcept
{
    for (auto& level : levels)
    {
        std::fill (level.historyRe.begin(), level.historyRe.end(), 0.0f);
        std::fill (level.historyIm.begin(), level.historyIm.end(), 0.0f);
        std::fill (level.sumRe.begin(), level.sumRe.end(), 0.0f);
        std::fill (level.sumIm.begin(), level.sumIm.end(), 0.0f);
        level.newest = 0;
    }

    std::fill (inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    std::fill (headFrame.begin(), headFrame.end(), 0.0f);
    position = 0;
}

void PartitionedConvolution::process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const auto& input = context.getInputBlock();
    auto& output = context.getOutputBlock();
    const auto numSamples = (int) juce::jmin (input.getNumSamples(), output.getNumSamples());

    if (context.isBypassed || ! prepared)
    {
        if (context.isBypassed)
            output.copyFrom (input);
        else
            output.clear();

        return;
    }

    const auto channels = (int) juce::jmin ((size_t) numChannels, input.getNumChannels(), output.getNumChannels());
    const float* in[2] = {};
    float* out[2] = {};

    for (int channel = 0; channel < channels; ++channel)
    {
        in[channel] = input.getChannelPointer ((size_t) channel);
        out[channel] = output.getChannelPointer ((size_t) channel);
    }

    for (int done = 0; done < numSamples;)
    {
        const auto offset = (int) (position % headSize);
        const auto length = juce::jmin (headSize - offset, numSamples - done);
        processChunk (in, out, channels, done, length);
        done += length;
    }

    // As the framework does: channels beyond those convolved repeat the first.
    for (auto channel = (size_t) juce::jmax (channels, 1); channel < output.getNumChannels(); ++channel)
        output.getSingleChannelBlock (channel).copyFrom (output.getSingleChannelBlock (0));
}

void PartitionedConvolution::processChunk (const float* const* in, float* const* out, int channels, int start, int length) noexcept
{
    auto& head = levels.front();
    const auto offset = (int) (position % headSize);
    const auto completesBlock = offset + length == headSize;
    const auto historyMask = historySize - 1;
    const auto outputMask = outputSize - 1;
    auto* time = timeScratch.get();
    auto* freq = freqScratch.get();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* frame = headFrame.data() + channel * 2 * headSize;
        auto* history = inputHistory.data() + channel * historySize;

        // A channel the caller did not pass is fed silence, so its state stays coherent.
        if (channel < channels)
            std::copy (in[channel] + start, in[channel] + start + length, frame + headSize + offset);

        for (int i = 0; i < length; ++i)
            history[(position + i) & historyMask] = frame[headSize + offset + i];

        // The frame's unfilled end is zero and does not reach the samples computed here.
        std::copy (frame, frame + 2 * headSize, time);
        fftwf_execute_dft_r2c ((fftwf_plan) head.forward, time, reinterpret_cast<fftwf_complex*> (freq));

        const auto bins = (size_t) head.numBins;
        const auto* hRe = head.responseRe.data() + (size_t) (juce::jmin (channel, response.getNumChannels() - 1) * head.numPartitions) * bins;
        const auto* hIm = head.responseIm.data() + (hRe - head.responseRe.data());
        const auto* sumRe = head.sumRe.data() + (size_t) channel * bins;
        const auto* sumIm = head.sumIm.data() + (size_t) channel * bins;

        if (completesBlock)
        {
            const auto slot = (size_t) (channel * head.numPartitions + (head.newest + 1) % head.numPartitions) * bins;

            for (size_t b = 0; b < bins; ++b)
            {
                head.historyRe[slot + b] = freq[2 * b];
                head.historyIm[slot + b] = freq[2 * b + 1];
            }
        }

        for (size_t b = 0; b < bins; ++b)
        {
            const auto xr = freq[2 * b], xi = freq[2 * b + 1];
            freq[2 * b] = xr * hRe[b] - xi * hIm[b] + sumRe[b];
            freq[2 * b + 1] = xr * hIm[b] + xi * hRe[b] + sumIm[b];
        }

        fftwf_execute_dft_c2r ((fftwf_plan) head.inverse, reinterpret_cast<fftwf_complex*> (freq), time);

        auto* ring = outputRing.data() + channel * outputSize;

        for (int i = 0; i < length; ++i)
        {
            auto& later = ring[(position + i) & outputMask];

            if (channel < channels)
                out[channel][start + i] = time[headSize + offset + i] + later;

            later = 0.0f;
        }
    }

    position += length;

    if (completesBlock)
        runTick();
}

void PartitionedConvolution::runTick() noexcept
{
    auto& head = levels.front();
    head.newest = (head.newest + 1) % head.numPartitions;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* frame = headFrame.data() + channel * 2 * headSize;
        std::copy (frame + headSize, frame + 2 * headSize, frame);
        std::fill (frame + headSize, frame + 2 * headSize, 0.0f);

        // What the head's older partitions add to the next block, from complete blocks.
        std::fill_n (head.sumRe.data() + channel * head.numBins, head.numBins, 0.0f);
        std::fill_n (head.sumIm.data() + channel * head.numBins, head.numBins, 0.0f);

        // The block to come has no spectrum yet, so partition p meets the block p - 1 back.
        for (int p = 1; p < head.numPartitions; ++p)
            multiplyAdd (head, channel, p, p - 1);
    }

    const auto tick = position / headSize;

    for (size_t k = 1; k < levels.size(); ++k)
    {
        auto& level = levels[k];
        const auto phase = (int) (tick % level.ticksPerCycle);

        // Units (transform, one multiply-add per partition, inverse) spread as evenly as
        // the ticks allow; rounding up puts the transform on the tick the block completes.
        const auto first = ceilDiv (phase * level.units, level.ticksPerCycle);
        const auto last = ceilDiv ((phase + 1) * level.units, level.ticksPerCycle);

        for (int unit = first; unit < last; ++unit)
            runUnit (level, unit);
    }
}

void PartitionedConvolution::runUnit (Level& level, int unit) noexcept
{
    if (unit == 0)
    {
        level.newest = (level.newest + 1) % level.numPartitions;
        const auto historyMask = historySize - 1;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* history = inputHistory.data() + channel * historySize;
            const auto from = position - 2 * level.size;

            for (int i = 0; i < 2 * level.size; ++i)
                timeScratch[(size_t) i] = history[(from + i) & historyMask];

            forwardTransform (level, channel, timeScratch.get());
            std::fill_n (level.sumRe.data() + channel * level.numBins, level.numBins, 0.0f);
            std::fill_n (level.sumIm.data() + channel * level.numBins, level.numBins, 0.0f);
        }
    }
    else if (unit <= level.numPartitions)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            multiplyAdd (level, channel, unit - 1, unit - 1);
    }
    else
    {
        for (int channel = 0; channel < numChannels; ++channel)
            inverseTransform (level, channel);
    }
}

void PartitionedConvolution::forwardTransform (Level& level, int channel, const float* frame) noexcept
{
    auto* freq = freqScratch.get();
    fftwf_execute_dft_r2c ((fftwf_plan) level.forward, const_cast<float*> (frame), reinterpret_cast<fftwf_complex*> (freq));

    const auto slot = (size_t) (channel * level.numPartitions + level.newest) * (size_t) level.numBins;
    auto* __restrict re = level.historyRe.data() + slot;
    auto* __restrict im = level.historyIm.data() + slot;

    for (int b = 0; b < level.numBins; ++b)
    {
        re[b] = freq[2 * b];
        im[b] = freq[2 * b + 1];
    }
}

// sum += X[newest - lag] * H[partition], for one channel.
void PartitionedConvolution::multiplyAdd (Level& level, int channel, int partition, int lag) noexcept
{
    const auto bins = (size_t) level.numBins;
    const auto parts = level.numPartitions;
    const auto slot = (level.newest - lag + parts) % parts;
    const auto irChannel = juce::jmin (channel, response.getNumChannels() - 1);

    const auto* __restrict xRe = level.historyRe.data() + (size_t) (channel * parts + slot) * bins;
    const auto* __restrict xIm = level.historyIm.data() + (size_t) (channel * parts + slot) * bins;
    const auto* __restrict hRe = level.responseRe.data() + (size_t) (irChannel * parts + partition) * bins;
    const auto* __restrict hIm = level.responseIm.data() + (size_t) (irChannel * parts + partition) * bins;
    auto* __restrict sRe = level.sumRe.data() + (size_t) channel * bins;
    auto* __restrict sIm = level.sumIm.data() + (size_t) channel * bins;

    for (size_t b = 0; b < bins; ++b)
    {
        sRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
        sIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
    }
}

void PartitionedConvolution::inverseTransform (Level& level, int channel) noexcept
{
    auto* freq = freqScratch.get();
    const auto* sumRe = level.sumRe.data() + channel * level.numBins;
    const auto* sumIm = level.sumIm.data() + channel * level.numBins;

    for (int b = 0; b < level.numBins; ++b)
    {
        freq[2 * b] = sumRe[b];
        freq[2 * b + 1] = sumIm[b];
    }

    auto* time = timeScratch.get();
    fftwf_execute_dft_c2r ((fftwf_plan) level.inverse, reinterpret_cast<fftwf_complex*> (freq), time);

    // This cycle began phase ticks ago; its block's output is due offset - size after that.
    const auto phase = (position / headSize) % level.ticksPerCycle;
    const auto cycleStart = position - phase * headSize;
    const auto due = cycleStart - level.size + level.offset;
    const auto outputMask = outputSize - 1;
    auto* ring = outputRing.data() + channel * outputSize;

    for (int i = 0; i < level.size; ++i)
        ring[(due + i) & outputMask] += time[level.size + i];
}
