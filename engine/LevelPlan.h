#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorn
{
/** What a convolution is laid out for: every response built for one layout shares the input
    history of a PartitionedConvolution prepared with it. */
struct ConvolutionLayout
{
    int numChannels = 2; // 1 or 2
    int headSize = 64; // the first partitions' size, from the host's block size
    int maxLength = 1; // the longest response it must hold, in samples
    double sampleRate = 44100.0;

    bool operator== (const ConvolutionLayout&) const = default;

    /** Head partition size used for a given maximum block size: the block size, from 64 to
        1024. A host that sends shorter blocks than its maximum pays for the head's transforms
        of a whole head block on each, but never waits for a sample. */
    static int headSizeFor (int maximumBlockSize) noexcept;
};

/** The longest partitions of any level. */
constexpr int maxPartitionSize = 16384;

/** One level of partitions of a layout. */
struct LevelShape
{
    int size, offset, numPartitions;
    int shift; // head blocks by which the level's cycles start after its input block completes
};

/** The levels a layout cuts a response of a length into. Level 0, the head, has partitions of
    N0 samples; each further level's partitions are four times as long, up to maxPartitionSize,
    and the last level holds the rest. For 64-sample heads:

        level 0: [0, 448)          7 x 64
        level 1: [448, 2240)       7 x 256
        level 2: [2240, 8384)      6 x 1024
        level 3: [8384, 32960)     6 x 4096
        level 4: [32960, ...)      n x 16384

    The longer the last level's partitions, the fewer multiply-adds a sample costs for a long
    response: at 16384, half as many as at 8192, for transforms that cost a little more. */
std::vector<LevelShape> planLevels (int headSize, int length);

inline int ceilDiv (juce::int64 a, juce::int64 b) noexcept { return (int) ((a + b - 1) / b); }
} // namespace vorn
