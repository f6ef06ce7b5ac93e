#include "Engine.h"

#include <juce_events/juce_events.h>

#include <new>

namespace vorn
{
Engine::Engine (const std::atomic<float>& spaceParameter, const std::atomic<float>& lengthParameter)
    : loader (chain.getConvolutionStage(), spaceParameter, lengthParameter)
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

    loader.watchLength();
    loader.setOffline (nonRealtime);
    chain.getConvolutionStage().setNonRealtime (nonRealtime);

    // A bounce runs faster than any thread: it serves parked changes itself, before the block.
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
}

void Engine::selectSpace (int spaceIndex)
{
    if (spaceIndex < 0 || spaceIndex >= numSpaces)
        return;

    if (prepared.load() && juce::MessageManager::existsAndIsCurrentThread())
        loader.switchNow (spaceIndex, false);
    else
        loader.requestSpace (spaceIndex);
}

void Engine::requestSpace (int spaceIndex) noexcept
{
    if (spaceIndex >= 0 && spaceIndex < numSpaces)
        loader.requestSpace (spaceIndex);
}

void Engine::restore() { loader.restore(); }
} // namespace vorn
