#include "PartitionedConvolution.h"
#include "FftwPlanner.h"
#include "SplitTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#if JUCE_LINUX
#include <sys/mman.h>
#endif

namespace vorn
{
namespace
{
int ceilDiv (juce::int64 a, juce::int64 b) noexcept { return (int) ((a + b - 1) / b); }
} // namespace

// Each level's partitions are four times the size of the last level's, up to the largest: the
// fewer the levels, the fewer the transforms per sample, for as many multiply-adds. Level k
// starts its cycles k - 1 head blocks after its input block completes (so that the levels'
// transforms fall on different blocks) and spreads them over the size / headSize blocks of its
// cycle, so its first partition must start at least 2 size + (k - 2) headSize samples in; each
// level holds as many partitions as the next one's start needs, the last level the rest.
std::vector<PartitionedConvolution::LevelShape> PartitionedConvolution::planLevels (int headSize, int length)
{
    std::vector<LevelShape> shapes;

    for (int start = 0, size = headSize; start < length;)
    {
        const auto next = juce::jmin (size * 4, maxPartitionSize);
        const auto nextShift = (int) shapes.size(); // the next level's index, less one
        auto count = ceilDiv (length - start, size);

        if (size < maxPartitionSize)
            count = juce::jmin (count, juce::jmax (1, ceilDiv (2 * next + (nextShift - 1) * headSize - start, size)));

        shapes.push_back ({ size, start, count });
        start += count * size;
        size = next;
    }

    return shapes;
}

int ConvolutionLayout::headSizeFor (int maximumBlockSize) noexcept
{
    return juce::jlimit (64, 1024, juce::nextPowerOfTwo (juce::jmax (1, maximumBlockSize)));
}

//==============================================================================
template <typename T>
T* ConvolutionResponse::LargePageAllocator<T>::allocate (size_t n)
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

    const auto largest = PartitionedConvolution::maxPartitionSize;
    std::unique_ptr<float, void (*) (void*)> time (fftwf_alloc_real ((size_t) (2 * largest)), fftwf_free);
    std::unique_ptr<fftwf_complex, void (*) (void*)> freq (fftwf_alloc_complex ((size_t) largest + 1), fftwf_free);
    const auto hasSamples = response.getNumChannels() > 0;

