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
      lengthParameter (length),
      loaderThread (LoaderThread::getInstance())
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
        loaderThread.wake();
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

    // Seen by the loader's thread from add on.
    prebuildFrom = std::chrono::steady_clock::now() + prebuildDelay;
    prebuilding = true;
    loaderThread.add (*this);
}

void SpaceLoader::release()
{
    // Returns once the loader's thread is not serving this loader: a build under way ends first.
    loaderThread.remove (*this);

    parked.store (0); // preparation builds the selected space anyway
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
            loaderThread.wake();
    }
}

void SpaceLoader::setOffline (bool isOffline) noexcept
{
    // Back in real time, the spaces not yet built ahead of need are built now.
    if (offline.exchange (isOffline, std::memory_order_relaxed) && ! isOffline)
        loaderThread.wake();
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

std::optional<std::chrono::milliseconds> SpaceLoader::serve()
{
    Job next;

    {
        const std::scoped_lock lock (workerLock);

        // Offline, a parked request is the audio thread's to serve before its block, so that
        // a bounce is the same every time; the worker leaves it there.
        if (parked.load() != 0 && ! offline.load (std::memory_order_relaxed))
        {
            // Flagged before the request leaves the mailbox, so that serveOffline always sees
            // one or the other.
            isLoadingSpace.store (true);
            next = takeParked();
        }

        if (next.spaceIndex >= 0)
            spaceInFlight.store (next.spaceIndex);
        else
            isLoadingSpace.store (false);
    }

    if (next.spaceIndex >= 0)
    {
        buildAndPost (next.spaceIndex, next.ticket, false);
        prebuilding = true; // a new "length" starts a new set

        const std::scoped_lock lock (workerLock);
        spaceInFlight.store (-1);
        isLoadingSpace.store (false); // a request parked meanwhile still shows in isLoading()
        return std::chrono::milliseconds (0);
    }

    stage.collectRetired();

    // Then, at most one space ahead of need per round, so that other instances are served
    // in between; and looked at again while a change in flight will retire more.
    const auto now = std::chrono::steady_clock::now();
    const auto mayBuildAhead = prebuilding && ! offline.load (std::memory_order_relaxed);

    if (mayBuildAhead && now >= prebuildFrom)
    {
        prebuilding = prebuildNext();

        if (prebuilding)
            return std::chrono::milliseconds (0);
    }

    if (stage.hasChangeInFlight())
        return collectInterval;

    if (mayBuildAhead && prebuilding)
        return std::chrono::ceil<std::chrono::milliseconds> (prebuildFrom - now);

    return std::nullopt;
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
