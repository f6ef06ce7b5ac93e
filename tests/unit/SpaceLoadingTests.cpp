// When and on which thread a space's response is built and handed over.

#include "TestSupport.h"

#include "engine/SpaceLibrary.h"

#include <thread>

namespace
{
void setFromHostThread (Processor& p, const char* id, float plainValue)
{
    std::thread host ([&] { setParameter (p, id, plainValue); });
    host.join();
}

int expectedLength (int frames, float fraction)
{
    const auto keep = (int) std::round ((float) frames * juce::jlimit (0.1f, 1.0f, fraction));
    return keep + juce::jmin (frames - keep, 2048);
}

constexpr int tinCan = 27;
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

    PartitionedConvolution* currentConvolution()
    {
        return ProcessorTestAccess::convolutions (processor)[(size_t) ProcessorTestAccess::activeConvolution (processor)].get();
    }
};

TEST_F (SpaceLoading, HostThreadChangeIsParkedThenServedThroughTheLoader)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();
    auto* before = currentConvolution();

    setFromHostThread (processor, "space", 22.0f);
    EXPECT_EQ (processor.pendingSpaceIndex.load(), 22);
    EXPECT_EQ (currentConvolution(), before);

    processor.servePendingSpaceRequest();
    EXPECT_EQ (processor.pendingSpaceIndex.load(), -1);
    ProcessorTestAccess::waitForLoader (processor);
    EXPECT_FALSE (processor.isLoadingIR.load());
    ASSERT_TRUE (ProcessorTestAccess::hasPendingConvolution (processor));
    auto* delivered = ProcessorTestAccess::pendingConvolution (processor);

    processSilentBlocks (1);
    EXPECT_EQ (currentConvolution(), delivered);
}

TEST_F (SpaceLoading, WithNoWindowOpenTheProcessorServesParkedChangesItself)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();

    setFromHostThread (processor, "space", 23.0f);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ProcessorTestAccess::hasPendingConvolution (processor); }, 3000));
    EXPECT_EQ (processor.pendingSpaceIndex.load(), -1);
}

TEST_F (SpaceLoading, OutOfRangeIndicesAreIgnoredAndFractionsTruncate)
{
    prepare();

    std::thread host ([this]
    {
        processor.parameterChanged ("space", 30.0f);
        processor.parameterChanged ("space", -1.0f);
        EXPECT_EQ (processor.pendingSpaceIndex.load(), -1);

        processor.parameterChanged ("space", 29.99f);
        EXPECT_EQ (processor.pendingSpaceIndex.load(), 29);

        processor.parameterChanged ("reverb", 3.0f);
        EXPECT_EQ (processor.pendingSpaceIndex.load(), 29);
    });
    host.join();

    processor.startIRLoad (30);
    processor.startIRLoad (-1);
    EXPECT_FALSE (processor.isLoadingIR.load());
    EXPECT_EQ (processor.createConvolutionForSpace (30), nullptr);
    EXPECT_EQ (processor.createConvolutionForSpace (-1), nullptr);
}

TEST_F (SpaceLoading, ChangeBeforePreparationIsLoadedByThePreparation)
{
    setParameter (processor, "space", 5.0f);
    EXPECT_EQ (processor.pendingSpaceIndex.load(), 5);

    prepare();
    EXPECT_EQ (ProcessorTestAccess::loadedSpaceIndex (processor), 5);
    EXPECT_NE (currentConvolution(), nullptr);

    // The request is served: nothing rebuilds the same space later.
    EXPECT_EQ (processor.pendingSpaceIndex.load(), -1);
}

TEST_F (SpaceLoading, PreparationBuildsAtTheCurrentLength)
{
    setParameter (processor, "space", (float) tinCan);
    setParameter (processor, "length", 40.0f);
    prepare();

    auto reference = processor.createConvolutionForSpace (tinCan);
    ASSERT_NE (currentConvolution(), nullptr);
    EXPECT_EQ (currentConvolution()->getCurrentIRSize(), reference->getCurrentIRSize());
    EXPECT_FLOAT_EQ (ProcessorTestAccess::irLengthFraction (processor), 0.4f);
}