    for (const auto& shape : PartitionedConvolution::planLevels (layout.headSize, layout.maxLength))
    {
        auto& level = levels.emplace_back();
        const auto bins = (size_t) shape.size + 1;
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

                std::fill (time.get(), time.get() + 2 * shape.size, 0.0f);
                juce::FloatVectorOperations::copyWithMultiply (time.get(), response.getReadPointer (channel, first), scale, count);
                fftwf_execute_dft_r2c (plan, time.get(), freq.get());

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

//==============================================================================
void PartitionedConvolution::FftwDeleter::operator() (float* p) const noexcept { fftwf_free (p); }

PartitionedConvolution::PartitionedConvolution (int phase)
    : cyclePhase (phase)
{}
PartitionedConvolution::~PartitionedConvolution() = default;

std::vector<int> PartitionedConvolution::getCycleStarts() const
{
    std::vector<int> starts;

    for (size_t k = 1; k < levels.size(); ++k)
        starts.push_back (levels[k].firstTick);

    return starts;
}

// 159 / 256 is near the golden ratio's fraction: any run of consecutive instances is spread
// evenly over a cycle, and so over any level's, whose phase is the top bits of this one.
int PartitionedConvolution::nextCyclePhase() noexcept
{
    static std::atomic<unsigned> instances { 0 };
    return (int) ((instances.fetch_add (1, std::memory_order_relaxed) * 159u) & 255u);
}

void PartitionedConvolution::prepare (const ConvolutionLayout& newLayout)
{
    // A preparation that runs out of memory leaves nothing half laid out for reset, release or
    // the destructor to walk through.
    prepared = false;
    const juce::ScopeGuard discardUnlessPrepared { [this]
                                                   {
                                                       if (! prepared)
                                                           discard();
                                                   } };

    layout = newLayout;
    layout.numChannels = juce::jlimit (1, 2, layout.numChannels);
    layout.maxLength = juce::jmax (1, layout.maxLength);
    numChannels = layout.numChannels;
    headSize = layout.headSize;
    levels.clear();
    size_t maxCatchUps = 0;
    const auto shapes = planLevels (headSize, layout.maxLength);

    // Every transform is planned before any buffer is allocated: a buffer that cannot be had
    // throws and the preparation is given up cleanly, but the planner aborts the process when
    // its own small allocations fail, which they would once the buffers had taken the memory.
    for (size_t k = 0; k < shapes.size(); ++k)
    {
        vorn::fftwPlansFor (2 * shapes[k].size);

        if (k > 0 && shapes[k].size >= splitFrom)
            splitTransformFor (shapes[k].size, shapes[k].size / juce::jmax (splitStep, headSize));
    }

    for (const auto& shape : shapes)
    {
        auto& level = levels.emplace_back();
        level.size = shape.size;
        level.numBins = shape.size + 1;
        level.offset = shape.offset;
        level.numPartitions = shape.numPartitions;
        level.ticksPerCycle = shape.size / headSize;
        level.shift = juce::jmax (0, (int) levels.size() - 2);
        level.firstTick =
            ((level.shift - cyclePhase * level.ticksPerCycle / 256) % level.ticksPerCycle + level.ticksPerCycle) % level.ticksPerCycle;

        // A result still to be played began at most (offset - shift) / size cycles before the
        // newest; catching it up reads every partition's block back from there.
        const auto pendingCycles = levels.size() == 1 ? 0 : ceilDiv (level.offset - level.shift * headSize, level.size) + 1;
        level.numSlots = level.numPartitions + pendingCycles;
        maxCatchUps += (size_t) pendingCycles;

        const auto plans = vorn::fftwPlansFor (2 * shape.size);
        level.forward = plans.forward;
        level.inverse = plans.inverse;

        // A transform of 2 size samples costs far more than a head block's share of the rest,
        // so a large one is cut into steps, more the larger it is.
        if (levels.size() > 1 && shape.size >= splitFrom)
        {
            level.split = &splitTransformFor (shape.size, shape.size / juce::jmax (splitStep, headSize));
            level.transformUnits = level.split->getNumSteps();
            level.forwardWork.reset (fftwf_alloc_real ((size_t) (numChannels * level.split->getWorkSize())));
        }

        level.binChunks = ceilDiv (level.numBins, maxChunkBins);
        level.bins = ceilDiv (level.numBins, level.binChunks);
        planSchedule (level);
        level.historyRe.assign ((size_t) (numChannels * level.numSlots * level.numBins), 0.0f);
        level.historyIm.assign (level.historyRe.size(), 0.0f);
    }

    // Room for a level's input block read its shift late, and still there for the cycle that
    // reads it, and for results due up to the last level's offset ahead.
    const auto largest = levels.back().size;
    historySize = juce::nextPowerOfTwo (3 * largest + (levels.back().shift + 1) * headSize);
    outputSize = juce::nextPowerOfTwo (levels.back().offset + 2 * largest);

    for (auto& voice : voices)
    {
        voice.response = nullptr;
        voice.sumRe.assign (levels.size(), {});
        voice.sumIm.assign (levels.size(), {});

        for (size_t k = 0; k < levels.size(); ++k)
        {
            voice.sumRe[k].assign ((size_t) (numChannels * levels[k].numBins), 0.0f);
            voice.sumIm[k].assign (voice.sumRe[k].size(), 0.0f);
        }

        voice.outputRing.assign ((size_t) (numChannels * outputSize), 0.0f);
        voice.catchUps.clear();
        voice.catchUps.reserve (maxCatchUps);
        voice.catchUpRe.assign ((size_t) (numChannels * (largest + 1)), 0.0f);
        voice.catchUpIm.assign (voice.catchUpRe.size(), 0.0f);
        voice.inverseWork.clear();
        auto catchUpWorkSize = 0;

        for (const auto& level : levels)
        {
            const auto workSize = level.split != nullptr ? level.split->getWorkSize() : 0;
            voice.inverseWork.emplace_back (workSize > 0 ? fftwf_alloc_real ((size_t) (numChannels * workSize)) : nullptr);
            catchUpWorkSize = juce::jmax (catchUpWorkSize, workSize);
        }

        voice.catchUpWork.reset (catchUpWorkSize > 0 ? fftwf_alloc_real ((size_t) (numChannels * catchUpWorkSize)) : nullptr);
    }

    // A silent voice's ring is clean again within about 20 ms of audio.
    const auto ticksToClear = juce::jmax (1, (int) (0.02 * layout.sampleRate) / headSize);
    ringClearPerTick = (size_t) ceilDiv (numChannels * outputSize, ticksToClear);

    inputHistory.assign ((size_t) (numChannels * historySize), 0.0f);
    headFrame.assign ((size_t) (numChannels * 2 * headSize), 0.0f);
    timeScratch.reset (fftwf_alloc_real ((size_t) (2 * largest)));
    freqScratch.reset (reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) largest + 1)));
    headSpectrum.reset (reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) headSize + 1)));
    prepared = true;
    reset();
}

