// When and on which thread a space's response is built and put in service.

#include "TestSupport.h"

#include "engine/ResponseBuilder.h"
#include "engine/ResponseCache.h"
#include "engine/SpaceLibrary.h"
#include "engine/SpaceLoader.h"

#include <thread>

namespace
{
void setFromHostThread (Processor& p, const char* id, float plainValue)
{
    std::thread host ([&] { setParameter (p, id, plainValue); });
    host.join();
}

constexpr int tinCan = 27, coffeeCan = 22, glassVase = 26;
} // namespace

class SpaceLoading : public PreparedProcessor
{
protected:
    void processSilentBlocks (int count, int blockSize = 256)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < count; ++i)
        {
            block.clear();
            processor.processBlock (block, midi);
        }
    }

    // Runs blocks until the stage has taken what was delivered and faded it in.
    void runUntilSettled()
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! engine().isLoading(); }));
        processSilentBlocks (1);

        for (int i = 0; i < 400 && engine().isSwitching(); ++i)
            processSilentBlocks (1);

        ASSERT_FALSE (engine().isSwitching());
    }

    const vorn::ConvolutionResponse& inService() { return *engine().getResponseInService(); }
    const vorn::Engine& engine() { return processor.getEngine(); }
};

// Whoever changes "space", the window on the message thread or a host's automation on its
// own thread, hands the engine the same one word: nothing is built on the caller's thread, and
// the loader's own thread takes it up, with no timer or window involved, and fades it in.
TEST_F (SpaceLoading, AChangeFromTheWindowOrAHostIsBuiltByTheLoaderAndFadesIn)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();
    processSilentBlocks (1);

    for (const auto fromWindow : { true, false })
    {
        SCOPED_TRACE (fromWindow ? "window" : "host thread");
        const auto target = fromWindow ? glassVase : coffeeCan;
        const auto* before = &inService();

        if (fromWindow)
            setParameter (processor, "space", (float) target);
        else
            setFromHostThread (processor, "space", (float) target);

        EXPECT_EQ (&inService(), before);
        EXPECT_EQ (engine().getDesired().spaceIndex, target);

        const auto changedAt = juce::Time::getMillisecondCounterHiRes();

        while (engine().isLoading() && juce::Time::getMillisecondCounterHiRes() < changedAt + 2000.0)
            std::this_thread::yield();

        EXPECT_FALSE (engine().isLoading()) << "nothing took the change up";
        EXPECT_EQ (&inService(), before) << "put in service without a block";
        processSilentBlocks (1);
        EXPECT_TRUE (engine().isSwitching());
        runUntilSettled();
        EXPECT_EQ (inService().spaceIndex, target);
    }
}

TEST (SpaceLoader, BadIndicesBuildNothing)
{
    vorn::ConvolutionStage stage;
    const vorn::DesiredSpace desired (0, 1.0f);
    vorn::SpaceLoader loader (stage, desired);
    const auto layout = vorn::ConvolutionStage::layoutFor (48000.0, 512);
    stage.prepare (layout, 512);
    loader.prepare (layout);

    EXPECT_EQ (loader.build (30, 1.0f), nullptr);
    EXPECT_EQ (loader.build (-1, 1.0f), nullptr);
    EXPECT_NE (loader.build (0, 1.0f), nullptr);
}

TEST_F (SpaceLoading, PreparationPutsTheSelectedSpaceAtItsLengthInServiceForTheFirstBlock)
{
    setParameter (processor, "space", (float) tinCan);
    setParameter (processor, "length", 40.0f);
    setFromHostThread (processor, "space", (float) glassVase); // parked before preparation
    prepare (96000.0, 512);
    processSilentBlocks (1);

    EXPECT_EQ (inService().spaceIndex, glassVase);
    EXPECT_FLOAT_EQ (inService().lengthFraction, 0.4f);
    EXPECT_EQ (inService().getLength(), vorn::ResponseBuilder::build (glassVase, 0.4f, 96000.0).getNumSamples());
    EXPECT_FALSE (engine().isSwitching());
    EXPECT_FALSE (engine().isLoading());
}

