#include "SpaceLoader.h"
#include "ResponseBuilder.h"
#include "ResponseCache.h"
#include "SpaceLibrary.h"

#include <cmath>
#include <optional>

namespace vorn
{
SpaceLoader::SpaceLoader (ConvolutionStage& stageToFeed, const std::atomic<float>& space, const std::atomic<float>& length)
    : stage (stageToFeed),
      spaceParameter (space),
      lengthParameter (length)
{}

SpaceLoader::~SpaceLoader() { release(); }

std::unique_ptr<ConvolutionResponse> SpaceLoader::build (int spaceIndex, float lengthFraction) const
{
    if (spaceIndex < 0 || spaceIndex >= vorn::numSpaces)
        return {};

    const auto buildLayout = [this]
    {
        const std::scoped_lock lock (layoutLock);
        return layout;
    }();

    const auto response = vorn::ResponseBuilder::build (spaceIndex, lengthFraction, buildLayout.sampleRate);

    if (response.getNumChannels() == 0)
        return {};

    auto spectra = std::make_unique<ConvolutionResponse> (buildLayout, response);
    spectra->spaceIndex = spaceIndex;
    spectra->lengthFraction = lengthFraction;
    return spectra;
}

std::shared_ptr<const ConvolutionResponse> SpaceLoader::obtain (int spaceIndex, float lengthFraction) const
{
    const auto key = [&]
    {
        const std::scoped_lock lock (layoutLock);
        return vorn::ResponseCache::Key { spaceIndex, lengthFraction, layout };
    }();

    return vorn::ResponseCache::getInstance().get (key, [&] { return build (spaceIndex, lengthFraction); });
}

void SpaceLoader::buildAndPost (int spaceIndex, std::uint64_t ticket, bool immediate)
{
    if (auto response = obtain (spaceIndex, requestedLengthFraction.load()))
    {
        stage.post (std::move (response), ticket, immediate);

        // From another thread (the window, a restore): the worker frees what it will retire.
        workerWake.notify();
    }
}

bool SpaceLoader::prebuildNext()
{
    const auto fraction = requestedLengthFraction.load();

    // A new "length": the set follows it, the old one is let go.
    if (fraction != prebuiltFraction)
    {
        prebuilt = {};
        prebuiltFraction = fraction;
    }

    // The spaces next to the selected one in the list first, as a user steps through it.
    const auto selected = juce::jlimit (0, vorn::numSpaces - 1, selectedSpaceIndex());

    for (int distance = 0; distance < vorn::numSpaces; ++distance)
    {
        for (const auto index : { selected - distance, selected + distance })
        {
            if (index < 0 || index >= vorn::numSpaces || prebuilt[(size_t) index] != nullptr)
                continue;

            if (vorn::ResponseCache::getInstance().getBytesInUse() >= vorn::ResponseCache::prebuildBudgetBytes)
                return false;

            prebuilt[(size_t) index] = obtain (index, fraction);
            return true;
        }
    }

    return false;
}

void SpaceLoader::prepare (const ConvolutionLayout& newLayout)
{
    release();

    {
        const std::scoped_lock lock (layoutLock);
        layout = newLayout;
    }

    requestedLengthFraction.store (ResponseBuilder::lengthFractionFor (lengthParameter.load()));
    parked.store (0);
    buildAndPost (selectedSpaceIndex(), nextTicket++, true);

    const std::scoped_lock lock (workerLock);
    quit = false;
    worker = std::thread ([this] { runWorker(); });
}

void SpaceLoader::release()
{
    // Preparation and release may come from a host's thread while the window starts a load:
    // the handle is only touched under the lock, and joined outside it.
    std::thread stopping;

    {
        const std::scoped_lock lock (workerLock);
        quit = true;
        parked.store (0); // preparation builds the selected space anyway
        stopping = std::move (worker);
    }

    workerWake.notify();

    if (stopping.joinable())
        stopping.join();

    prebuilt = {};
    isLoadingSpace.store (false);
}

void SpaceLoader::requestSpace (int spaceIndex) noexcept
{
    if (spaceIndex >= 0 && spaceIndex < vorn::numSpaces)
    {
        parked.store (nextTicket++ << 8 | (std::uint64_t) (spaceIndex + 1));

        // Offline the audio thread serves it itself, before the next block.
        if (! offline.load (std::memory_order_relaxed))
            workerWake.notify();
    }
}

void SpaceLoader::setOffline (bool isOffline) noexcept
{
    // Back in real time, the spaces not yet built ahead of need are built now.
    if (offline.exchange (isOffline, std::memory_order_relaxed) && ! isOffline)
        workerWake.notify();
}

SpaceLoader::Job SpaceLoader::takeParked() noexcept
{
    const auto request = parked.exchange (0);

    if (request == 0)
        return {};

    return { (int) (request & 0xff) - 1, request >> 8 };
}

void SpaceLoader::switchNow (int spaceIndex, bool immediate) { buildAndPost (spaceIndex, nextTicket++, immediate); }

void SpaceLoader::watchLength() noexcept
{
    const auto fraction = ResponseBuilder::lengthFractionFor (lengthParameter.load());

    if (std::abs ((double) fraction - (double) requestedLengthFraction.load()) > (double) 0.001f)
    {
        requestedLengthFraction.store (fraction);
        requestSpace (selectedSpaceIndex());
    }
}

void SpaceLoader::runWorker()
{
    const auto prebuildFrom = std::chrono::steady_clock::now() + prebuildDelay;
    auto prebuilding = true;

    for (;;)
    {
        Job next;

        // Sleeps until a request or the end wakes it, but looks again while it has work of its
        // own: spaces to build ahead of need, once their time has come, and what a change in
        // flight will retire.
        const auto now = std::chrono::steady_clock::now();
        const auto mayBuildAhead = prebuilding && ! offline.load (std::memory_order_relaxed);
        const auto mayPrebuild = mayBuildAhead && now >= prebuildFrom;
        std::optional<std::chrono::milliseconds> timeout;

        if (mayPrebuild)
            timeout = std::chrono::milliseconds (0);
        else if (stage.hasChangeInFlight())
            timeout = collectInterval;
        else if (mayBuildAhead)
            timeout = std::chrono::ceil<std::chrono::milliseconds> (prebuildFrom - now);

        if (! timeout.has_value() || timeout->count() > 0)
            workerWake.wait (timeout);

        {
            std::unique_lock lock (workerLock);

            if (quit)
                return;

            // Offline, a parked request is the audio thread's to serve before its block, so
            // that a bounce is the same every time; the worker leaves it there.
            if (parked.load() != 0 && ! offline.load (std::memory_order_relaxed))
            {
                // Flagged before the request leaves the mailbox, so that serveOffline always
                // sees one or the other.
                isLoadingSpace.store (true);
                next = takeParked();
            }

            if (next.spaceIndex < 0)
            {
                isLoadingSpace.store (false);
                lock.unlock();
                stage.collectRetired();
                if (mayPrebuild)
                    prebuilding = prebuildNext();

                continue;
            }

            spaceInFlight.store (next.spaceIndex);
        }

        buildAndPost (next.spaceIndex, next.ticket, false);
        prebuilding = true; // a new "length" starts a new set

        const std::scoped_lock lock (workerLock);
        spaceInFlight.store (-1);
        isLoadingSpace.store (false); // a request parked meanwhile still shows in isLoading()
    }
}

void SpaceLoader::serveOffline()
{
    if (parked.load() == 0 && ! isLoadingSpace.load())
        return;

    auto spaceIndex = takeParked().spaceIndex;

    {
        const std::scoped_lock lock (workerLock);

        if (spaceIndex < 0)
            spaceIndex = spaceInFlight.load();

        if (spaceInFlight.load() < 0)
            isLoadingSpace.store (false);
    }

    // A newer ticket than the background build's: its result, when it comes, is dropped.
    if (spaceIndex >= 0)
        switchNow (spaceIndex, false);
}

void SpaceLoader::restore()
{
    requestedLengthFraction.store (ResponseBuilder::lengthFractionFor (lengthParameter.load()));
    parked.store (0);
    switchNow (selectedSpaceIndex(), true);
}
} // namespace vorn
