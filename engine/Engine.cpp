/*
 * Runs the signal chain and the loader in the order they depend on each other. prepare() lays the
 * chain out first, because the loader takes its layout from the convolution stage.
 */
#include "Engine.h"

#include <juce_events/juce_events.h>

namespace vorn
{
// chain is declared before loader, so the stage exists before the loader refers to it and outlives
// it.
Engine::Engine (const std::atomic<float>& spaceParameter, const std::atomic<float>& lengthParameter)
    : loader (chain.getConvolutionStage(), spaceParameter, lengthParameter)
{}

Engine::~Engine() { release(); }

void Engine::prepare (double sampleRate, int maximumBlockSize, const SignalChain::Settings& settings)
{
    release();
    chain.prepare (sampleRate, maximumBlockSize, settings);
    loader.prepare (chain.getConvolutionStage().getLayout());
    prepared.store (true);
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
    loader.watchLength();
    // Set ahead of the block: the stage reads it on taking a delivery, to catch up at once or
    // spread the work.
    chain.getConvolutionStage().setNonRealtime (nonRealtime);

    // A bounce runs faster than any thread: it serves parked changes itself, before the block.
    if (nonRealtime)
        loader.serveOffline();

    chain.process (buffer, numInputChannels, settings);
}

void Engine::selectSpace (int spaceIndex)
{
    if (spaceIndex < 0 || spaceIndex >= numSpaces)
        return;

    // Before prepare(), even the message thread only leaves a request.
    if (prepared.load() && juce::MessageManager::existsAndIsCurrentThread())
        loader.switchNow (spaceIndex, false);
    else
        loader.requestSpace (spaceIndex);
}

void Engine::restore() { loader.restore(); }
} // namespace vorn
