#include "SpaceLoader.h"
#include "ResponseBuilder.h"
#include "ResponseCache.h"
#include "SpaceLibrary.h"

#include <cmath>
#include <optional>

namespace vorn
{
SpaceLoader::SpaceLoader (ConvolutionStage& stageToFeed, const DesiredSpace& wish)
    : stage (stageToFeed),
      desired (wish),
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

void SpaceLoader::buildAndPost (const DesiredSpace::State& wish, bool immediate)
{
    if (auto response = obtain (wish.spaceIndex, wish.lengthFraction))
    {
        stage.post (std::move (response), wish.generation, immediate);

        // The worker frees what the audio thread will retire.
        loaderThread.wake();
    }
}

bool SpaceLoader::prebuildNext()
{
    const auto wish = desired.load();
    const auto fraction = wish.lengthFraction;

    // A new "length": the set follows it, the old one is let go.
    if (fraction != prebuiltFraction)
    {
        prebuilt = {};
        prebuiltFraction = fraction;
    }

    // The spaces next to the selected one in the list first, as a user steps through it.
    const auto selected = juce::jlimit (0, vorn::numSpaces - 1, wish.spaceIndex);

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

    const auto wish = desired.load();
    taken.store (wish.generation);
    buildAndPost (wish, true);

    // Seen by the loader's thread from add on.
    prebuildFrom = std::chrono::steady_clock::now() + prebuildDelay;
    prebuilding = true;
    loaderThread.add (*this);
}

void SpaceLoader::release()
{
    // Returns once the loader's thread is not serving this loader: a build under way ends first.
    loaderThread.remove (*this);

    prebuilt = {};
    isLoadingSpace.store (false);
}

void SpaceLoader::changed() noexcept
{
    if (! offline.load (std::memory_order_relaxed))
        loaderThread.wake();
}

void SpaceLoader::setOffline (bool isOffline) noexcept
{
    // Back in real time, a change an offline block left and the spaces not yet built ahead of
    // need are built now.
    if (offline.exchange (isOffline, std::memory_order_relaxed) && ! isOffline)
        loaderThread.wake();
}

std::optional<DesiredSpace::State> SpaceLoader::take() noexcept
{
    const auto wish = desired.load();

    if (taken.exchange (wish.generation) == wish.generation)
        return {};

    return wish;
}

std::optional<std::chrono::milliseconds> SpaceLoader::serve()
{
    std::optional<DesiredSpace::State> next;

    {
        const std::scoped_lock lock (workerLock);

        // Offline, a change is the audio thread's to serve before its block, so that a bounce
        // is the same every time; the worker leaves it.
        if (! offline.load (std::memory_order_relaxed) && desired.load().generation != taken.load())
        {
            // Flagged before the change is taken, so that isLoading and serveOffline always
            // see one or the other.
            isLoadingSpace.store (true);
            next = take();
        }

        inFlight = next;

        if (! next.has_value())
            isLoadingSpace.store (false);
    }

    if (next.has_value())
    {
        buildAndPost (*next, false);
        prebuilding = true; // a new "length" starts a new set

        const std::scoped_lock lock (workerLock);
        inFlight.reset();
        isLoadingSpace.store (false); // a change made meanwhile still shows in isLoading()
        return std::chrono::milliseconds (0);
    }

    stage.collectRetired();

    // Then, at most one space ahead of need per round, so that other instances are served
    // in between; and looked at again while a change in flight will retire more.
    const auto now = std::chrono::steady_clock::now();
    const auto mayBuildAhead = prebuilding && switchesLikely.load() && ! offline.load (std::memory_order_relaxed);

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
    if (! isLoading())
        return;

    auto wish = take();

    {
        const std::scoped_lock lock (workerLock);

        // The background thread's build, when it comes, lands at no sample of ours: built here
        // again, the later of the two posts for its generation is dropped.
        if (! wish.has_value())
            wish = inFlight;

        if (! inFlight.has_value())
            isLoadingSpace.store (false);
    }

    if (wish.has_value())
        buildAndPost (*wish, false);
}

void SpaceLoader::restore()
{
    const auto wish = desired.load();
    taken.store (wish.generation);
    buildAndPost (wish, true);
}
} // namespace vorn
