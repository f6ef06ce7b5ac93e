#pragma once

#include "ConvolutionStage.h"
#include "DesiredSpace.h"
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
/** Builds what the engine should be playing (DesiredSpace) and hands it to the convolution
    stage, which puts it in service: at preparation and at a restore at once, on the calling
    thread; every other change on the background thread, which whoever changes the wish wakes.
    The background thread is the process's one loader thread (LoaderThread), which serves
    every instance's loader while it is prepared.

    Work is a generation of the wish that no one has taken yet: taking it is one atomic
    exchange, so the background thread, an offline block and a restore never build the same
    generation for the same reason twice, and a build carries its generation as its ticket,
    with which the stage drops a result that a later change has overtaken.

    Responses come from the process's shared cache (vorn::ResponseCache). Once a switch is
    likely (the window has opened, or the space has changed while playing) and from a second after
    preparation on, the background thread, when it has nothing else to do, builds the other
    spaces at the current layout and "length" ahead of need, nearest in the list first, within
    the cache's budget, and holds them: a switch to one of them then builds nothing. A project
    that never changes its space holds only the one it plays. The second spares the hosts that
    prepare an instance several times in a row, or only to probe it: a release waits for a
    build under way.

    The background thread sleeps until there is work: a change, a change in flight whose
    retired responses it frees every few milliseconds, or the spaces to build ahead of need;
    for idle instances it never wakes. In offline processing the audio thread serves changes
    itself before the next block, so a bounce plays each change where the automation put it,
    whatever the render's speed: there it builds, under the planner's lock, and frees what it
    retires, as a bounce has no deadline. In real time it never does.
*/
class SpaceLoader : private LoaderThread::Client
{
public:
    SpaceLoader (ConvolutionStage& stage, const DesiredSpace& desired);
    ~SpaceLoader();

    /** Builds the space desired for a layout (the one the stage was just prepared with), puts
        it in service at once and starts the background thread. */
    void prepare (const ConvolutionLayout& layout);

    /** Stops the background thread: a change not yet taken waits for the next preparation,
        and a build in flight runs to its end first (a transform cannot be interrupted), its
        result left for the stage, which drops it when it is prepared again. */
    void release();

    /** Any thread, the audio thread included: the wish has changed. Wakes the background
        thread without a lock, unless the host renders offline, where the audio thread serves
        the change itself before its next block. */
    void changed() noexcept;

    /** Any thread: a switch is likely from now on (the window opened, or the space changed
        while playing),
        so the other spaces are worth building ahead of need. It stays so for the instance's
        life. */
    void expectSwitches() noexcept { switchesLikely.store (true); }

    /** Audio thread, once per block: whether the host renders offline. Offline, no space is
        built ahead of need: a bounce builds what it plays when it plays it, and a render
        that never switches holds the one space it renders. */
    void setOffline (bool isOffline) noexcept;

    /** Offline processing: builds a change not yet taken (or the one the background thread
        is busy with) on the calling thread, so it is in service at the next block. */
    void serveOffline();

    /** A restored project: what is desired now goes into service before the next block,
        replacing the sound at once. */
    void restore();

    /** The response a space plays at the prepared layout and the given length; nothing for
        a bad index or bad data. */
    std::unique_ptr<ConvolutionResponse> build (int spaceIndex, float lengthFraction) const;

    /** The same, shared through the process's cache: built only if no instance holds it. */
    std::shared_ptr<const ConvolutionResponse> obtain (int spaceIndex, float lengthFraction) const;

    /** True while a change waits to be taken or is being built on the background thread. */
    bool isLoading() const noexcept { return desired.load().generation != taken.load() || isLoadingSpace.load(); }

    /** How long after preparation building ahead of need starts. */
    static constexpr std::chrono::milliseconds prebuildDelay { 1000 };

private:
    // While a change is in flight, the worker collects what the audio thread retires this often.
    static constexpr std::chrono::milliseconds collectInterval { 4 };

    /** The wish, if its generation is one no one has taken yet; taken by whoever calls. */
    std::optional<DesiredSpace::State> take() noexcept;
    std::optional<std::chrono::milliseconds> serve() override;
    void buildAndPost (const DesiredSpace::State& wish, bool immediate);

    /** Background thread: builds one more space ahead of need; false once there is none to
        build or the cache is over its budget. */
    bool prebuildNext();

    ConvolutionStage& stage;
    const DesiredSpace& desired;

    // The generation of the wish last taken to be built.
    std::atomic<std::uint32_t> taken { 0 };
    std::atomic<bool> isLoadingSpace { false };
    std::atomic<bool> offline { false };
    std::atomic<bool> switchesLikely { false };

    // Preparation may run on a host's thread while the window or the worker builds.
    mutable std::mutex layoutLock;
    ConvolutionLayout layout;

    LoaderThread& loaderThread;
    std::mutex workerLock;
    std::optional<DesiredSpace::State> inFlight; // under workerLock

    // The background thread's own once prepared: the spaces built ahead of need, at
    // prebuiltFraction, and when building them may start.
    std::array<std::shared_ptr<const ConvolutionResponse>, vorn::numSpaces> prebuilt;
    float prebuiltFraction = -1.0f;
    std::chrono::steady_clock::time_point prebuildFrom;
    bool prebuilding = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpaceLoader)
};
} // namespace vorn