// "length" below 10 % plays as 10 %: moving it about down there rebuilds nothing, and the
// response is the one built, and cached, for 10 %.
TEST_F (SpaceLoading, LengthsBelowTheShortestPlayTheShortestAndRebuildNothing)
{
    setParameter (processor, "space", (float) tinCan);
    setParameter (processor, "length", 10.0f);
    prepare();
    processSilentBlocks (1);
    const auto* shortest = &inService();
    EXPECT_FLOAT_EQ (shortest->lengthFraction, 0.1f);

    for (const auto length : { 5.0f, 1.0f, 9.9f, 3.0f })
    {
        SCOPED_TRACE (length);
        setFromHostThread (processor, "length", length);
        processSilentBlocks (1);
        juce::Thread::sleep (30);
        processSilentBlocks (2);
        EXPECT_FALSE (engine().isLoading());
        EXPECT_FALSE (engine().isSwitching());
        EXPECT_EQ (&inService(), shortest);
    }

    EXPECT_FLOAT_EQ (vorn::ResponseBuilder::lengthFractionFor (2.0f), 0.1f);
    EXPECT_FLOAT_EQ (vorn::ResponseBuilder::lengthFractionFor (55.0f), 0.55f);
}

TEST_F (SpaceLoading, ANewLengthRebuildsTheSpaceButJitterDoesNot)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();
    processSilentBlocks (1);
    const auto* before = &inService();

    setFromHostThread (processor, "length", 99.95f);
    processSilentBlocks (1);
    EXPECT_FALSE (engine().isLoading());
    juce::Thread::sleep (30);
    processSilentBlocks (2);
    EXPECT_EQ (&inService(), before);
    EXPECT_FALSE (engine().isSwitching());

    // A slow ramp still counts once it has moved away from the length last asked for.
    for (auto length = 99.95f; length > 99.0f; length -= 0.05f)
    {
        setFromHostThread (processor, "length", length);
        processSilentBlocks (1);
    }

    runUntilSettled();
    EXPECT_LT (inService().lengthFraction, 0.9995f);
}

TEST_F (SpaceLoading, ABackgroundBuildOvertakenByAWindowSwitchIsDropped)
{
    prepare();
    processSilentBlocks (1);

    setFromHostThread (processor, "space", (float) coffeeCan);
    setParameter (processor, "space", (float) glassVase);
    runUntilSettled();
    processSilentBlocks (200);
    EXPECT_EQ (inService().spaceIndex, glassVase);
}

