#pragma once

#include "PartitionedConvolution.h"

#include <array>
#include <atomic>
#include <mutex>

/** The reverb proper: the responses in service, the switch between them, and the hand-over
    from the threads that build responses to the audio thread.

    A finished response is posted to a one-place mailbox; the audio thread takes it at the
    start of a block. Because every response shares the convolution's input history, the
    newcomer is first run silently until it plays exactly what it would have played had it
    been in service all along (at most two of the largest partitions and a few head blocks,
    0.42 s at 44.1 kHz),
    and then a 20 ms crossfade, advanced per sample, carries only the change of colour. A
    delivery that arrives meanwhile waits in the mailbox; a newer one replaces it there.

    Only pointers cross threads, through atomics: the audio thread never waits, allocates or
    destroys. What it takes out of service goes to a retirement list that the other threads
    empty. Posting and collecting may be called from any thread; the audio thread does so only
    in offline processing (SpaceLoader::serveOffline), where a bounce has no deadline and a
    change is worth building before the block that needs it.
*/
class ConvolutionStage
{
public:
    static constexpr double crossfadeSeconds = 0.02;

    ConvolutionStage();
    ~ConvolutionStage();

    /** Lays the convolution out and drops every response. The audio thread must be stopped. */
    void prepare (const ConvolutionLayout& layout, int maximumBlockSize);

    /** Destroys every response. The audio thread must be stopped. */
    void release();

    const ConvolutionLayout& getLayout() const noexcept { return convolution.getLayout(); }

    /** Puts a response in service: crossfaded in, or replacing the sound at the next block if
        it is marked immediate. A response with a lower ticket than one posted before is
        dropped; one with another layout than the stage has when it arrives is retired. */
    void post (std::unique_ptr<ConvolutionResponse> response);

    /** Destroys what the audio thread took out of service. */
    void collectRetired();

    /** Convolves the first numSamples (at most the prepared block size) of each channel in place. */
    void process (float* const* channels, int numSamples) noexcept;

    /** Clears the input history; the responses stay in service. */
    void reset() noexcept;

    /** The response heard now, or the one being faded from (audio thread, or between blocks). */
    const ConvolutionResponse* getResponseInService() const noexcept { return voices[(size_t) currentVoice]; }

    /** True from the moment a response is taken from the mailbox until its fade has ended. */
    bool isSwitching() const noexcept { return switching.load(); }

private:
    void serveMailbox() noexcept;
    int freeRetirementSlots() const noexcept;
    void retire (ConvolutionResponse*) noexcept;
    void finishFade() noexcept;

    PartitionedConvolution convolution;
    int fadeLength = 1;

    // Owned: the response of each voice of the convolution (nullptr for none).
    std::array<ConvolutionResponse*, PartitionedConvolution::numVoices> voices {};
    int currentVoice = 0;
    juce::int64 fadeStart = 0;
    juce::AudioBuffer<float> voiceOutput[PartitionedConvolution::numVoices];

    std::atomic<ConvolutionResponse*> mailbox { nullptr };
    std::atomic<bool> urgentDelivery { false }, switching { false };
    std::array<std::atomic<ConvolutionResponse*>, 4> retired {};

    std::mutex postLock; // orders posters among themselves; the audio thread never takes it
    std::uint64_t lastPostedTicket = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionStage)
};
