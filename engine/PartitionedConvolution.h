#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** What a convolution is laid out for: every response built for one layout shares the input
    history of a PartitionedConvolution prepared with it. */
struct ConvolutionLayout
{
    int numChannels = 2; // 1 or 2
    int headSize = 64; // the first partitions' size, from the host's block size
    int maxLength = 1; // the longest response it must hold, in samples
    double sampleRate = 44100.0;

    bool operator== (const ConvolutionLayout&) const = default;

    /** Head partition size used for a given maximum block size. */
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

    /** What the loader built it from, and how it asked for it to be served: deliveries with a
        lower ticket than one already posted are stale; an immediate one replaces the sound
        at once. */
    int spaceIndex = -1;
    float lengthFraction = 1.0f;
    std::uint64_t ticket = 0;
    bool immediate = false;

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
        Spectra re, im; // [irChannel][partition][bin], scaled by 1 / (2 size)
    };

    ConvolutionLayout layout;
    int length = 0, numChannels = 1;
    std::vector<Level> levels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionResponse)
};

/** Zero-latency convolution with non-uniform partitions, for mono or stereo, playing up to
    two responses over one shared history of input spectra.

    The layout is cut into levels of partitions. Level 0 (the head) has 3 + S partitions of
    N0 samples, S being one less than the number of levels that double it; each further
    level doubles the size and holds two partitions, the last one (at most 8192) holds the
    rest, up to the layout's longest response:

        level 0: [0, (3 + S) N0)                     (3 + S) x N0
        level k: [2 Nk + (S - 1) N0, 4 Nk + (S - 1) N0)   2 x Nk, with Nk = N0 2^k

    The head runs overlap-save per call: the partly filled input frame is transformed on
    every call, so its output starts at the very sample its input arrives. Level k completes
    an input block every Nk samples but its result is only due 2 Nk + (S - 1) N0 samples
    later, so its work (one forward transform, one multiply-add per partition, one inverse
    transform) is spread evenly over Nk / N0 head ticks before the deadline, starting k - 1
    ticks after the block completes, so the large transforms of different levels fall on
    different ticks instead of all on one.

    The input spectra (the frequency-domain delay line) belong to the convolution, not to a
    response, so the forward transforms are shared by both voices, and a response given to a
    voice plays exactly what it would have played had it been there all along from
    exactFrom() on: by then every result still due was computed with it.

    The audio path has no locks and no allocation. Not thread-safe: prepare must not run
    while process does.
*/
class PartitionedConvolution
{
public:
    static constexpr int numVoices = 2;
    static constexpr int maxPartitionSize = 8192;

    PartitionedConvolution();
    ~PartitionedConvolution();

    /** Allocates for the layout and clears everything, voices included. */
    void prepare (const ConvolutionLayout& layout);

    const ConvolutionLayout& getLayout() const noexcept { return layout; }

    /** Clears every trace of past input; the voices keep their responses. */
    void reset() noexcept;

    /** Gives a voice a response (nullptr: silence). The response must have this layout and
        outlive its use. Clears the voice's pending results; allocates nothing. */
    void setResponse (int voice, const ConvolutionResponse* response) noexcept;

    /** Convolves numSamples of each channel; outputs[v] receives voice v (silence for a voice
        without a response). */
    void process (const float* const* input, float* const* const* outputs, int numSamples) noexcept;

    /** Samples processed since the last reset. */
    juce::int64 getPosition() const noexcept { return position; }

    /** The position from which a response given to a voice now plays exactly. */
    juce::int64 exactFrom() const noexcept;

private:
    struct Level
    {
        int size = 0, numBins = 0, offset = 0, numPartitions = 0, ticksPerCycle = 1, units = 0;
        int shift = 0; // head blocks by which this level's cycles start late

        int phaseAt (juce::int64 tick) const noexcept;
        void* forward = nullptr; // fftwf_plan, shared from the plan cache
        void* inverse = nullptr;
        ConvolutionResponse::Spectra historyRe, historyIm; // [channel][partition][bin]: a ring
        int newest = 0; // ring index of the newest spectrum
    };

    struct Voice
    {
        const ConvolutionResponse* response = nullptr;
        std::vector<std::vector<float>> sumRe, sumIm; // [level][channel][bin]
        std::vector<float> outputRing; // [channel][outputSize]: results due later
    };

    struct FftwDeleter
    {
        void operator() (float*) const noexcept;
    };
    using FftwBuffer = std::unique_ptr<float[], FftwDeleter>;

    void runTick() noexcept;
    void runUnit (Level&, size_t levelIndex, int unit) noexcept;
    void multiplyAdd (Voice&, size_t levelIndex, int channel, int partition, int lag) noexcept;
    void inverseTransform (Voice&, size_t levelIndex, int channel) noexcept;
    void processChunk (const float* const* in, float* const* const* out, int offset, int length) noexcept;

    ConvolutionLayout layout;
    int numChannels = 0, headSize = 0;
    std::vector<Level> levels;
    std::array<Voice, numVoices> voices;

    int historySize = 0, outputSize = 0;
    std::vector<float> inputHistory; // [channel][historySize] time-domain ring
    std::vector<float> headFrame; // [channel][2 headSize]: previous block | current block
    FftwBuffer timeScratch, freqScratch, headSpectrum;
    juce::int64 position = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolution)
};