TEST_F (SpaceLoading, ARestoredStatePlaysFromTheNextBlock)
{
    prepare();
    processSilentBlocks (10);

    Processor source;
    setParameter (source, "space", (float) glassVase);
    setParameter (source, "length", 60.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    // Hosts restore from a thread of their own.
    std::thread host ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();

    processSilentBlocks (1);
    EXPECT_EQ (inService().spaceIndex, glassVase);
    EXPECT_FLOAT_EQ (inService().lengthFraction, 0.6f);
    EXPECT_FALSE (engine().isSwitching());
}

TEST_F (SpaceLoading, OfflineTheAudioThreadServesAParkedChangeBeforeTheNextBlock)
{
    prepare();
    processor.setNonRealtime (true);
    processSilentBlocks (1);

    setFromHostThread (processor, "space", (float) coffeeCan);
    processSilentBlocks (1);
    EXPECT_FALSE (engine().isLoading());
    EXPECT_TRUE (engine().isSwitching());

    processSilentBlocks (200);
    EXPECT_EQ (inService().spaceIndex, coffeeCan);
}

TEST (SpaceLoadingLifetime, DestroyingDuringABackgroundBuildWaitsForIt)
{
    auto processor = std::make_unique<Processor>();
    processor->setRateAndBufferSizeDetails (192000.0, 512);
    processor->prepareToPlay (192000.0, 512);
    std::thread ([&] { setParameter (*processor, "space", 1.0f); }).join();

    // The longest space at the highest rate is parked or being built when the processor goes,
    // among the spaces built ahead of need; under the sanitizers a build that outlived it would
    // be caught writing to freed memory.
    ASSERT_TRUE (processor->getEngine().isLoading());
    processor.reset();
}

namespace
{
/** The response some instance holds for a space at a layout and length, or nothing: never
    builds one. */
std::shared_ptr<const vorn::ConvolutionResponse> liveResponse (int space, float lengthFraction, const vorn::ConvolutionLayout& layout)
{
    return vorn::ResponseCache::getInstance().get ({ space, lengthFraction, layout }, [] { return nullptr; });
}

int countLive (float lengthFraction, const vorn::ConvolutionLayout& layout)
{
    auto live = 0;

    for (int space = 0; space < vorn::numSpaces; ++space)
        live += liveResponse (space, lengthFraction, layout) != nullptr ? 1 : 0;

    return live;
}

// Waits for building ahead of need to start, then until the process's responses have stopped
// changing for half a second.
void waitForPrebuilding()
{
    std::this_thread::sleep_for (vorn::SpaceLoader::prebuildDelay + std::chrono::milliseconds (100));
    auto bytes = vorn::ResponseCache::getInstance().getBytesInUse();

    for (int still = 0, waited = 0; still < 5 && waited < 600; ++waited)
    {
        juce::Thread::sleep (100);
        const auto now = vorn::ResponseCache::getInstance().getBytesInUse();
        still = now == bytes ? still + 1 : 0;
        bytes = now;
    }
}
} // namespace

// An instance whose space never changes holds only the space it plays, however long it runs,
// and a space chosen before anything plays (a host setting up a project through its
// parameters) is no switch; once a switch is likely, after a first change of space while
// playing or with the window open, the others are built ahead of need.
TEST (SpacesBuiltAheadOfNeed, OnlyOnceASwitchIsLikely)
{
    for (const auto trigger : { "a first switch", "the window opened" })
    {
        SCOPED_TRACE (trigger);
        const auto baseline = vorn::ResponseCache::getInstance().getBytesInUse();
        Processor processor;
        setParameter (processor, "space", (float) glassVase);
        setFromHostThread (processor, "space", (float) coffeeCan);
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        processor.processBlock (block, midi);
        waitForPrebuilding();

        const auto& engine = processor.getEngine();
        const auto layout = engine.getLayout();
        EXPECT_EQ (countLive (1.0f, layout), 1);
        EXPECT_EQ (vorn::ResponseCache::getInstance().getBytesInUse(), baseline + engine.getResponseInService()->getMemorySize());

        if (juce::String (trigger) == "a first switch")
        {
            setFromHostThread (processor, "space", (float) tinCan);
            EXPECT_TRUE (runMessageLoopUntil ([&] { return ! engine.isLoading(); }));
        }
        else
        {
            std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
            processor.editorBeingDeleted (window.get());
        }

        waitForPrebuilding();
        EXPECT_EQ (countLive (1.0f, layout), vorn::numSpaces);
        processor.releaseResources();
    }
}

// Once a switch is likely (here the space changed while playing), every space is
// built ahead of need at 48 kHz, once for the whole process: a second instance adds no
// response of its own, plays the very same one, and a switch by automation then builds
// nothing. When the instances go, so do their responses.
TEST_F (SpaceLoading, EverySpaceIsBuiltAheadOfNeedOnceForEveryInstance)
{
    const auto baseline = vorn::ResponseCache::getInstance().getBytesInUse();
    prepare();
    processSilentBlocks (1);
    setParameter (processor, "space", (float) tinCan);
    runUntilSettled();
    waitForPrebuilding();

    const auto layout = engine().getLayout();
    ASSERT_EQ (countLive (1.0f, layout), vorn::numSpaces);
    const auto bytes = vorn::ResponseCache::getInstance().getBytesInUse();
    EXPECT_LE (bytes - baseline, vorn::ResponseCache::prebuildBudgetBytes);

    {
        Processor second;
        setParameter (second, "space", (float) tinCan);
        second.setRateAndBufferSizeDetails (48000.0, 512);
        second.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        second.processBlock (block, midi);
        waitForPrebuilding();

        EXPECT_EQ (vorn::ResponseCache::getInstance().getBytesInUse(), bytes);
        ASSERT_NE (second.getEngine().getResponseInService(), nullptr);
        EXPECT_EQ (second.getEngine().getResponseInService(), &inService());
        second.releaseResources();
    }

    const auto prebuilt = liveResponse (glassVase, 1.0f, layout);
    setFromHostThread (processor, "space", (float) glassVase);
    runUntilSettled();
    EXPECT_EQ (&inService(), prebuilt.get());

    processor.releaseResources();
    EXPECT_EQ (vorn::ResponseCache::getInstance().getBytesInUse(), baseline + prebuilt->getMemorySize());
}

// Offline (a bounce, a command-line render) nothing is built ahead of need: the render holds
// the one space it plays, however long it runs; back in real time the set is built ahead.
TEST_F (SpaceLoading, OfflineNothingIsBuiltAheadOfNeed)
{
    const auto baseline = vorn::ResponseCache::getInstance().getBytesInUse();
    prepare();
    processor.setNonRealtime (true);
    processSilentBlocks (1);
    setParameter (processor, "space", (float) tinCan); // a switch, served before the next block

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (vorn::SpaceLoader::prebuildDelay.count() * 2 + 500);

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        processSilentBlocks (10);
        juce::Thread::sleep (5);
    }

    const auto layout = engine().getLayout();
    EXPECT_EQ (countLive (1.0f, layout), 1);
    EXPECT_EQ (vorn::ResponseCache::getInstance().getBytesInUse(), baseline + inService().getMemorySize());

    processor.setNonRealtime (false);
    processSilentBlocks (1);
    waitForPrebuilding();
    EXPECT_EQ (countLive (1.0f, layout), vorn::numSpaces);
}