void PartitionedConvolution::discard() noexcept
{
    levels.clear();

    for (auto& voice : voices)
        voice = Voice {};

    inputHistory = {};
    headFrame = {};
    historySize = outputSize = 0;
}

void PartitionedConvolution::reset() noexcept
{
    for (auto& level : levels)
    {
        std::fill (level.historyRe.begin(), level.historyRe.end(), 0.0f);
        std::fill (level.historyIm.begin(), level.historyIm.end(), 0.0f);
        level.cycles = 0;
    }

    for (auto& voice : voices)
    {
        clearVoice (voice);
        voice.ringCleanUpTo = 0;
        clearRing (voice, voice.outputRing.size());

        if (voice.response != nullptr)
            voice.ringCleanUpTo = 0; // a playing voice writes to it again
    }

    std::fill (inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill (headFrame.begin(), headFrame.end(), 0.0f);
    position = 0;
}

void PartitionedConvolution::clearVoice (Voice& voice) noexcept
{
    for (auto& sums : voice.sumRe)
        std::fill (sums.begin(), sums.end(), 0.0f);
    for (auto& sums : voice.sumIm)
        std::fill (sums.begin(), sums.end(), 0.0f);

    // An inverse transform under way then transforms silence: its result is caught up.
    for (size_t k = 0; k < levels.size(); ++k)
        if (voice.inverseWork[k] != nullptr)
            std::fill_n (voice.inverseWork[k].get(), numChannels * levels[k].split->getWorkSize(), 0.0f);

    voice.catchUps.clear();
    voice.nextCatchUp = 0;
    voice.workLeft = 0;
    voice.exactFrom = position;
}

void PartitionedConvolution::clearRing (Voice& voice, size_t upTo) noexcept
{
    if (upTo > voice.ringCleanUpTo)
        std::fill (voice.outputRing.begin() + (std::ptrdiff_t) voice.ringCleanUpTo, voice.outputRing.begin() + (std::ptrdiff_t) upTo, 0.0f);

    voice.ringCleanUpTo = std::max (voice.ringCleanUpTo, upTo);
}

void PartitionedConvolution::setResponse (int voiceIndex, const ConvolutionResponse* response, CatchUp catchUp) noexcept
{
    jassert (response == nullptr || response->getLayout() == layout);
    auto& voice = voices[(size_t) voiceIndex];
    const auto wasPlaying = voice.response != nullptr;
    voice.response = response;
    clearVoice (voice);

    // A voice falling silent clears its output ring a share per tick (it is megabytes at high
    // rates); one taking a response finishes what is left of that at once.
    if (response == nullptr)
    {
        if (wasPlaying)
            voice.ringCleanUpTo = 0;

        return;
    }

    clearRing (voice, voice.outputRing.size());
    voice.ringCleanUpTo = 0;

    if (! prepared)
        return;

    // The head block under way lost its older partitions' sum; it is cheap, so always at once.
    for (int channel = 0; channel < numChannels; ++channel)
        sumHead (voice, channel);

    planCatchUp (voice);

    // Spread out, the work ends on the first tick by which the rate has allowed for all of it.
    const auto span = catchUp == CatchUp::atOnce ? 0 : (voice.workLeft + catchUpWorkPerSample - 1) / catchUpWorkPerSample;

    if (span < headSize - position % headSize)
    {
        runCatchUp (voice, voice.workLeft);
        return;
    }

    voice.exactFrom = (position + span + headSize - 1) / headSize * headSize;

    // Results played in full before then need no catch-up.
    const auto played =
        std::remove_if (voice.catchUps.begin(), voice.catchUps.end(),
                        [&] (const CatchUpJob& job) { return job.due + levels[(size_t) job.level].size <= voice.exactFrom; });
    voice.catchUps.erase (played, voice.catchUps.end());
    voice.workLeft = 0;

    for (const auto& job : voice.catchUps)
        voice.workLeft += catchUpWork (levels[(size_t) job.level], job.products);
}

// Spreads a level's units over the ticks of its cycle by their cost, in multiply-adds of one
// bin: a whole transform of 2 size samples costs about 2 size log2 (2 size) / 3 of them here.
// A unit runs on the tick its middle falls in, so that a large one is not bunched with the
// next tick's share. The first unit, which starts the cycle, always runs on the first tick.
void PartitionedConvolution::planSchedule (Level& level) const
{
    std::vector<double> middles;
    double total = 0.0;

    const auto add = [&] (double cost)
    {
        middles.push_back (total + cost / 2);
        total += cost;
    };

    const auto transform = [&] (int step, bool inverse)
    { return level.split != nullptr ? level.split->getStepCost (step, inverse) : 2.0 * level.size * std::log2 (2.0 * level.size) / 3.0; };

    for (int step = 0; step < level.transformUnits; ++step)
        add (transform (step, false));

    for (int partition = 0; partition < level.numPartitions; ++partition)
        for (int chunk = 0; chunk < level.binChunks; ++chunk)
            add (juce::jmin (level.bins, level.numBins - chunk * level.bins));

    for (int step = 0; step < level.transformUnits; ++step)
        add (transform (step, true));

    level.schedule.assign ((size_t) level.ticksPerCycle + 1, (int) middles.size());

    for (int phase = 1, unit = 1; phase < level.ticksPerCycle; ++phase)
    {
        while (unit < (int) middles.size() && middles[(size_t) unit] * level.ticksPerCycle < phase * total)
            ++unit;

        level.schedule[(size_t) phase] = unit;
    }

    level.schedule[0] = 0;
}

juce::int64 PartitionedConvolution::catchUpWork (const Level& level, juce::int64 products) const noexcept
{
    juce::int64 inverse = 0;

    for (int step = 0; step < inverseUnits (level); ++step)
        inverse += inverseUnitCost (level, step);

    return numChannels * (products + inverse);
}

// A caught-up result's inverse transform: a large level's in its steps, so that no tick of a
// spread catch-up pays for a whole one.
int PartitionedConvolution::inverseUnits (const Level& level) noexcept { return level.split != nullptr ? level.split->getNumSteps() : 1; }

juce::int64 PartitionedConvolution::inverseUnitCost (const Level& level, int step) noexcept
{
    return level.split != nullptr ? (juce::int64) level.split->getStepCost (step, true) : (juce::int64) inverseCost * level.numBins;
}

// Every level's results that are still to be played, and that were summed (wholly or in part)
// before the response came, are listed to be computed again.
void PartitionedConvolution::planCatchUp (Voice& voice) noexcept
{
    const auto lastTick = position / headSize;

    for (size_t k = 1; k < levels.size(); ++k)
    {
        const auto& level = levels[k];
        const auto filled = voice.response->levels[k].numPartitions;

        if (level.cycles == 0 || filled == 0)
            continue;

        const auto phase = level.phaseAt (lastTick);
        const auto run = juce::jmax (0, level.schedule[(size_t) phase + 1] - level.transformUnits);
        const auto productsRun =
            (juce::int64) (run / level.binChunks) * level.numBins + juce::jmin (level.numBins, run % level.binChunks * level.bins);
        const auto newestBlockEnd = (lastTick - phase - level.shift) * headSize;

        for (juce::int64 back = 0; back < level.cycles; ++back)
        {
            const auto due = newestBlockEnd - back * level.size - level.size + level.offset;

            if (due + level.size <= position)
                break;

            // The cycle under way only missed the multiply-adds it had run; older ones, all.
            const auto all = (juce::int64) filled * level.numBins;
            const auto products = back == 0 ? juce::jlimit ((juce::int64) 0, all, productsRun) : all;

            if (products == 0)
                continue;

            CatchUpJob job;
            job.level = (int) k;
            job.products = products;
            job.cycle = level.cycles - back;
            job.due = due;
            voice.catchUps.push_back (job);
            voice.workLeft += catchUpWork (level, products);
        }
    }

    std::sort (voice.catchUps.begin(), voice.catchUps.end(), [] (const CatchUpJob& a, const CatchUpJob& b) { return a.due < b.due; });
}

// A job's units, for each channel: its partitions' multiply-adds in the level's chunks of bins
// (the first partition's chunks zeroing the sum, even where it has no products), then the
// inverse transform's units.
void PartitionedConvolution::runCatchUp (Voice& voice, juce::int64 budget) noexcept
{
    while (budget > 0 && voice.nextCatchUp < voice.catchUps.size())
    {
        auto& job = voice.catchUps[voice.nextCatchUp];
        const auto k = (size_t) job.level;
        const auto& level = levels[k];
        const auto multiplyAdds = ceilDiv (job.products, level.numBins) * level.binChunks;
        const auto unitsPerChannel = multiplyAdds + inverseUnits (level);
        const auto channel = job.unit / unitsPerChannel;
        const auto unit = job.unit % unitsPerChannel;
        auto* sumRe = voice.catchUpRe.data() + (size_t) (channel * level.numBins);
        auto* sumIm = voice.catchUpIm.data() + (size_t) (channel * level.numBins);
        juce::int64 cost = 0;

        if (unit < multiplyAdds)
        {
            const auto partition = unit / level.binChunks;
            const auto from = unit % level.binChunks * level.bins;
            const auto to = juce::jmin (level.numBins, from + level.bins);
            const auto filled = (int) juce::jmin ((juce::int64) to, job.products - (juce::int64) partition * level.numBins);

            if (partition == 0)
            {
                std::fill (sumRe + from, sumRe + to, 0.0f);
                std::fill (sumIm + from, sumIm + to, 0.0f);
            }

            if (filled > from)
                multiplyAdd (voice, k, channel, partition, job.cycle, sumRe, sumIm, from, filled);

            cost = juce::jmax (0, filled - from);
        }
        else
        {
            auto* ring = voice.outputRing.data() + channel * outputSize;
            const auto step = unit - multiplyAdds;

            if (level.split != nullptr)
            {
                const auto played = (int) juce::jlimit ((juce::int64) 0, (juce::int64) level.size, position - job.due);
                level.split->inverse (step, sumRe, sumIm, voice.catchUpWork.get() + channel * level.split->getWorkSize(), ring, job.due,
                                      outputSize - 1, played);
            }
            else
            {
                inverseTransform (k, sumRe, sumIm, ring, job.due);
            }

            cost = inverseUnitCost (level, step);
        }

        budget -= cost;
        voice.workLeft -= cost;

        if (++job.unit == numChannels * unitsPerChannel)
            ++voice.nextCatchUp;
    }
}

int PartitionedConvolution::Level::phaseAt (juce::int64 tick) const noexcept
{
    return (int) (((tick - firstTick) % ticksPerCycle + ticksPerCycle) % ticksPerCycle);
}

void PartitionedConvolution::process (const float* const* input, float* const* const* outputs, int numSamples) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (! prepared)
    {
        for (int v = 0; v < numVoices; ++v)
            for (int channel = 0; channel < layout.numChannels; ++channel)
                std::fill_n (outputs[v][channel], numSamples, 0.0f);

        return;
    }

    for (int done = 0; done < numSamples;)
    {
        const auto offset = (int) (position % headSize);
        const auto length = juce::jmin (headSize - offset, numSamples - done);
        processChunk (input, outputs, done, length);
        done += length;
    }
}

