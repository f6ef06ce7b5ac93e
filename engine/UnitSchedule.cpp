#include "UnitSchedule.h"
#include "SplitTransform.h"

#include <cmath>

namespace vorn
{
namespace
{
// Levels from splitFrom up cut each transform into three passes of steps of splitStep bins
// (of a head block's, if larger: within a host block, evenness gains nothing),
// and a multiply-add covers at most maxChunkBins bins: no unit of work costs much more than
// another, so a tick's share of each level can be nearly even. Below, a whole transform
// costs less than the cache misses of its steps.
constexpr int splitFrom = 1024, splitStep = 256, maxChunkBins = 1024;

// What an inverse transform costs in multiply-adds of one bin, per bin.
constexpr int inverseCost = 4;
} // namespace

int UnitSchedule::stepsPerPassFor (size_t level, int size, int headSize) noexcept
{
    return level > 0 && size >= splitFrom ? size / juce::jmax (splitStep, headSize) : 0;
}

// Spreads the units over the ticks of the cycle by their cost, in multiply-adds of one bin. A
// unit runs on the tick its middle falls in, so that a large one is not bunched with the next
// tick's share. The first unit, which starts the cycle, always runs on the first tick.
UnitSchedule::UnitSchedule (size_t level, const LevelShape& levelShape, int head, int cyclePhase, const SplitTransform* splitTransform)
    : shape (levelShape),
      headSize (head),
      ticksPerCycle (levelShape.size / head),
      firstTick (((levelShape.shift - cyclePhase * ticksPerCycle / 256) % ticksPerCycle + ticksPerCycle) % ticksPerCycle),
      pendingCycles (level == 0 ? 0 : ceilDiv (levelShape.offset - levelShape.shift * head, levelShape.size) + 1),
      split (splitTransform)
{
    if (split != nullptr)
        transformUnits = split->getNumSteps();

    binChunks = ceilDiv (getNumBins(), maxChunkBins);
    bins = ceilDiv (getNumBins(), binChunks);

    std::vector<double> middles;
    double total = 0.0;

    for (int unit = 0; unit < getNumUnits (shape.numPartitions); ++unit)
    {
        const auto cost = unitCost (unitAt (unit, shape.numPartitions));
        middles.push_back (total + cost / 2);
        total += cost;
    }

    firstUnits.assign ((size_t) ticksPerCycle + 1, (int) middles.size());

    for (int phase = 1, unit = 1; phase < ticksPerCycle; ++phase)
    {
        while (unit < (int) middles.size() && middles[(size_t) unit] * ticksPerCycle < phase * total)
            ++unit;

        firstUnits[(size_t) phase] = unit;
    }

    firstUnits[0] = 0;
}

int UnitSchedule::phaseAt (juce::int64 position) const noexcept
{
    const auto tick = position / headSize;
    return (int) (((tick - firstTick) % ticksPerCycle + ticksPerCycle) % ticksPerCycle);
}

std::pair<int, int> UnitSchedule::unitsAt (juce::int64 position) const noexcept
{
    const auto phase = (size_t) phaseAt (position);
    return { firstUnits[phase], firstUnits[phase + 1] };
}

ScheduleUnit UnitSchedule::unitAt (int unit, int partitions) const noexcept
{
    if (unit < transformUnits)
        return { ScheduleUnit::Kind::forward, unit };

    const auto chunk = unit - transformUnits;

    if (chunk >= partitions * binChunks)
        return { ScheduleUnit::Kind::inverse, chunk - partitions * binChunks };

    const auto from = chunk % binChunks * bins;
    return { ScheduleUnit::Kind::multiplyAdd, 0, chunk / binChunks, from, juce::jmin (getNumBins(), from + bins) };
}

juce::int64 UnitSchedule::productsRunBy (juce::int64 position) const noexcept
{
    const auto next = unitAt (unitsAt (position).second, shape.numPartitions);

    switch (next.kind)
    {
        case ScheduleUnit::Kind::forward:
            return 0;
        case ScheduleUnit::Kind::multiplyAdd:
            return (juce::int64) next.partition * getNumBins() + next.fromBin;
        case ScheduleUnit::Kind::inverse:
            break;
    }

    return (juce::int64) shape.numPartitions * getNumBins();
}

juce::int64 UnitSchedule::blockEndAt (juce::int64 position) const noexcept
{
    return (position / headSize - phaseAt (position) - shape.shift) * headSize;
}

juce::int64 UnitSchedule::dueAt (juce::int64 position, juce::int64 back) const noexcept
{
    return blockEndAt (position) - back * shape.size - shape.size + shape.offset;
}

int UnitSchedule::playedAt (juce::int64 due, juce::int64 position) const noexcept
{
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) shape.size, position - due);
}

// A whole transform of 2 size samples costs about 2 size log2 (2 size) / 3 multiply-adds of
// one bin here.
double UnitSchedule::unitCost (const ScheduleUnit& unit) const noexcept
{
    if (unit.kind == ScheduleUnit::Kind::multiplyAdd)
        return unit.toBin - unit.fromBin;

    return split != nullptr ? split->getStepCost (unit.step, unit.kind == ScheduleUnit::Kind::inverse)
                            : 2.0 * shape.size * std::log2 (2.0 * shape.size) / 3.0;
}

juce::int64 UnitSchedule::catchUpCost (juce::int64 products) const noexcept
{
    juce::int64 inverse = 0;

    for (int step = 0; step < transformUnits; ++step)
        inverse += inverseStepCost (step);

    return products + inverse;
}

// A caught-up result's inverse transform: a large level's in its steps, so that no tick of a
// spread catch-up pays for a whole one.
juce::int64 UnitSchedule::inverseStepCost (int step) const noexcept
{
    return split != nullptr ? (juce::int64) split->getStepCost (step, true) : (juce::int64) inverseCost * getNumBins();
}
} // namespace vorn
