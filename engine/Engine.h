#pragma once

#include "DesiredSpace.h"
#include "SignalChain.h"
#include "SpaceLoader.h"

namespace vorn
{
/** The audio engine as the processor sees it: the signal chain, the loader that builds and
    shares the spaces, and the rules of which thread does what. The processor maps its
    parameters and stored state onto it; everything else only reads from it.

    Preparation and release come from the host's threads with the audio stopped; process from
    the audio thread. The space and "length" reach it one way from every thread (a host's
    automation, the window, a restore): as one word, DesiredSpace, which the loader builds.
*/
class Engine
{
public:
    /** Starts out wanting this space at this "length" (in percent). */
    Engine (int spaceIndex, float lengthPercent);
    ~Engine();

    /** The rates the plug-in serves. A host asking for another is refused before anything is
        allocated for it. */
    static constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

    static bool servesSampleRate (double sampleRate) noexcept { return sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate; }

    /** Lays every stage out for the rate and block size, starting at these settings, with the
        space desired in service from the first block. False, and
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

    /** Runs a block. Offline (nonRealtime), a change not yet built is built and caught up
        before the block, so that it lands where it was drawn, and what the block takes out of
        service is freed after it. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, const SignalChain::Settings&, bool nonRealtime) noexcept;

    /** Any thread, the audio thread included (it stores one word and wakes the loader without
        a lock): the space or the "length" (in percent) to play, built by the loader's thread
        and crossfaded in. A space outside the list is ignored; lengths below the shortest are
        the shortest (ResponseBuilder::lengthFractionFor), so moving about there changes
        nothing. */
    void setSpace (int spaceIndex) noexcept;
    void setLength (float lengthPercent) noexcept;

    /** Any thread: a switch is likely from now on (the window opened), so the other spaces are
        built ahead of need, as they are once the space has changed while playing. Until then
        an instance holds only the space it plays. */
    void expectSwitches() noexcept;

    /** A restored project, from the message thread: its space and "length" go into service
        before the next block, replacing the sound at once. */
    void restore (int spaceIndex, float lengthPercent);

    /** What the engine should be playing now. */
    DesiredSpace::State getDesired() const noexcept { return desired.load(); }

    /** The response heard now, or the one being faded from. */
    const ConvolutionResponse* getResponseInService() const noexcept { return chain.getConvolutionStage().getResponseInService(); }

    /** True from the moment a new response is taken until its fade has ended. */
    bool isSwitching() const noexcept { return chain.getConvolutionStage().isSwitching(); }

    /** True while a change waits for the loader or is being built, before it reaches the
        convolution. */
    bool isLoading() const noexcept { return loader.isLoading(); }

    const ConvolutionLayout& getLayout() const noexcept { return chain.getConvolutionStage().getLayout(); }

private:
    DesiredSpace desired;
    SignalChain chain;
    SpaceLoader loader;
    std::atomic<bool> prepared { false };
    std::atomic<bool> hasPlayed { false }; // a block since preparation

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};
} // namespace vorn
