#pragma once

#include "SignalChain.h"
#include "SpaceLoader.h"

namespace vorn
{
/** The audio engine as the processor sees it: the signal chain, the loader that builds and
    shares the spaces, and the rules of which thread does what. The processor maps its
    parameters and stored state onto it; everything else only reads from it.

    Preparation and release come from the host's threads with the audio stopped; process from
    the audio thread; a space selected from any thread.
*/
class Engine
{
public:
    /** Follows the "space" and "length" parameters, as plain values. */
    Engine (const std::atomic<float>& spaceParameter, const std::atomic<float>& lengthParameter);
    ~Engine();

    /** The rates the plug-in serves. A host asking for another is refused before anything is
        allocated for it. */
    static constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

    static bool servesSampleRate (double sampleRate) noexcept { return sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate; }

    /** Lays every stage out for the rate and block size, starting at these settings, with the
        selected space at the current "length" in service from the first block. False, and
        unprepared (playing silence), for a rate outside the range served, a block size below
        one, or a preparation that ran out of memory. nonRealtime is the host's mode as it
        prepares (a bounce), which each block then confirms. */
    bool prepare (double sampleRate, int maximumBlockSize, const SignalChain::Settings&, bool nonRealtime = false);

    /** Stops the loader's thread and frees what the audio thread retired; prepare starts it
        again. */
    void release();

    bool isPrepared() const noexcept { return prepared.load(); }

    /** Clears every trace of past input; the spaces stay in service. */
    void reset() noexcept;

    /** Runs a block. Offline (nonRealtime), a change still parked is built and caught up
        before the block, so that it lands where it was drawn. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, const SignalChain::Settings&, bool nonRealtime) noexcept;

    /** A space picked: built and posted at once on the message thread (the window), parked for
        the loader's thread from any other (a host's automation). */
    void selectSpace (int spaceIndex);

    /** A space picked by a host's automation, from the audio thread: parked for the loader. */
    void requestSpace (int spaceIndex) noexcept;

    /** A restored project: its space and "length" go into service before the next block. */
    void restore();

    /** The response heard now, or the one being faded from. */
    const ConvolutionResponse* getResponseInService() const noexcept { return chain.getConvolutionStage().getResponseInService(); }

    /** True from the moment a new response is taken until its fade has ended. */
    bool isSwitching() const noexcept { return chain.getConvolutionStage().isSwitching(); }

    /** True while a change is parked or being built, before it reaches the convolution. */
    bool isLoading() const noexcept { return loader.isLoading(); }

    const ConvolutionLayout& getLayout() const noexcept { return chain.getConvolutionStage().getLayout(); }

private:
    SignalChain chain;
    SpaceLoader loader;
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};
} // namespace vorn