void PartitionedConvolution::processChunk (const float* const* in, float* const* const* out, int start, int length) noexcept
{
    auto& head = levels.front();
    const auto offset = (int) (position % headSize);
    const auto completesBlock = offset + length == headSize;
    const auto historyMask = historySize - 1;
    const auto outputMask = outputSize - 1;
    const auto bins = (size_t) head.numBins;
    auto* time = timeScratch.get();
    auto* freq = freqScratch.get();
    auto* spectrum = headSpectrum.get();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* frame = headFrame.data() + channel * 2 * headSize;
        auto* history = inputHistory.data() + channel * historySize;

        std::copy (in[channel] + start, in[channel] + start + length, frame + headSize + offset);

        for (int i = 0; i < length; ++i)
            history[(position + i) & historyMask] = frame[headSize + offset + i];

        // The frame's unfilled end is zero and does not reach the samples computed here.
        std::copy (frame, frame + 2 * headSize, time);
        fftwf_execute_dft_r2c ((fftwf_plan) head.forward, time, reinterpret_cast<fftwf_complex*> (spectrum));

        if (completesBlock)
        {
            const auto slot = (size_t) (channel * head.numSlots + head.slotOf (head.cycles + 1)) * bins;

            for (size_t b = 0; b < bins; ++b)
            {
                head.historyRe[slot + b] = spectrum[2 * b];
                head.historyIm[slot + b] = spectrum[2 * b + 1];
            }
        }

        for (size_t v = 0; v < voices.size(); ++v)
        {
            auto& voice = voices[v];
            auto* destination = out[v][channel] + start;
            auto* ring = voice.outputRing.data() + channel * outputSize;

            if (voice.response == nullptr)
            {
                std::fill_n (destination, length, 0.0f);
                continue;
            }

            const auto& headResponse = voice.response->levels.front();
            const auto responseChannel = juce::jmin (channel, voice.response->numChannels - 1);
            const auto* hRe = headResponse.re.data() + (size_t) (responseChannel * headResponse.numPartitions) * bins;
            const auto* hIm = headResponse.im.data() + (size_t) (responseChannel * headResponse.numPartitions) * bins;
            const auto* sumRe = voice.sumRe.front().data() + (size_t) channel * bins;
            const auto* sumIm = voice.sumIm.front().data() + (size_t) channel * bins;

            for (size_t b = 0; b < bins; ++b)
            {
                const auto xr = spectrum[2 * b], xi = spectrum[2 * b + 1];
                freq[2 * b] = xr * hRe[b] - xi * hIm[b] + sumRe[b];
                freq[2 * b + 1] = xr * hIm[b] + xi * hRe[b] + sumIm[b];
            }

            fftwf_execute_dft_c2r ((fftwf_plan) head.inverse, reinterpret_cast<fftwf_complex*> (freq), time);

            for (int i = 0; i < length; ++i)
            {
                auto& later = ring[(position + i) & outputMask];
                destination[i] = time[headSize + offset + i] + later;
                later = 0.0f;
            }
        }
    }

    position += length;

    if (completesBlock)
        runTick();
}

