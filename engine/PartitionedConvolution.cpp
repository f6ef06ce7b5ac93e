#include "PartitionedConvolution.h"
#include "SplitTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>

namespace vorn
{
PartitionedConvolution::Level::Level (size_t index, const LevelShape& shape, int headSize, int cyclePhase,
                                      const SplitTransform* splitTransform)
    : schedule (index, shape, headSize, cyclePhase, splitTransform),
      split (splitTransform)
{
    const auto plans = vorn::fftwPlansFor (2 * shape.size);
    forward = plans.forward;
    inverse = plans.inverse;
}

PartitionedConvolution::PartitionedConvolution (int phase)
    : cyclePhase (phase)
{}
PartitionedConvolution::~PartitionedConvolution() = default;

size_t PartitionedConvolution::getRingSamplesCleared() const noexcept
{
    size_t samples = 0;

    for (const auto& voice : voices)
        samples += voice.ring.getSamplesCleared();

    return samples;
}

std::vector<int> PartitionedConvolution::getCycleStarts() const
{
    std::vector<int> starts;

    for (size_t k = 1; k < levels.size(); ++k)
        starts.push_back (levels[k].schedule.getFirstTick());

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
    const auto shapes = planLevels (headSize, layout.maxLength);

    // Every transform is planned before any buffer is allocated: a buffer that cannot be had
    // throws and the preparation is given up cleanly, but the planner aborts the process when
    // its own small allocations fail, which they would once the buffers had taken the memory.
    std::vector<const SplitTransform*> splits;

    for (size_t k = 0; k < shapes.size(); ++k)
    {
        vorn::fftwPlansFor (2 * shapes[k].size);
        const auto steps = UnitSchedule::stepsPerPassFor (k, shapes[k].size, headSize);
        splits.push_back (steps > 0 ? &splitTransformFor (shapes[k].size, steps) : nullptr);
    }

    size_t maxCatchUps = 0;
    auto workSize = 0;

    for (size_t k = 0; k < shapes.size(); ++k)
    {
        auto& level = levels.emplace_back (k, shapes[k], headSize, cyclePhase, splits[k]);

        if (level.split != nullptr)
        {
            level.forwardWork.reset (fftwf_alloc_real ((size_t) (numChannels * level.split->getWorkSize())));
            workSize = juce::jmax (workSize, level.split->getWorkSize());
        }

        level.history.prepare (numChannels, shapes[k].numPartitions + level.schedule.getPendingCycles(), level.schedule.getNumBins());
        maxCatchUps += (size_t) level.schedule.getPendingCycles();
    }

    // Room for a level's input block read its shift late, and still there for the cycle that
    // reads it, and for results due up to the last level's offset ahead.
    const auto& last = shapes.back();
    const auto largest = last.size;
    historySize = juce::nextPowerOfTwo (3 * largest + (last.shift + 1) * headSize);
    const auto outputSize = juce::nextPowerOfTwo (last.offset + 2 * largest);

    for (auto& voice : voices)
    {
        voice.response = nullptr;
        voice.sumRe.assign (levels.size(), {});
        voice.sumIm.assign (levels.size(), {});
        voice.inverseWork.clear();

        for (size_t k = 0; k < levels.size(); ++k)
        {
            voice.sumRe[k].assign ((size_t) (numChannels * levels[k].schedule.getNumBins()), 0.0f);
            voice.sumIm[k].assign (voice.sumRe[k].size(), 0.0f);
            const auto* split = levels[k].split;
            voice.inverseWork.emplace_back (split != nullptr ? fftwf_alloc_real ((size_t) (numChannels * split->getWorkSize())) : nullptr);
        }

        voice.ring.prepare (numChannels, outputSize, headSize, layout.sampleRate);
        voice.catchUp.prepare (numChannels, maxCatchUps, largest + 1, workSize);
    }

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
    historySize = 0;
}

void PartitionedConvolution::reset() noexcept
{
    for (auto& level : levels)
        level.history.clear();

    for (auto& voice : voices)
    {
        clearVoice (voice);
        voice.ring.clear();

        if (voice.response != nullptr)
            voice.ring.beginUse();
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

    voice.catchUp.clear (position);
}

void PartitionedConvolution::setResponse (int voiceIndex, const ConvolutionResponse* response, CatchUp::Pace pace) noexcept
{
    jassert (response == nullptr || response->getLayout() == layout);
    auto& voice = voices[(size_t) voiceIndex];
    voice.response = response;
    clearVoice (voice);

    // What the voice's levels leave in its output ring is cleared a share per tick, however soon
    // it takes a response again: the newcomer's head plays at once, its levels once the ring is
    // clean. Only a catch-up that is done at once (offline, with no deadline) clears it at once.
    voice.ring.endUse();

    if (response == nullptr || ! prepared)
        return;

    // The head block under way lost its older partitions' sum; it is cheap, so always at once.
    for (int channel = 0; channel < numChannels; ++channel)
        sumHead (voice, channel);

    if (pace == CatchUp::Pace::atOnce)
        voice.ring.finishClearing();

    if (voice.ring.isClean())
    {
        startLevels (voice, pace);
        return;
    }

    juce::int64 mostWork = 0;

    for (size_t k = 1; k < levels.size(); ++k)
        mostWork += voice.catchUp.mostWorkOf (levels[k].schedule, response->getNumPartitions (k));

    voice.catchUp.delay ((position / headSize + voice.ring.getTicksToClean()) * headSize, mostWork, headSize);
}

// The voice's levels start to play into its clean ring, and catch up on what they missed.
void PartitionedConvolution::startLevels (Voice& voice, CatchUp::Pace pace) noexcept
{
    voice.ring.beginUse();

    for (size_t k = 1; k < levels.size(); ++k)
        voice.catchUp.addLevel ((int) k, levels[k].schedule, levels[k].history.getCycles(), voice.response->getNumPartitions (k), position);

    if (! voice.catchUp.spread (pace, position, headSize))
        runCatchUp (voice, voice.catchUp.getWorkLeft());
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
    const auto bins = (size_t) head.schedule.getNumBins();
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
            head.history.store (channel, head.history.getCycles() + 1, spectrum);

        for (size_t v = 0; v < voices.size(); ++v)
        {
            auto& voice = voices[v];
            auto* destination = out[v][channel] + start;

            if (voice.response == nullptr)
            {
                std::fill_n (destination, length, 0.0f);
                continue;
            }

            const auto* hRe = voice.response->getRe (0, channel, 0);
            const auto* hIm = voice.response->getIm (0, channel, 0);
            const auto* sumRe = voice.sumRe.front().data() + (size_t) channel * bins;
            const auto* sumIm = voice.sumIm.front().data() + (size_t) channel * bins;

            for (size_t b = 0; b < bins; ++b)
            {
                const auto xr = spectrum[2 * b], xi = spectrum[2 * b + 1];
                freq[2 * b] = xr * hRe[b] - xi * hIm[b] + sumRe[b];
                freq[2 * b + 1] = xr * hIm[b] + xi * hRe[b] + sumIm[b];
            }

            fftwf_execute_dft_c2r ((fftwf_plan) head.inverse, reinterpret_cast<fftwf_complex*> (freq), time);
            voice.ring.take (channel, position, time + headSize + offset, destination, length);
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
    const auto bins = head.schedule.getNumBins();
    auto* sumRe = voice.sumRe.front().data() + channel * bins;
    auto* sumIm = voice.sumIm.front().data() + channel * bins;
    std::fill_n (sumRe, bins, 0.0f);
    std::fill_n (sumIm, bins, 0.0f);

    for (int p = 1; p < voice.response->getNumPartitions (0); ++p)
        addProducts (voice, 0, channel, p, head.history.getCycles() + 1, sumRe, sumIm, 0, bins, bins);
}

void PartitionedConvolution::runTick() noexcept
{
    levels.front().history.beginCycle();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* frame = headFrame.data() + channel * 2 * headSize;
        std::copy (frame + headSize, frame + 2 * headSize, frame);
        std::fill (frame + headSize, frame + 2 * headSize, 0.0f);

        for (auto& voice : voices)
            if (voice.response != nullptr)
                sumHead (voice, channel);
    }

    for (size_t k = 1; k < levels.size(); ++k)
    {
        const auto [first, end] = levels[k].schedule.unitsAt (position);

        for (auto unit = first; unit < end; ++unit)
            runUnit (k, unit);
    }

    for (auto& voice : voices)
    {
        if (voice.ring.isInUse())
            continue;

        voice.ring.clearShare();

        if (voice.response != nullptr && voice.ring.isClean())
            startLevels (voice, CatchUp::Pace::spread);
    }

    for (auto& voice : voices)
        if (voice.catchUp.getWorkLeft() > 0)
            runCatchUp (voice, voice.catchUp.budgetAt (position, headSize));
}

void PartitionedConvolution::runUnit (size_t k, int index) noexcept
{
    auto& level = levels[k];
    const auto unit = level.schedule.unitAt (index, level.schedule.getShape().numPartitions);

    if (unit.kind == ScheduleUnit::Kind::forward)
    {
        runForward (level, unit.step);
        return;
    }

    const auto bins = level.schedule.getNumBins();
    const auto due = level.schedule.dueAt (position);

    for (auto& voice : voices)
    {
        if (! voice.ring.isInUse()) // silent, or its levels wait for a clean ring
            continue;

        const auto filled = voice.response->getNumPartitions (k);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* sumRe = voice.sumRe[k].data() + channel * bins;
            auto* sumIm = voice.sumIm[k].data() + channel * bins;

            if (unit.kind == ScheduleUnit::Kind::inverse && filled > 0)
                addInverse (k, unit.step, sumRe, sumIm, voice.inverseWork[k].get(), voice.ring, channel, due);
            else if (unit.kind == ScheduleUnit::Kind::multiplyAdd && unit.partition < filled)
                addProducts (voice, k, channel, unit.partition, level.history.getCycles(), sumRe, sumIm, unit.fromBin, unit.toBin,
                             unit.toBin);
        }
    }
}

void PartitionedConvolution::runForward (Level& level, int step) noexcept
{
    auto& history = level.history;

    if (step == 0)
        history.beginCycle();
    else if (history.getCycles() == 0)
        return; // the stream (re)started in the middle of this cycle: the first one begins with the next

    const auto size = level.schedule.getShape().size;
    const auto blockStart = level.schedule.blockEndAt (position) - 2 * size;
    auto* time = timeScratch.get();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* input = inputHistory.data() + channel * historySize;
        auto* re = history.getRe (channel, history.getCycles());
        auto* im = history.getIm (channel, history.getCycles());

        if (level.split != nullptr)
        {
            level.split->forward (step, input, blockStart, historySize - 1, level.forwardWork.get() + channel * level.split->getWorkSize(),
                                  re, im);
            continue;
        }

        for (int i = 0; i < 2 * size; ++i)
            time[i] = input[(blockStart + i) & (historySize - 1)];

        auto* freq = freqScratch.get();
        fftwf_execute_dft_r2c ((fftwf_plan) level.forward, time, reinterpret_cast<fftwf_complex*> (freq));
        history.store (channel, history.getCycles(), freq);
    }
}