// Above the budget (192 kHz) the spaces nearest the selected one in the list are built ahead,
// the rest on demand; a new "length" builds the space in service first, and the set follows.
TEST_F (SpaceLoading, AboveTheBudgetTheNearestSpacesComeFirstAndTheSetFollowsTheLength)
{
    const auto baseline = vorn::ResponseCache::getInstance().getBytesInUse();
    constexpr int selected = 15;
    prepare (192000.0, 512);
    processSilentBlocks (1);
    setParameter (processor, "space", (float) selected);
    runUntilSettled();
    waitForPrebuilding();

    const auto layout = engine().getLayout();
    const auto live = countLive (1.0f, layout);
    EXPECT_GT (live, 2);
    EXPECT_LT (live, vorn::numSpaces);
    EXPECT_LT (vorn::ResponseCache::getInstance().getBytesInUse() - baseline,
               vorn::ResponseCache::prebuildBudgetBytes + inService().getMemorySize());

    // Nearest first: whatever is built lies within a band around the selected space.
    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        if (std::abs (space - selected) <= (live - 1) / 2)
        {
            EXPECT_NE (liveResponse (space, 1.0f, layout), nullptr) << space;
        }
    }

    // A space beyond the band is built on demand.
    setFromHostThread (processor, "space", 0.0f);
    runUntilSettled();
    EXPECT_EQ (inService().spaceIndex, 0);

    setFromHostThread (processor, "length", 50.0f);
    processSilentBlocks (1);
    runUntilSettled();
    EXPECT_FLOAT_EQ (inService().lengthFraction, 0.5f);
    waitForPrebuilding();
    EXPECT_GT (countLive (0.5f, layout), 2);
    EXPECT_LE (countLive (1.0f, layout), 1); // only what the stage may still hold
}
