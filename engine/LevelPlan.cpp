#include "LevelPlan.h"

namespace vorn
{
int ConvolutionLayout::headSizeFor (int maximumBlockSize) noexcept
{
    return juce::jlimit (64, 1024, juce::nextPowerOfTwo (juce::jmax (1, maximumBlockSize)));
}

// Each level's partitions are four times the size of the last level's, up to the largest: the
// fewer the levels, the fewer the transforms per sample, for as many multiply-adds. Level k
// starts its cycles k - 1 head blocks after its input block completes (so that the levels'
// transforms fall on different blocks) and spreads them over the size / headSize blocks of its
// cycle, so its first partition must start at least 2 size + (k - 2) headSize samples in; each
// level holds as many partitions as the next one's start needs, the last level the rest.
std::vector<LevelShape> planLevels (int headSize, int length)
{
    const auto shiftOf = [] (int level) { return juce::jmax (0, level - 1); };
    std::vector<LevelShape> shapes;

    for (int start = 0, size = headSize; start < length;)
    {
        const auto level = (int) shapes.size();
        const auto next = juce::jmin (size * 4, maxPartitionSize);
        auto count = ceilDiv (length - start, size);

        if (size < maxPartitionSize)
            count = juce::jmin (count, juce::jmax (1, ceilDiv (2 * next + (shiftOf (level + 1) - 1) * headSize - start, size)));

        shapes.push_back ({ size, start, count, shiftOf (level) });
        start += count * size;
        size = next;
    }

    return shapes;
}
} // namespace vorn