// Runs the catch-up's units, as the schedule's own: each chunk only as far as the job's
// products reach, which costs what it multiplies.
void PartitionedConvolution::runCatchUp (Voice& voice, juce::int64 budget) noexcept
{
    CatchUp::Task task;

    while (budget > 0 && voice.catchUp.next (task))
    {
        const auto& job = *task.job;
        const auto& unit = task.unit;
        juce::int64 cost = 0;

        if (unit.kind == ScheduleUnit::Kind::multiplyAdd)
        {
            const auto end =
                (int) juce::jmin ((juce::int64) unit.toBin, job.products - (juce::int64) unit.partition * job.schedule->getNumBins());
            addProducts (voice, (size_t) job.level, task.channel, unit.partition, job.cycle, task.sumRe, task.sumIm, unit.fromBin,
                         unit.toBin, end);
            cost = juce::jmax (0, end - unit.fromBin);
        }
        else
        {
            addInverse ((size_t) job.level, unit.step, task.sumRe, task.sumIm, task.work, voice.ring, task.channel, job.due);
            cost = job.schedule->inverseStepCost (unit.step);
        }

        budget -= cost;
        voice.catchUp.done (cost);
    }
}

// Bins [from, to) of a partition's chunk, X * H[partition] added over [from, end), X being the
// block partition cycles before the given cycle's own. The cycle's sum starts with its first
// partition, a chunk at a time.
void PartitionedConvolution::addProducts (const Voice& voice, size_t k, int channel, int partition, juce::int64 cycle, float* sumRe,
                                          float* sumIm, int from, int to, int end) noexcept
{
    if (partition == 0)
    {
        std::fill (sumRe + from, sumRe + to, 0.0f);
        std::fill (sumIm + from, sumIm + to, 0.0f);
    }

    if (end > from)
        levels[k].history.multiplyAdd (channel, cycle - partition, voice.response->getRe (k, channel, partition),
                                       voice.response->getIm (k, channel, partition), sumRe, sumIm, from, end);
}

// A step of a level's inverse transform (the whole transform, for a level not split), adding
// the last size samples of its result to a ring from the due position on; what is already
// played is left out. work: the channels' split transforms under way.
void PartitionedConvolution::addInverse (size_t k, int step, const float* sumRe, const float* sumIm, float* work, OutputRing& ring,
                                         int channel, juce::int64 due) noexcept
{
    const auto& level = levels[k];
    const auto size = level.schedule.getShape().size;
    const auto played = level.schedule.playedAt (due, position);

    if (level.split != nullptr)
    {
        level.split->inverse (step, sumRe, sumIm, work + channel * level.split->getWorkSize(), ring.getChannel (channel), due,
                              ring.getMask(), played);
        return;
    }

    auto* freq = freqScratch.get();

    for (int b = 0; b < level.schedule.getNumBins(); ++b)
    {
        freq[2 * b] = sumRe[b];
        freq[2 * b + 1] = sumIm[b];
    }

    auto* time = timeScratch.get();
    fftwf_execute_dft_c2r ((fftwf_plan) level.inverse, reinterpret_cast<fftwf_complex*> (freq), time);
    ring.add (channel, due, time + size, played, size);
}
} // namespace vorn
