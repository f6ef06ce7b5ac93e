#pragma once

#include "LevelPlan.h"

#include <utility>
#include <vector>

namespace vorn
{
class SplitTransform;

/** A unit of a level's work: a step of its forward transform, a chunk of bins of one
    partition's multiply-adds, or a step of its inverse transform. */
struct ScheduleUnit
{
    enum class Kind
    {
        forward,
        multiplyAdd,
        inverse
    };

    Kind kind = Kind::forward;
    int step = 0; // of a transform
    int partition = 0, fromBin = 0, toBin = 0; // of a multiply-add
};

/** When a level after the head does its work, and what that work costs.

    Level k completes an input block every Nk samples but its result is only due Ok - Nk
    samples later, Ok being where its partitions start, so its work (a forward transform, the
    multiply-adds, an inverse transform) is spread over the Nk / N0 head ticks before the
    deadline, starting k - 1 ticks after the block completes (the level's shift). So that every
    tick costs about the same, the work is cut into units of similar cost (the transforms of
    large levels into steps, by SplitTransform; the multiply-adds into chunks of bins) and each
    tick runs its share of the level's cost. A cycle's units, in order: the forward transform's
    steps, each partition's chunks, the inverse transform's steps. The head runs on every call
    instead: of its schedule only the shape is used. */
class UnitSchedule
{
public:
    /** The steps per pass a level's transforms are cut into (0: whole transforms). */
    static int stepsPerPassFor (size_t level, int size, int headSize) noexcept;

    /** cyclePhase: how far into their cycles the levels start, in 256ths of a cycle. split: the
        level's transform, if cut into steps. */
    UnitSchedule (size_t level, const LevelShape& shape, int headSize, int cyclePhase, const SplitTransform* split);

    const LevelShape& getShape() const noexcept { return shape; }
    int getNumBins() const noexcept { return shape.size + 1; }

    /** The head tick, modulo ticksPerCycle, on which the level's cycles start. */
    int getFirstTick() const noexcept { return firstTick; }

    /** The most cycles whose results can be still to be played: a result began at most
        (offset - shift) / size cycles before the newest. */
    int getPendingCycles() const noexcept { return pendingCycles; }

    /** The units of the tick that runs when the head block ending at a position completes,
        [first, end). */
    std::pair<int, int> unitsAt (juce::int64 position) const noexcept;

    /** What a unit of a cycle of the given number of partitions is. */
    ScheduleUnit unitAt (int unit, int partitions) const noexcept;

    /** The units of a cycle of the given number of partitions. */
    int getNumUnits (int partitions) const noexcept { return 2 * transformUnits + partitions * binChunks; }
    int getNumTransformUnits() const noexcept { return transformUnits; }

    // Of the cycle under way at the last tick by a position:

    /** The multiply-adds it has run, in bins, partition by partition. */
    juce::int64 productsRunBy (juce::int64 position) const noexcept;

    /** Where its input block ends. */
    juce::int64 blockEndAt (juce::int64 position) const noexcept;

    /** Where its result, or that of the cycle back cycles before it, is due: the block's end,
        plus the level's offset less a partition. */
    juce::int64 dueAt (juce::int64 position, juce::int64 back = 0) const noexcept;

    /** How many samples of a result due at a position are already played at another. */
    int playedAt (juce::int64 due, juce::int64 position) const noexcept;

    /** What redoing a cycle's first products (in bins) and its inverse transform costs for one
        channel, in multiply-adds of one bin. */
    juce::int64 catchUpCost (juce::int64 products) const noexcept;

    /** What a step of the inverse transform costs a catch-up: its measured cost, or four
        multiply-adds a bin for a whole transform. */
    juce::int64 inverseStepCost (int step) const noexcept;

private:
    int phaseAt (juce::int64 position) const noexcept; // of the last tick by a position
    double unitCost (const ScheduleUnit&) const noexcept;

    LevelShape shape;
    int headSize, ticksPerCycle, firstTick, pendingCycles;
    const SplitTransform* split;
    int transformUnits = 1, binChunks = 1, bins = 0;
    std::vector<int> firstUnits; // [phase]: the first unit of each tick of the cycle, spread by cost
};
} // namespace vorn
