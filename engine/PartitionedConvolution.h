#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** Zero-latency convolution with non-uniform partitions, for mono or stereo.

    The response is cut into levels of partitions. Level 0 (the head) has partitions of
    N0 samples; each further level doubles the size and holds two partitions, the last one
    (at most 8192) holds the rest:

        level 0: [0, 3 N0)           3 x N0
        level k: [2 Nk - N0, 4 Nk - N0)  2 x Nk, with Nk = N0 2^k

    The head runs overlap-save per call: the partly filled input frame is transformed on
    every call, so its output starts at the very sample its input arrives (zero latency
    for any host block size; blocks are cut at N0 boundaries). Level k completes an input
    block every Nk samples but its result is only due 2 Nk - N0 samples later, so its work
    (one forward transform, one multiply-add per partition, one inverse transform) is
    spread evenly over the Nk / N0 head ticks before the deadline. The audio path is
    deterministic, has no threads, no locks and no allocation; the cost of a block is
    nearly the same every time.

    Transforms are FFTW single precision. Not thread-safe: prepare and loadImpulseResponse
    must not run while process does (the plug-in builds a fresh object on its loader thread).
*/
class PartitionedConvolution
{
public:
    PartitionedConvolution();
    ~PartitionedConvolution();

    /** Allocates for the channel count and picks the head size for the block size. Keeps
        the loaded response (re-partitioned when the layout changes); never resamples. */
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    /** Takes a response of any length: a mono response serves both channels, a stereo one
        a channel each, extra channels are ignored. normalise scales it like
        juce::dsp::Convolution's Normalise::yes. May allocate; call off the audio thread. */
    void loadImpulseResponse (juce::AudioBuffer<float>&& response, bool normalise);

    /** Convolves any number of samples (also more than prepared) with zero latency. */
    void process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept;

    /** Clears every trace of past input. */
    void reset() noexcept;

    int getCurrentIRSize() const noexcept     { return irSize; }
    int getLatency() const noexcept           { return 0; }
    int getHeadSize() const noexcept          { return headSize; }

    /** Head partition size used for a given maximum block size. */
    static int headSizeFor (int maximumBlockSize) noexcept;

    static constexpr int maxPartitionSize = 8192;

private:
    struct FftwDeleter { void operator() (float*) const noexcept; };
    using FftwBuffer = std::unique_ptr<float[], FftwDeleter>;

    // Big spectra go to transparent huge pages where the system allows: touching millions
    // of fresh 4 KiB pages dominated the build time.
    template <typename T>
    struct LargePageAllocator
    {
        using value_type = T;
        LargePageAllocator() = default;
        template <typename U> LargePageAllocator (const LargePageAllocator<U>&) noexcept {}
        T* allocate (size_t n);
        void deallocate (T* p, size_t) noexcept;
        template <typename U> bool operator== (const LargePageAllocator<U>&) const noexcept { return true; }
        template <typename U> bool operator!= (const LargePageAllocator<U>&) const noexcept { return false; }
    };

    using Spectra = std::vector<float, LargePageAllocator<float>>;

    struct Level
    {
        int size = 0, numBins = 0, offset = 0, numPartitions = 0, ticksPerCycle = 1, units = 0;
        void* forward = nullptr;   // fftwf_plan, shared from the plan cache
        void* inverse = nullptr;
        Spectra responseRe, responseIm;   // [irChannel][partition][bin], scaled by 1 / (2 size)
        Spectra historyRe, historyIm;     // [channel][partition][bin]: input spectra, a ring
        std::vector<float> sumRe, sumIm;             // [channel][bin]: accumulated products
        int newest = 0;                               // ring index of the newest input spectrum
    };

    void build();
    void runTick() noexcept;
    void runUnit (Level&, int unit) noexcept;
    void multiplyAdd (Level&, int channel, int partition, int lag) noexcept;
    void forwardTransform (Level&, int channel, const float* frame) noexcept;
    void inverseTransform (Level&, int channel) noexcept;
    void processChunk (const float* const* in, float* const* out, int numChannels, int offset, int length) noexcept;

    juce::AudioBuffer<float> response;   // normalised, at most two channels
    int irSize = 0;

    int numChannels = 0, headSize = 0;
    std::vector<Level> levels;

    int historySize = 0, outputSize = 0;
    std::vector<float> inputHistory;   // [channel][historySize] time-domain ring
    std::vector<float> outputRing;     // [channel][outputSize]: the levels' results, due later
    std::vector<float> headFrame;      // [channel][2 headSize]: previous block | current block
    FftwBuffer timeScratch, freqScratch;
    juce::int64 position = 0;          // samples processed since reset
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolution)
};
