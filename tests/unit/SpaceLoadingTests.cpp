// When and on which thread a space's response is built and put in service.

#include "TestSupport.h"

#include "engine/ResponseBuilder.h"
#include "engine/SpaceLibrary.h"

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
        ASSERT_TRUE (runMessageLoopUntil ([this] { return loader().pendingSpaceIndex.load() < 0 && ! loader().isLoadingIR.load(); }));
        processSilentBlocks (1);

        for (int i = 0; i < 400 && stage().isSwitching(); ++i)
            processSilentBlocks (1);

        ASSERT_FALSE (stage().isSwitching());
    }

    const ConvolutionResponse& inService() { return *stage().getResponseInService(); }
    SpaceLoader& loader() { return processor.getSpaceLoader(); }
    ConvolutionStage& stage() { return processor.getSignalChain().getConvolutionStage(); }
};

// Automation arrives on the host's audio thread, which must not build: the change is parked,
// and the loader's own thread finds it within milliseconds, with no timer or window involved.
TEST_F (SpaceLoading, AHostThreadChangeIsParkedAndTakenByTheLoaderWithinMilliseconds)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();
    processSilentBlocks (1);

    const auto* before = &inService();
    setFromHostThread (processor, "space", (float) coffeeCan);
    EXPECT_EQ (&inService(), before);

    const auto parkedAt = juce::Time::getMillisecondCounterHiRes();

    while (loader().pendingSpaceIndex.load() >= 0 && juce::Time::getMillisecondCounterHiRes() < parkedAt + 1000.0)
        std::this_thread::yield();

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - parkedAt, 50.0);
    runUntilSettled();
    EXPECT_EQ (inService().spaceIndex, coffeeCan);
}

TEST_F (SpaceLoading, AWindowChangeIsBuiltAtOnceAndFadesInLikeAnyOther)
{
    prepare();
    processSilentBlocks (1);

    setParameter (processor, "space", (float) glassVase);
    EXPECT_EQ (loader().pendingSpaceIndex.load(), -1);
    processSilentBlocks (1);
    EXPECT_TRUE (stage().isSwitching());
    runUntilSettled();
    EXPECT_EQ (inService().spaceIndex, glassVase);
}

TEST_F (SpaceLoading, BadIndicesBuildNothing)
{
    prepare();
    EXPECT_EQ (loader().build (30, 1.0f), nullptr);
    EXPECT_EQ (loader().build (-1, 1.0f), nullptr);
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
    EXPECT_FALSE (stage().isSwitching());
    EXPECT_EQ (loader().pendingSpaceIndex.load(), -1);
}

TEST_F (SpaceLoading, ANewLengthRebuildsTheSpaceButJitterDoesNot)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();
    processSilentBlocks (1);
    const auto* before = &inService();

    setFromHostThread (processor, "length", 99.95f);
    processSilentBlocks (1);
    EXPECT_EQ (loader().pendingSpaceIndex.load(), -1);
    juce::Thread::sleep (30);
    processSilentBlocks (2);
    EXPECT_EQ (&inService(), before);
    EXPECT_FALSE (stage().isSwitching());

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

    loader().startLoad (coffeeCan);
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
    EXPECT_FALSE (stage().isSwitching());
}

TEST_F (SpaceLoading, OfflineTheAudioThreadServesAParkedChangeBeforeTheNextBlock)
{
    prepare();
    processor.setNonRealtime (true);
    processSilentBlocks (1);

    setFromHostThread (processor, "space", (float) coffeeCan);
    processSilentBlocks (1);
    EXPECT_EQ (loader().pendingSpaceIndex.load(), -1);
    EXPECT_TRUE (stage().isSwitching());

    processSilentBlocks (200);
    EXPECT_EQ (inService().spaceIndex, coffeeCan);
}

TEST (SpaceLoadingLifetime, DestroyingDuringABackgroundBuildWaitsForIt)
{
    auto processor = std::make_unique<Processor>();
    processor->setRateAndBufferSizeDetails (192000.0, 512);
    processor->prepareToPlay (192000.0, 512);
    processor->getSpaceLoader().startLoad (1);

    // The longest space at the highest rate is still being built when the processor goes;
    // under the sanitizers a build that outlived it would be caught writing to freed memory.
    ASSERT_TRUE (processor->getSpaceLoader().isLoadingIR.load());
    processor.reset();
}
