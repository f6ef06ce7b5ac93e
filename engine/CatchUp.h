#pragma once

#include "FftwPlanner.h"
#include "UnitSchedule.h"

#include <vector>

namespace vorn
{
/** What a voice given a response in mid-stream computes again so that it plays, from
    exactFrom on, exactly what it would have played had it been there all along: for every
    level's result still to be played, the products its partitions missed, from the stored
    spectra. That work is done at once, or spread over the following head blocks at a fixed
    rate per sample (workPerSample), so that no block pays for all of it: the longest space
    catches up in about 30 ms at 48 kHz, a small room in a block or two.

    It lists the work and hands it out a unit at a time, with the sums it is done into; the
    convolution runs each unit as it runs its own. */
class CatchUp
{
public:
    /** How a voice given a response in mid-stream catches up. */
    enum class Pace
    {
        atOnce, // before setResponse returns: exact from the current position
        spread // over the next head blocks, at workPerSample
    };

    /** Work per sample of audio, in multiply-adds of one bin (an inverse transform counts four
        per bin): at 64-sample blocks, about a tenth of each block's time here. */
    static constexpr int workPerSample = 1000;

    /** One result computed again: the first products (in bins, partition by partition) of the
        response with the spectra of one cycle of a level, added to the output it is due at. */
    struct Job
    {
        const UnitSchedule* schedule = nullptr;
        int level = 0, unit = 0; // unit: progress over [channel][partition chunk + inverse step]
        juce::int64 products = 0, cycle = 0, due = 0;
    };

    /** A unit of a job for one channel, and where it is summed. */
    struct Task
    {
        const Job* job = nullptr;
        int channel = 0;
        ScheduleUnit unit;
        float *sumRe = nullptr, *sumIm = nullptr, *work = nullptr; // work: [channel][work size], a split inverse under way
    };

    /** maxBins: the largest level's; workSize: the largest split transform's. */
    void prepare (int numChannels, size_t maxJobs, int maxBins, int workSize);

    /** Drops every job: the voice is exact from position on. */
    void clear (juce::int64 position) noexcept;

    /** Lists a level's results that are still to be played at position, and that were summed,
        wholly or in part, by the last tick; cycles: the level's, filled: the partitions the
        response fills there. */
    void addLevel (int level, const UnitSchedule&, juce::int64 cycles, int filled, juce::int64 position) noexcept;

    /** Once the levels are listed: spreads the work over the head blocks up to the first by
        which the rate has allowed for all of it, from which the voice is exact (not before the
        position delay gave). False when it is to be done at once: asked to, or little enough to
        end within the block under way. */
    bool spread (Pace, juce::int64 position, int headSize) noexcept;

    /** For a voice whose levels start later, on a head block, listed then: the position from
        which it will be exact, for the most work a catch-up there can take (mostWorkOf, over
        the levels). */
    void delay (juce::int64 start, juce::int64 mostWork, int headSize) noexcept;

    /** The most a level can have to catch up: all products of every cycle that can be pending. */
    juce::int64 mostWorkOf (const UnitSchedule&, int filled) const noexcept;

    juce::int64 getExactFrom() const noexcept { return exactFrom; }
    juce::int64 getWorkLeft() const noexcept { return workLeft; }

    /** A tick's even share of what is left over the ticks up to exactFrom, itself a tick. */
    juce::int64 budgetAt (juce::int64 position, int headSize) const noexcept;

    /** The next unit to run, if any is left. */
    bool next (Task&) noexcept;

    /** The unit next gave has run, at a cost. */
    void done (juce::int64 cost) noexcept;

private:
    juce::int64 costOf (const Job& job) const noexcept { return numChannels * job.schedule->catchUpCost (job.products); }
    int unitsPerChannel (const Job&) const noexcept;

    int numChannels = 1;
    std::vector<Job> jobs; // by due time; capacity set in prepare
    size_t nextJob = 0;
    juce::int64 exactFrom = 0, workLeft = 0;
    std::vector<float> sumRe, sumIm; // [channel][bin]: the job being summed
    FftwBuffer work; // [channel][the largest split transform's work size]
};
} // namespace vorn