// What the head's older partitions add to the block under way, from complete blocks. That
// block has no spectrum yet, so partition p meets the block p - 1 back.
void PartitionedConvolution::sumHead (Voice& voice, int channel) noexcept
{
    const auto& head = levels.front();
    auto* sumRe = voice.sumRe.front().data() + channel * head.numBins;
    auto* sumIm = voice.sumIm.front().data() + channel * head.numBins;
    std::fill_n (sumRe, head.numBins, 0.0f);
    std::fill_n (sumIm, head.numBins, 0.0f);

    for (int p = 1; p < voice.response->levels.front().numPartitions; ++p)
        multiplyAdd (voice, 0, channel, p, head.cycles + 1, sumRe, sumIm, 0, head.numBins);
}

void PartitionedConvolution::runTick() noexcept
{
    auto& head = levels.front();
    ++head.cycles;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* frame = headFrame.data() + channel * 2 * headSize;
        std::copy (frame + headSize, frame + 2 * headSize, frame);
        std::fill (frame + headSize, frame + 2 * headSize, 0.0f);

        for (auto& voice : voices)
            if (voice.response != nullptr)
                sumHead (voice, channel);
    }

    const auto tick = position / headSize;

    for (size_t k = 1; k < levels.size(); ++k)
    {
        auto& level = levels[k];
        const auto phase = level.phaseAt (tick);

        for (auto unit = level.schedule[(size_t) phase]; unit < level.schedule[(size_t) phase + 1]; ++unit)
            runUnit (level, k, unit);
    }

    for (auto& voice : voices)
        if (voice.response == nullptr)
            clearRing (voice, std::min (voice.outputRing.size(), voice.ringCleanUpTo + ringClearPerTick));

    // A voice catching up does an even share of what is left on each tick up to its exactFrom,
    // which is itself a tick.
    for (auto& voice : voices)
    {
        if (voice.workLeft <= 0)
            continue;

        const auto ticksLeft = juce::jmax ((juce::int64) 1, (voice.exactFrom - position) / headSize + 1);
        runCatchUp (voice, (voice.workLeft + ticksLeft - 1) / ticksLeft);
    }
}

