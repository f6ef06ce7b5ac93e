#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn
{
class SplitTransform;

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

/** One response cut into the partitions of a layout and transformed, ready to be played by
    a PartitionedConvolution with that layout. Built off the audio thread (it allocates and
    runs many transforms), then only read. A mono response serves both channels. */
class ConvolutionResponse
{
public:
    ConvolutionResponse (const ConvolutionLayout& layout, const juce::AudioBuffer<float>& response);

    const ConvolutionLayout& getLayout() const noexcept { return layout; }
    int getLength() const noexcept { return length; }

    /** The bytes its spectra take. */
    size_t getMemorySize() const noexcept;

    /** What the loader built it from. */
    int spaceIndex = -1;
    float lengthFraction = 1.0f;

private:
    friend class PartitionedConvolution;

    template <typename T>
    struct LargePageAllocator
    {
        using value_type = T;
        LargePageAllocator() = default;
        template <typename U>
        LargePageAllocator (const LargePageAllocator<U>&) noexcept
        {}
        T* allocate (size_t n);
        void deallocate (T* p, size_t n) noexcept;
        template <typename U>
        bool operator== (const LargePageAllocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U>
        bool operator!= (const LargePageAllocator<U>&) const noexcept
        {
            return false;
        }
    };

public:
    // Big spectra go to transparent huge pages where the system allows: touching millions of
    // fresh 4 KiB pages dominated the build time.
    using Spectra = std::vector<float, LargePageAllocator<float>>;

private:
    struct Level
    {
        int numPartitions = 0; // partitions this response fills; the layout may have more
        Spectra re, im; // [responseChannel][partition][bin], scaled by 1 / (2 size)
    };

    ConvolutionLayout layout;
    int length = 0, numChannels = 1;
    std::vector<Level> levels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionResponse)
};

/** Zero-latency convolution with non-uniform partitions, for mono or stereo, playing up to
    two responses over one shared history of input spectra.

    The layout is cut into levels of partitions (planLevels). Level 0, the head, has
    partitions of N0 samples; each further level's partitions are four times as long, up to
    16384, and the last level holds the rest of the layout's longest response. For 64-sample
    heads:

        level 0: [0, 448)          7 x 64
        level 1: [448, 2240)       7 x 256
        level 2: [2240, 8384)      6 x 1024
        level 3: [8384, 32960)     6 x 4096
        level 4: [32960, ...)      n x 16384

    The longer the last level's partitions, the fewer multiply-adds a sample costs for a long
    response: at 16384, half as many as at 8192, for transforms that cost a little more.

    The head runs overlap-save per call: the partly filled input frame is transformed on
    every call, so its output starts at the very sample its input arrives. Level k completes
    an input block every Nk samples but its result is only due Ok - Nk samples later, Ok
    being where its partitions start, so its work (a forward transform, the multiply-adds, an
    inverse transform) is spread over the Nk / N0 head ticks before the deadline, starting
    k - 1 ticks after the block completes; each level holds as many partitions as the next
    one's deadline needs. So that every tick costs about the same, the work is cut into units
    of similar cost (the transforms of large levels into steps, by SplitTransform; the
    multiply-adds into chunks of bins) and each tick runs its share of the level's cost.

    The input spectra (the frequency-domain delay line) belong to the convolution, not to a
    response, so the forward transforms are shared by both voices. A response given to a voice
    in mid-stream catches up: the products its partitions missed, for every result still to be
    played, are computed again from the stored spectra, so from exactFrom() on it plays exactly
    what it would have played had it been there all along. That work is done at once, or
    spread over the following head blocks at a fixed rate per sample (catchUpWorkPerSample), so
    that no block pays for all of it: the longest space catches up in about 30 ms at 48 kHz,
    a small room in a block or two.

    The audio path has no locks and no allocation. Not thread-safe: prepare must not run
    while process does.
*/
class PartitionedConvolution
{
public:
    static constexpr int numVoices = 2;
    static constexpr int maxPartitionSize = 16384;

    /** How a voice given a response in mid-stream catches up. */
    enum class CatchUp
    {
        atOnce, // before setResponse returns: exact from the current position
        spread // over the next head blocks, at catchUpWorkPerSample
    };

    /** Catch-up work per sample of audio, in multiply-adds of one bin (an inverse transform
        counts four per bin): at 64-sample blocks, about a tenth of each block's time here. */
    static constexpr int catchUpWorkPerSample = 1000;

    /** cyclePhase: how far into their cycles the levels start, in 256ths of a cycle. Instances
        started together, as a host's inserts are, would otherwise all pay for their large
        levels on the same blocks; each new one takes the next phase of a sequence that spreads
        them over every level's cycle. The output does not depend on it, beyond rounding. */
    explicit PartitionedConvolution (int cyclePhase = nextCyclePhase());
    ~PartitionedConvolution();

    static int nextCyclePhase() noexcept;

    /** For each level after the head, the head block (modulo its cycle's) on which its cycles
        start. */
    std::vector<int> getCycleStarts() const;

    /** Allocates for the layout and clears everything, voices included. */
    void prepare (const ConvolutionLayout& layout);

    const ConvolutionLayout& getLayout() const noexcept { return layout; }

    /** Clears every trace of past input; the voices keep their responses. */
    void reset() noexcept;

    /** Gives a voice a response (nullptr: silence). The response must have this layout and
        outlive its use. The voice plays it exactly from exactFrom (voice) on: the current
        position if it catches up at once, the head block where its spread catch-up ends
        otherwise. Allocates nothing. */
    void setResponse (int voice, const ConvolutionResponse* response, CatchUp catchUp = CatchUp::atOnce) noexcept;

    /** Convolves numSamples of each channel; outputs[v] receives voice v (silence for a voice
        without a response). */
    void process (const float* const* input, float* const* const* outputs, int numSamples) noexcept;

    /** Samples processed since the last reset. */
    juce::int64 getPosition() const noexcept { return position; }

    /** The position from which a voice plays its response exactly. */
    juce::int64 exactFrom (int voice) const noexcept { return voices[(size_t) voice].exactFrom; }

    /** The levels a layout cuts a response of a length into. */
    struct LevelShape
    {
        int size, offset, numPartitions;
    };

    static std::vector<LevelShape> planLevels (int headSize, int length);

private:
    // Levels from splitFrom up cut each transform into three passes of steps of splitStep bins
    // (of a head block's, if larger: within a host block, evenness gains nothing),
    // and a multiply-add covers at most maxChunkBins bins: no unit of work costs much more than
    // another, so a tick's share of each level can be nearly even. Below, a whole transform
    // costs less than the cache misses of its steps.
    static constexpr int splitFrom = 1024, splitStep = 256, maxChunkBins = 1024;

    // What an inverse transform costs in multiply-adds of one bin, per bin.
    static constexpr int inverseCost = 4;

    struct FftwDeleter
    {
        void operator() (float*) const noexcept;
    };
    using FftwBuffer = std::unique_ptr<float[], FftwDeleter>;

    struct Level
    {
        int size = 0, numBins = 0, offset = 0, numPartitions = 0, ticksPerCycle = 1;
        int shift = 0; // head blocks by which this level's cycles start late
        int firstTick = 0; // the ticks, modulo ticksPerCycle, on which cycles start

        // A cycle's units: the forward transform's steps, the multiply-adds (each partition in
        // binChunks chunks of bins), the inverse transform's steps. schedule[phase] is the first
        // unit of each tick of the cycle, spread by cost.
        int transformUnits = 1, binChunks = 1, bins = 0;
        std::vector<int> schedule;
        const SplitTransform* split = nullptr; // large levels spread their transforms
        FftwBuffer forwardWork; // [channel][the split transform's work size]: a split forward transform under way
        juce::int64 blockStart = 0; // where the input block of the cycle under way starts

        int phaseAt (juce::int64 tick) const noexcept;
        int slotOf (juce::int64 cycle) const noexcept { return (int) ((cycle - 1) % numSlots); }
        void* forward = nullptr; // fftwf_plan, shared from the plan cache
        void* inverse = nullptr;

        // [channel][slot][bin]: a ring of input spectra, one per cycle. It keeps more than the
        // partitions need, so a voice catching up still finds the blocks its results used.
        ConvolutionResponse::Spectra historyRe, historyIm;
        int numSlots = 0;
        juce::int64 cycles = 0; // cycles begun since the reset; the newest spectrum's cycle
    };

    // One result a voice must compute again: the first products (in bins, partition by
    // partition) of its response with the spectra of one cycle, added to the output it is due at.
    struct CatchUpJob
    {
        int level = 0, unit = 0; // unit: progress over [channel][partition + inverse]
        juce::int64 products = 0, cycle = 0, due = 0;
    };

    struct Voice
    {
        const ConvolutionResponse* response = nullptr;
        std::vector<std::vector<float>> sumRe, sumIm; // [level][channel][bin]
        std::vector<float> outputRing; // [channel][outputSize]: results due later
        size_t ringCleanUpTo = 0; // silent, the ring is zero up to here; playing, 0

        std::vector<CatchUpJob> catchUps; // by due time; capacity set in prepare
        size_t nextCatchUp = 0;
        juce::int64 exactFrom = 0, workLeft = 0;
        std::vector<float> catchUpRe, catchUpIm; // [channel][bin]: the catch-up being summed
        FftwBuffer catchUpWork; // [channel][the largest split transform's work size]: its inverse under way
        std::vector<FftwBuffer> inverseWork; // [level][channel][work size]: split inverse transforms under way
    };

    void discard() noexcept;
    void clearVoice (Voice&) noexcept;
    void clearRing (Voice&, size_t upTo) noexcept; // zeroes the ring from where it is clean up to upTo
    void planCatchUp (Voice&) noexcept;
    juce::int64 catchUpWork (const Level&, juce::int64 products) const noexcept;
    static int inverseUnits (const Level&) noexcept;
    static juce::int64 inverseUnitCost (const Level&, int step) noexcept;
    void planSchedule (Level&) const;
    void runCatchUp (Voice&, juce::int64 budget) noexcept;
    void sumHead (Voice&, int channel) noexcept;
    void runTick() noexcept;
    void runUnit (Level&, size_t levelIndex, int unit) noexcept;
    void runForward (Level&, int step) noexcept;
    void runInverse (Level&, size_t levelIndex, int step) noexcept;
    void multiplyAdd (Voice&, size_t levelIndex, int channel, int partition, juce::int64 cycle, float* sumRe, float* sumIm, int fromBin,
                      int toBin) noexcept;
    void inverseTransform (size_t levelIndex, const float* sumRe, const float* sumIm, float* ring, juce::int64 due) noexcept;
    void processChunk (const float* const* in, float* const* const* out, int offset, int length) noexcept;

    ConvolutionLayout layout;
    const int cyclePhase;
    int numChannels = 0, headSize = 0;
    std::vector<Level> levels;
    std::array<Voice, numVoices> voices;

    int historySize = 0, outputSize = 0;
    size_t ringClearPerTick = 0;
    std::vector<float> inputHistory; // [channel][historySize] time-domain ring
    std::vector<float> headFrame; // [channel][2 headSize]: previous block | current block
    FftwBuffer timeScratch, freqScratch, headSpectrum;
    juce::int64 position = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolution)
};
} // namespace vorn
