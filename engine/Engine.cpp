#include "Engine.h"
#include "ResponseBuilder.h"

#include <cmath>
#include <new>

namespace vorn
{
Engine::Engine (int spaceIndex, float lengthPercent)
    : desired (juce::jlimit (0, numSpaces - 1, spaceIndex), ResponseBuilder::lengthFractionFor (lengthPercent)),
      loader (chain.getConvolutionStage(), desired)
{}

Engine::~Engine() { release(); }

bool Engine::prepare (double sampleRate, int maximumBlockSize, const SignalChain::Settings& settings, bool nonRealtime)
{
    release();

    if (! servesSampleRate (sampleRate) || maximumBlockSize < 1)
        return false;

    try
    {
        chain.prepare (sampleRate, maximumBlockSize, settings);
        loader.setOffline (nonRealtime);
        loader.prepare (chain.getConvolutionStage().getLayout());
    }
    catch (const std::bad_alloc&)
    {
        release();
        return false;
    }

    hasPlayed.store (false);
    prepared.store (true);
    return true;
}

void Engine::release()
{
    loader.release();
    chain.getConvolutionStage().collectRetired();
    prepared.store (false);
}

void Engine::reset() noexcept { chain.reset(); }

void Engine::process (juce::AudioBuffer<float>& buffer, int numInputChannels, const SignalChain::Settings& settings,
                      bool nonRealtime) noexcept
{
    if (! prepared.load (std::memory_order_relaxed))
    {
        buffer.clear();
        return;
    }

    loader.setOffline (nonRealtime);
    chain.getConvolutionStage().setNonRealtime (nonRealtime);

    // A bounce runs faster than any thread: it serves changes itself, before the block.
    // If that build fails (it can only run out of memory), the response in service stays.
    if (nonRealtime)
    {
        try
        {
            loader.serveOffline();
        }
        catch (const std::bad_alloc&)
        {}
    }

    chain.process (buffer, numInputChannels, settings);
    hasPlayed.store (true, std::memory_order_relaxed);

    // What the block took out of service, a bounce frees itself: nothing else runs for it.
    if (nonRealtime)
        chain.getConvolutionStage().collectRetired();
}

void Engine::setSpace (int spaceIndex) noexcept
{
    if (spaceIndex >= 0 && spaceIndex < numSpaces && desired.setSpace (spaceIndex))
    {
        // A space chosen before anything has played is a setting (a host setting up a project
        // through its parameters), not a switch.
        if (hasPlayed.load (std::memory_order_relaxed))
            loader.expectSwitches();

        loader.changed();
    }
}

void Engine::expectSwitches() noexcept
{
    loader.expectSwitches();
    loader.changed();
}

void Engine::setLength (float lengthPercent) noexcept
{
    if (std::isfinite (lengthPercent) && desired.setLength (ResponseBuilder::lengthFractionFor (lengthPercent)))
        loader.changed();
}

void Engine::restore (int spaceIndex, float lengthPercent)
{
    if (spaceIndex < 0 || spaceIndex >= numSpaces || ! std::isfinite (lengthPercent))
        return;

    desired.set (spaceIndex, ResponseBuilder::lengthFractionFor (lengthPercent));

    if (prepared.load())
        loader.restore();
}
} // namespace vorn