void PartitionedConvolution::runUnit (Level& level, size_t k, int unit) noexcept
{
    if (unit < level.transformUnits)
    {
        runForward (level, unit);
        return;
    }

    const auto product = unit - level.transformUnits;
    const auto partition = product / level.binChunks;

    if (partition >= level.numPartitions)
    {
        runInverse (level, k, product - level.numPartitions * level.binChunks);
        return;
    }

    const auto from = product % level.binChunks * level.bins;
    const auto to = juce::jmin (level.numBins, from + level.bins);

    for (auto& voice : voices)
    {
        if (voice.response == nullptr || partition >= voice.response->levels[k].numPartitions)
            continue;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* sumRe = voice.sumRe[k].data() + channel * level.numBins;
            auto* sumIm = voice.sumIm[k].data() + channel * level.numBins;

            // The cycle's sum starts with its first partition, a chunk at a time.
            if (partition == 0)
            {
                std::fill (sumRe + from, sumRe + to, 0.0f);
                std::fill (sumIm + from, sumIm + to, 0.0f);
            }

            multiplyAdd (voice, k, channel, partition, level.cycles, sumRe, sumIm, from, to);
        }
    }
}

void PartitionedConvolution::runForward (Level& level, int step) noexcept
{
    if (step == 0)
    {
        ++level.cycles;
        level.blockStart = position - level.shift * headSize - 2 * level.size; // ended shift head blocks ago
    }
    else if (level.cycles == 0)
    {
        return; // the stream (re)started in the middle of this cycle: the first one begins with the next
    }

    const auto bins = (size_t) level.numBins;
    auto* time = timeScratch.get();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* history = inputHistory.data() + channel * historySize;
        const auto slot = (size_t) (channel * level.numSlots + level.slotOf (level.cycles)) * bins;
        auto* __restrict re = level.historyRe.data() + slot;
        auto* __restrict im = level.historyIm.data() + slot;

        if (level.split != nullptr)
        {
            level.split->forward (step, history, level.blockStart, historySize - 1,
                                  level.forwardWork.get() + channel * level.split->getWorkSize(), re, im);
            continue;
        }

        for (int i = 0; i < 2 * level.size; ++i)
            time[i] = history[(level.blockStart + i) & (historySize - 1)];

        auto* freq = freqScratch.get();
        fftwf_execute_dft_r2c ((fftwf_plan) level.forward, time, reinterpret_cast<fftwf_complex*> (freq));

        for (size_t b = 0; b < bins; ++b)
        {
            re[b] = freq[2 * b];
            im[b] = freq[2 * b + 1];
        }
    }
}