TEST_F (SpaceLoading, LengthFollowsSlowRampsAndIgnoresJitter)
{
    setParameter (processor, "space", (float) tinCan);
    prepare (48000.0, 256);

    // Jitter of 0.05 points around the built length never asks for a rebuild.
    for (int i = 0; i < 50; ++i)
    {
        setParameter (processor, "length", i % 2 == 0 ? 99.95f : 100.0f);
        processSilentBlocks (1);
        ASSERT_EQ (processor.pendingSpaceIndex.load(), -1);
    }

    // A ramp of 0.05 points per block asks once it is more than 0.1 points away.
    int requests = 0;

    for (int i = 1; i <= 40; ++i)
    {
        setParameter (processor, "length", 100.0f - 0.05f * (float) i);
        processSilentBlocks (1);

        if (processor.pendingSpaceIndex.exchange (-1) == tinCan)
            ++requests;
    }

    EXPECT_GE (requests, 10);
    EXPECT_NEAR (ProcessorTestAccess::irLengthFraction (processor), 0.98f, 1.0e-6f);

    setParameter (processor, "length", 97.8f);
    processSilentBlocks (1);
    EXPECT_EQ (processor.pendingSpaceIndex.load(), tinCan);
}

TEST_F (SpaceLoading, ReloadAfterLengthChangeRebuildsTheCurrentSpaceAtTheNewLength)
{
    setParameter (processor, "space", 0.0f);
    prepare (48000.0, 256);
    setParameter (processor, "space", (float) tinCan);
    setParameter (processor, "length", 10.0f);
    processSilentBlocks (1);

    ASSERT_EQ (processor.pendingSpaceIndex.load(), tinCan);
    processor.servePendingSpaceRequest();
    ProcessorTestAccess::waitForLoader (processor);
    ASSERT_TRUE (ProcessorTestAccess::hasPendingConvolution (processor));

    EXPECT_EQ (ProcessorTestAccess::pendingConvolution (processor)->getCurrentIRSize(),
               expectedLength (vorn::decodeSpaceResponse (tinCan).getNumSamples(), 0.1f));
}

TEST_F (SpaceLoading, QuickSecondLoadWaitsForTheFirstAndReplacesItsDelivery)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();

    processor.startIRLoad (tinCan);
    juce::Thread::sleep (20);
    processor.startIRLoad (tinCan);

    // The second call joined the first, which had begun and so delivered.
    EXPECT_TRUE (processor.isLoadingIR.load() || ProcessorTestAccess::hasPendingConvolution (processor));
    ProcessorTestAccess::waitForLoader (processor);
    EXPECT_FALSE (processor.isLoadingIR.load());
    EXPECT_TRUE (ProcessorTestAccess::hasPendingConvolution (processor));
}

TEST_F (SpaceLoading, AResultForASpaceNoLongerSelectedIsDropped)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();

    setFromHostThread (processor, "space", 2.0f);
    processor.servePendingSpaceRequest();

    // Meanwhile the user picks another space in the window: an immediate switch.
    setParameter (processor, "space", 26.0f);
    auto* chosen = ProcessorTestAccess::convolutions (processor)[(size_t) ProcessorTestAccess::activeConvolution (processor)].get();

    ProcessorTestAccess::waitForLoader (processor);
    EXPECT_FALSE (ProcessorTestAccess::hasPendingConvolution (processor));
    processSilentBlocks (3);
    EXPECT_EQ (currentConvolution(), chosen);
}

TEST_F (SpaceLoading, AParkedChangeOvertakenByAWindowSwitchDoesNotWinAtTheNextPreparation)
{
    setParameter (processor, "space", (float) tinCan);
    prepare();

    // Automation parks a change that no timer serves before the user picks another space.
    setFromHostThread (processor, "space", 3.0f);
    setParameter (processor, "space", 26.0f);

    processor.releaseResources();
    prepare();
    EXPECT_EQ (ProcessorTestAccess::loadedSpaceIndex (processor), 26);
    EXPECT_EQ (processor.pendingSpaceIndex.load(), -1);
}

TEST (SpaceLoadingLifetime, DestroyingDuringABackgroundLoadWaitsForIt)
{
    for (int space : { 1, 2 })
    {
        auto processor = std::make_unique<Processor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        processor->startIRLoad (space);
        EXPECT_TRUE (processor->isLoadingIR.load());
        processor.reset();
    }
}
