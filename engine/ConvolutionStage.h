#pragma once

#include "PartitionedConvolution.h"
#include "RetirementQueue.h"
#include "Stage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vorn
{
/** The reverb proper: the responses in service, the switch between them, and the hand-over
    from the threads that build responses to the audio thread.

    A finished response is posted to a one-place mailbox; the audio thread takes it at the
    start of a block. Because every response shares the convolution's input history, the
    newcomer catches up on the results it missed (PartitionedConvolution::setResponse) and
    then plays exactly what it would have played had it been in service all along; a 20 ms
    crossfade, advanced per sample, carries only the change of colour. In real time the
    catch-up is spread over the next head blocks (about 30 ms for the longest space at 48 kHz),
    so no block pays for all of it (a voice whose fade ended moments before first clears its
    output ring, a share per block, for up to 20 ms); in offline processing it is done at once
    and the fade starts with the block the delivery arrived for. A delivery
    that arrives during a switch waits in the mailbox; a newer one replaces it there.

    Responses are immutable and may be shared with other instances (vorn::ResponseCache). Each
    post wraps one in a delivery, and only pointers to deliveries cross threads, through
    atomics: the audio thread never waits, allocates or destroys, nor drops a share of a
    response. What it takes out of service goes back through a single-producer, single-consumer
    queue that the other threads empty, one at a time. Posting and collecting may be called from any thread; the audio thread does so only
    in offline processing (SpaceLoader::serveOffline), where a bounce has no deadline and a
    change is worth building before the block that needs it.
*/
class ConvolutionStage
{
public:
    static constexpr double crossfadeSeconds = 0.02;

    ConvolutionStage();
    ~ConvolutionStage();

    /** The layout the chain runs: stereo, the head for the block size, room for the longest
        space at the rate. */
    static ConvolutionLayout layoutFor (double sampleRate, int maximumBlockSize);

    /** Lays the convolution out as the chain runs it, and drops every response. The audio
        thread must be stopped. */
    void prepare (const StageSetup& setup, const ChainSettings&)
    {
        prepare (layoutFor (setup.sampleRate, setup.maximumBlockSize), setup.maximumBlockSize);
    }

    /** The same for a layout of one's own. */
    void prepare (const ConvolutionLayout& layout, int maximumBlockSize);

    /** Destroys every response. The audio thread must be stopped. */
    void release();

    const ConvolutionLayout& getLayout() const noexcept { return convolution.getLayout(); }

    /** Puts a response in service: crossfaded in, or replacing the sound at the next block if
        immediate. The ticket is the generation of the wish it was built for
        (DesiredSpace): one older than a post before it was overtaken while it was built and
        is dropped, as is a second crossfade for the same generation (an immediate one still
        replaces it). A response with another layout than the stage has when it arrives is
        retired unheard. */
    void post (std::shared_ptr<const ConvolutionResponse> response, std::uint32_t ticket, bool immediate = false);

    /** Destroys what the audio thread took out of service. */
    void collectRetired();

    /** Audio thread, before a block: whether the host renders offline, with no deadline. */
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }

    /** Convolves the piece in place; the controls play no part here. */
    void process (const StagePiece& piece, const ChainSettings&) noexcept { process (piece.channels, piece.numSamples); }

    /** Convolves the first numSamples (at most the prepared block size) of each channel in place. */
    void process (float* const* channels, int numSamples) noexcept;

    /** Clears the input history; the responses stay in service. */
    void reset() noexcept;

    /** The response heard now, or the one being faded from (audio thread, or between blocks). */
    const ConvolutionResponse* getResponseInService() const noexcept
    {
        const auto* delivery = voices[(size_t) currentVoice];
        return delivery != nullptr ? delivery->response.get() : nullptr;
    }

    /** True from the moment a response is taken from the mailbox until its fade has ended. */
    bool isSwitching() const noexcept { return switching.load(); }

    /** True while a delivery waits in the mailbox, fades in, or waits, retired, to be
        destroyed: whoever collects has more to come. */
    bool hasChangeInFlight() const noexcept { return mailbox.load() != 0 || switching.load() || ! retired.isEmpty(); }

private:
    struct Delivery
    {
        std::shared_ptr<const ConvolutionResponse> response;
        std::uint32_t ticket = 0;
        bool immediate = false;
    };

    void serveMailbox() noexcept;
    void retire (Delivery*) noexcept;
    void finishFade() noexcept;

    PartitionedConvolution convolution;
    int fadeLength = 1;
    bool nonRealtime = false;

    // Owned: the delivery each voice of the convolution plays (nullptr for none).
    std::array<Delivery*, PartitionedConvolution::numVoices> voices {};
    int currentVoice = 0;
    juce::int64 fadeStart = 0;
    juce::AudioBuffer<float> voiceOutput[PartitionedConvolution::numVoices];

    /* The mailbox holds a delivery's address with its lowest bit set when it is immediate: its
       urgency is read with it, in the same atomic word, so that no post between two reads can
       lose it. */
    static_assert (alignof (Delivery) >= 2);
    static std::uintptr_t wordFor (Delivery* delivery) noexcept
    {
        return reinterpret_cast<std::uintptr_t> (delivery) | (delivery != nullptr && delivery->immediate ? 1u : 0u);
    }
    static Delivery* deliveryIn (std::uintptr_t word) noexcept { return reinterpret_cast<Delivery*> (word & ~std::uintptr_t { 1 }); }
    static bool isUrgent (std::uintptr_t word) noexcept { return (word & 1u) != 0; }

    std::atomic<std::uintptr_t> mailbox { 0 };
    std::atomic<bool> switching { false };

    // A delivery is taken only with room to retire what it replaces (two), and a fade retires
    // one: the queue never fills unless nothing collects for several switches, and then the
    // next waits in the mailbox.
    RetirementQueue<Delivery, 16> retired;
    std::mutex collectLock; // one consumer at a time; the audio thread takes it only offline

    std::mutex postLock; // orders posters among themselves; the audio thread takes it only offline
    std::optional<std::uint32_t> lastPostedTicket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionStage)
};
} // namespace vorn