void PartitionedConvolution::runInverse (Level& level, size_t k, int step) noexcept
{
    // This cycle began phase ticks ago, on a block that had ended shift ticks before; that
    // block's output is due offset - size after its end.
    const auto phase = level.phaseAt (position / headSize);
    const auto due = position - (phase + level.shift) * headSize - level.size + level.offset;

    for (auto& voice : voices)
    {
        if (voice.response == nullptr || voice.response->levels[k].numPartitions == 0)
            continue;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* sumRe = voice.sumRe[k].data() + channel * level.numBins;
            const auto* sumIm = voice.sumIm[k].data() + channel * level.numBins;
            auto* ring = voice.outputRing.data() + channel * outputSize;

            if (level.split == nullptr)
            {
                inverseTransform (k, sumRe, sumIm, ring, due);
                continue;
            }

            level.split->inverse (step, sumRe, sumIm, voice.inverseWork[k].get() + channel * level.split->getWorkSize(), ring, due,
                                  outputSize - 1);
        }
    }
}

// sum += X * H[partition] over bins [from, to), for one channel, X being the block partition
// cycles before the given cycle's own; blocks from before the first cycle are silence.
void PartitionedConvolution::multiplyAdd (Voice& voice, size_t k, int channel, int partition, juce::int64 cycle, float* sumRe, float* sumIm,
                                          int from, int to) noexcept
{
    const auto block = cycle - partition;

    if (block < 1)
        return;

    const auto& level = levels[k];
    const auto& response = voice.response->levels[k];
    const auto bins = (size_t) level.numBins;
    const auto responseChannel = juce::jmin (channel, voice.response->numChannels - 1);
    const auto slot = (size_t) (channel * level.numSlots + level.slotOf (block)) * bins + (size_t) from;
    const auto filter = (size_t) (responseChannel * response.numPartitions + partition) * bins + (size_t) from;

    const auto* __restrict xRe = level.historyRe.data() + slot;
    const auto* __restrict xIm = level.historyIm.data() + slot;
    const auto* __restrict hRe = response.re.data() + filter;
    const auto* __restrict hIm = response.im.data() + filter;
    auto* __restrict sRe = sumRe + from;
    auto* __restrict sIm = sumIm + from;

    for (size_t b = 0, count = (size_t) (to - from); b < count; ++b)
    {
        sRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
        sIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
    }
}

// Adds the last size samples of a level's inverse transform to a ring, from the due position
// on; what is already played is left out.
void PartitionedConvolution::inverseTransform (size_t k, const float* sumRe, const float* sumIm, float* ring, juce::int64 due) noexcept
{
    const auto& level = levels[k];
    auto* freq = freqScratch.get();

    for (int b = 0; b < level.numBins; ++b)
    {
        freq[2 * b] = sumRe[b];
        freq[2 * b + 1] = sumIm[b];
    }

    auto* time = timeScratch.get();
    fftwf_execute_dft_c2r ((fftwf_plan) level.inverse, reinterpret_cast<fftwf_complex*> (freq), time);

    const auto outputMask = outputSize - 1;

    for (auto i = (int) juce::jlimit ((juce::int64) 0, (juce::int64) level.size, position - due); i < level.size; ++i)
        ring[(due + i) & outputMask] += time[level.size + i];
}
} // namespace vorn
