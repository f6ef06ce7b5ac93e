#include "CatchUp.h"

#include <fftw3.h>

#include <algorithm>

namespace vorn
{
namespace
{
// Spread out, work ends on the first tick by which the rate has allowed for all of it.
juce::int64 samplesFor (juce::int64 work) noexcept { return (work + CatchUp::workPerSample - 1) / CatchUp::workPerSample; }
juce::int64 tickFrom (juce::int64 position, int headSize) noexcept { return (position + headSize - 1) / headSize * headSize; }
} // namespace

void CatchUp::prepare (int channels, size_t maxJobs, int maxBins, int workSize)
{
    numChannels = channels;
    jobs.clear();
    jobs.reserve (maxJobs);
    sumRe.assign ((size_t) (numChannels * maxBins), 0.0f);
    sumIm.assign (sumRe.size(), 0.0f);
    work.reset (workSize > 0 ? fftwf_alloc_real ((size_t) (numChannels * workSize)) : nullptr);
}

void CatchUp::clear (juce::int64 position) noexcept
{
    jobs.clear();
    nextJob = 0;
    workLeft = 0;
    exactFrom = position;
}

void CatchUp::addLevel (int level, const UnitSchedule& schedule, juce::int64 cycles, int filled, juce::int64 position) noexcept
{
    if (cycles == 0 || filled == 0)
        return;

    const auto& shape = schedule.getShape();
    const auto productsRun = schedule.productsRunBy (position);

    for (juce::int64 back = 0; back < cycles; ++back)
    {
        const auto due = schedule.dueAt (position, back);

        if (schedule.playedAt (due, position) == shape.size)
            break;

        // The cycle under way only missed the multiply-adds it had run; older ones, all.
        const auto all = (juce::int64) filled * schedule.getNumBins();
        const auto products = back == 0 ? juce::jlimit ((juce::int64) 0, all, productsRun) : all;

        if (products == 0)
            continue;

        Job job;
        job.schedule = &schedule;
        job.level = level;
        job.products = products;
        job.cycle = cycles - back;
        job.due = due;
        jobs.push_back (job);
        workLeft += costOf (job);
    }
}

bool CatchUp::spread (Pace pace, juce::int64 position, int headSize) noexcept
{
    std::sort (jobs.begin(), jobs.end(), [] (const Job& a, const Job& b) { return a.due < b.due; });

    const auto span = pace == Pace::atOnce ? 0 : samplesFor (workLeft);

    if (span < headSize - position % headSize)
        return false;

    exactFrom = std::max (exactFrom, tickFrom (position + span, headSize));

    // Results played in full before then need no catch-up.
    const auto played =
        std::remove_if (jobs.begin(), jobs.end(),
                        [this] (const Job& job) { return job.schedule->playedAt (job.due, exactFrom) == job.schedule->getShape().size; });
    jobs.erase (played, jobs.end());
    workLeft = 0;

    for (const auto& job : jobs)
        workLeft += costOf (job);

    return true;
}

void CatchUp::delay (juce::int64 start, juce::int64 mostWork, int headSize) noexcept
{
    exactFrom = tickFrom (start + samplesFor (mostWork), headSize);
}

juce::int64 CatchUp::mostWorkOf (const UnitSchedule& schedule, int filled) const noexcept
{
    const auto all = (juce::int64) filled * schedule.getNumBins();
    return filled == 0 ? 0 : schedule.getPendingCycles() * numChannels * schedule.catchUpCost (all);
}

juce::int64 CatchUp::budgetAt (juce::int64 position, int headSize) const noexcept
{
    const auto ticksLeft = juce::jmax ((juce::int64) 1, (exactFrom - position) / headSize + 1);
    return (workLeft + ticksLeft - 1) / ticksLeft;
}

// A job's units, for each channel: its partitions' multiply-adds in the level's chunks of bins
// (the first partition's chunks zeroing the sum, even where it has no products), then the
// inverse transform's units: a cycle's units without the forward transform.
int CatchUp::unitsPerChannel (const Job& job) const noexcept
{
    return job.schedule->getNumUnits (ceilDiv (job.products, job.schedule->getNumBins())) - job.schedule->getNumTransformUnits();
}

bool CatchUp::next (Task& task) noexcept
{
    if (nextJob == jobs.size())
        return false;

    const auto& job = jobs[nextJob];
    const auto& schedule = *job.schedule;
    const auto units = unitsPerChannel (job);
    const auto bins = schedule.getNumBins();
    task.job = &job;
    task.channel = job.unit / units;
    task.unit = schedule.unitAt (schedule.getNumTransformUnits() + job.unit % units, ceilDiv (job.products, bins));
    task.sumRe = sumRe.data() + (size_t) (task.channel * bins);
    task.sumIm = sumIm.data() + (size_t) (task.channel * bins);
    task.work = work.get();
    return true;
}

void CatchUp::done (juce::int64 cost) noexcept
{
    auto& job = jobs[nextJob];
    workLeft -= cost;

    if (++job.unit == numChannels * unitsPerChannel (job))
        ++nextJob;
}
} // namespace vorn
