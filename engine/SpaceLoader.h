#pragma once

#include "ConvolutionStage.h"
#include "LoaderThread.h"
#include "SpaceLibrary.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vorn
{
/** Decides when a space is built and builds it: at preparation, at once for a switch made on
    the message thread or by a state restore, and on the background thread for changes parked
    by automation or by a new "length". Every finished response goes to the convolution
    stage, which puts it in service. The background thread is the process's one loader
    thread (LoaderThread), which serves every instance's loader while it is prepared.

    Responses come from the process's shared cache (vorn::ResponseCache). When it has nothing
    else to do, from a second after preparation on, the background thread builds the other
    spaces at the current layout and "length" ahead of need, nearest in the list first, within
    the cache's budget, and holds them: a switch to one of them then builds nothing. The
    second spares the hosts that prepare an instance several times in a row, or only to probe
    it: a release waits for a build under way.

    Parked requests wait in a one-place mailbox (parked), and wake the background thread
    without a lock. It sleeps until there is work: a request, a change in flight whose retired
    responses it frees every few milliseconds, or the spaces to build ahead of need; for idle
    instances it never wakes. In offline processing the audio thread serves them itself
    before the next block, so a bounce plays each change where the automation put it,
    whatever the render's speed: there it builds, under the planner's lock, and frees what it
    retires, as a bounce has no deadline. In real time it never does.

    Each build carries a ticket drawn when it was asked for: the stage drops a result that a
    later request has overtaken.
*/
class SpaceLoader : private LoaderThread::Client
{
public:
    SpaceLoader (ConvolutionStage& stage, const std::atomic<float>& spaceParameter, const std::atomic<float>& lengthParameter);
    ~SpaceLoader();

    /** Builds the selected space at the current "length" for a layout (the one the stage was
        just prepared with), puts it in service at once and starts the background thread. */
    void prepare (const ConvolutionLayout& layout);

    /** Stops the background thread: a request still parked is dropped, and a build in flight
        runs to its end first (a transform cannot be interrupted), its result left for the
        stage, which drops it when it is prepared again. */
    void release();

    /** Parks a space to be built later (any thread, the audio thread included: it only
        stores one word). */
    void requestSpace (int spaceIndex) noexcept;

    /** Builds a space on the calling thread and posts it: crossfaded in, or at once. */
    void switchNow (int spaceIndex, bool immediate);

    /** Audio thread, once per block: a "length" that has moved away from the one last asked
        for parks a rebuild of the selected space. */
    void watchLength() noexcept;

    /** Audio thread, once per block: whether the host renders offline. Offline, no space is
        built ahead of need: a bounce builds what it plays when it plays it, and a render
        that never switches holds the one space it renders. */
    void setOffline (bool isOffline) noexcept;

    /** Offline processing: builds a parked request (or the one the background thread is busy
        with) on the calling thread, so it is in service at the next block. */
    void serveOffline();

    /** A restored project: "length" is taken as it now stands, and the selected space goes
        into service before the next block. */
    void restore();

    /** The response a space plays at the prepared layout and the given length; nothing for
        a bad index or bad data. */
    std::unique_ptr<ConvolutionResponse> build (int spaceIndex, float lengthFraction) const;

    /** The same, shared through the process's cache: built only if no instance holds it. */
    std::shared_ptr<const ConvolutionResponse> obtain (int spaceIndex, float lengthFraction) const;

    int selectedSpaceIndex() const noexcept { return (int) spaceParameter.load(); }

    /** True while a change is parked or being built on the background thread. */
    bool isLoading() const noexcept { return parked.load() != 0 || isLoadingSpace.load(); }

    /** How long after preparation building ahead of need starts. */
    static constexpr std::chrono::milliseconds prebuildDelay { 1000 };

private:
    struct Job
    {
        int spaceIndex = -1;
        std::uint64_t ticket = 0;
    };

    // While a change is in flight, the worker collects what the audio thread retires this often.
    static constexpr std::chrono::milliseconds collectInterval { 4 };

    Job takeParked() noexcept;
    std::optional<std::chrono::milliseconds> serve() override;
    void buildAndPost (int spaceIndex, std::uint64_t ticket, bool immediate);

    /** Background thread: builds one more space ahead of need; false once there is none to
        build or the cache is over its budget. */
    bool prebuildNext();

    ConvolutionStage& stage;

    // A parked request with the ticket drawn when it was made, so that a switch made after it
    // overtakes it: ticket << 8 | (space + 1), or 0 for none.
    std::atomic<std::uint64_t> parked { 0 };
    std::atomic<bool> isLoadingSpace { false };
    std::atomic<bool> offline { false };
    const std::atomic<float>& spaceParameter;
    const std::atomic<float>& lengthParameter;

    // The length, as a fraction, that the last request was made with.
    std::atomic<float> requestedLengthFraction { 1.0f };
    std::atomic<std::uint64_t> nextTicket { 1 };

    // Preparation may run on a host's thread while the window or the worker builds.
    mutable std::mutex layoutLock;
    ConvolutionLayout layout;

    LoaderThread& loaderThread;
    std::mutex workerLock;
    std::atomic<int> spaceInFlight { -1 };

    // The background thread's own once prepared: the spaces built ahead of need, at
    // prebuiltFraction, and when building them may start.
    std::array<std::shared_ptr<const ConvolutionResponse>, vorn::numSpaces> prebuilt;
    float prebuiltFraction = -1.0f;
    std::chrono::steady_clock::time_point prebuildFrom;
    bool prebuilding = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpaceLoader)
};
} // namespace vorn
