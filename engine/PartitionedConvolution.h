#pragma once

#include "CatchUp.h"
#include "ConvolutionResponse.h"
#include "FftwPlanner.h"
#include "LevelPlan.h"
#include "OutputRing.h"
#include "SpectralHistory.h"
#include "UnitSchedule.h"

#include <array>
#include <memory>
#include <vector>

namespace vorn
{
class SplitTransform;

/** Zero-latency convolution with non-uniform partitions, for mono or stereo, playing up to
    two responses over one shared history of input spectra.

    The layout is cut into levels of partitions (planLevels). The head runs overlap-save per
    call: the partly filled input frame is transformed on every call, so its output starts at
    the very sample its input arrives. Each later level spreads its work, cut into units, over
    the head ticks before its result is due (UnitSchedule): each tick runs its share of every
    level's units, the forward transforms into the levels' spectral histories, the
    multiply-adds into each voice's sums, the inverse transforms into each voice's output ring,
    from which the head takes what is due as it plays.

    The input spectra belong to the convolution, not to a response, so the forward transforms
    are shared by both voices, and a response given to a voice in mid-stream catches up on the
    results it missed (CatchUp): from exactFrom() on it plays exactly what it would have played
    had it been there all along.

    The audio path has no locks and no allocation. Not thread-safe: prepare must not run
    while process does.
*/
class PartitionedConvolution
{
public:
    static constexpr int numVoices = 2;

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
        otherwise. A voice that played moments before plays the response's head at once and its
        later partitions once its output ring is clear of what it played, which exactFrom allows
        for. Allocates nothing. */
    void setResponse (int voice, const ConvolutionResponse* response, CatchUp::Pace pace = CatchUp::Pace::atOnce) noexcept;

    /** Convolves numSamples of each channel; outputs[v] receives voice v (silence for a voice
        without a response). */
    void process (const float* const* input, float* const* const* outputs, int numSamples) noexcept;

    /** Samples processed since the last reset. */
    juce::int64 getPosition() const noexcept { return position; }

    /** The position from which a voice plays its response exactly. */
    juce::int64 exactFrom (int voice) const noexcept { return voices[(size_t) voice].catchUp.getExactFrom(); }

    /** Samples of the voices' output rings zeroed since prepare: what clearing them has cost. */
    size_t getRingSamplesCleared() const noexcept;

private:
    struct Level
    {
        Level (size_t index, const LevelShape& shape, int headSize, int cyclePhase, const SplitTransform* split);

        UnitSchedule schedule;
        SpectralHistory history;
        const SplitTransform* split; // large levels spread their transforms
        FftwBuffer forwardWork; // [channel][the split transform's work size]: a split forward transform under way
        void* forward = nullptr; // fftwf_plan, shared from the plan cache
        void* inverse = nullptr;
    };

    struct Voice
    {
        const ConvolutionResponse* response = nullptr;
        std::vector<std::vector<float>> sumRe, sumIm; // [level][channel][bin]
        std::vector<FftwBuffer> inverseWork; // [level][channel][work size]: split inverse transforms under way
        OutputRing ring;
        CatchUp catchUp;
    };

    void discard() noexcept;
    void clearVoice (Voice&) noexcept;
    void startLevels (Voice&, CatchUp::Pace) noexcept;
    void sumHead (Voice&, int channel) noexcept;
    void processChunk (const float* const* in, float* const* const* out, int offset, int length) noexcept;
    void runTick() noexcept;
    void runUnit (size_t levelIndex, int unit) noexcept;
    void runForward (Level&, int step) noexcept;
    void runCatchUp (Voice&, juce::int64 budget) noexcept;
    void addProducts (const Voice&, size_t levelIndex, int channel, int partition, juce::int64 cycle, float* sumRe, float* sumIm, int from,
                      int to, int end) noexcept;
    void addInverse (size_t levelIndex, int step, const float* sumRe, const float* sumIm, float* work, OutputRing&, int channel,
                     juce::int64 due) noexcept;

    ConvolutionLayout layout;
    const int cyclePhase;
    int numChannels = 0, headSize = 0;
    std::vector<Level> levels;
    std::array<Voice, numVoices> voices;

    int historySize = 0;
    std::vector<float> inputHistory; // [channel][historySize] time-domain ring
    std::vector<float> headFrame; // [channel][2 headSize]: previous block | current block
    FftwBuffer timeScratch, freqScratch, headSpectrum;
    juce::int64 position = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolution)
};
} // namespace vorn
