// Odd but legal things hosts do: release before preparing, prepare twice, empty blocks, blocks
// larger than announced, extreme sample rates. Output must stay finite and bounded.

#include "TestSupport.h"

namespace
{
// Takes the highest magnitude over all channels, and gives 0 for a buffer without channels.
float peakOf (const juce::AudioBuffer<float>& b) { return b.getNumChannels() > 0 ? b.getMagnitude (0, b.getNumSamples()) : 0.0f; }
} // namespace

TEST (HostLifecycle, ReleaseWithoutPreparationAndRepeatedPreparations)
{
    Processor processor;
    // Nothing has been prepared yet, and the second call finds nothing left to release; neither
    // may disturb the preparation that follows.
    processor.releaseResources();
    processor.releaseResources();

    setParameter (processor, "space", 27.0f);
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);
    // No release comes between the two preparations, so this one has to replace the rate and block
    // size of the first by itself.
    processor.prepareToPlay (48000.0, 1024);

    auto signal = makeNoise (2, 8192, 0.5f);
    processInBlocks (processor, signal, 1024);
    EXPECT_TRUE (allFinite (signal));
    // Silence would pass the finite check too, so the later part of the run must also carry some
    // signal.
    EXPECT_GT (rms (signal, 0, 4096, 4096), 0.0f);

    processor.releaseResources();
    processor.prepareToPlay (22050.0, 64);
    // The signal still holds the output of the first run and now serves as input, at a lower rate
    // and a smaller block size.
    processInBlocks (processor, signal, 64);
    EXPECT_TRUE (allFinite (signal));
}

TEST (HostLifecycle, ZeroSampleAndOversizedBlocks)
{
    Processor processor;
    setParameter (processor, "space", 27.0f);
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);

    // One processor takes all the sizes in turn, so its state has to survive the jumps. The
    // largest block, 5000, is about 39 times the announced 128.
    for (const auto size : { 1, 3, 128, 5000, 7, 4096 })
    {
        auto block = makeNoise (2, size, 0.5f, size);
        processor.processBlock (block, midi);
        ASSERT_TRUE (allFinite (block)) << size;
        // A loose ceiling, about 12 dB over full scale: it catches a runaway and does not judge
        // the level.
        ASSERT_LT (peakOf (block), 4.0f) << size;
    }
}

TEST (HostLifecycle, ExtremeSampleRatesStayFiniteAndBounded)
{
    for (const auto rate : { 8000.0, 11025.0, 16000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        Processor processor;
        setParameter (processor, "space", 27.0f);
        setParameter (processor, "lofi", 100.0f);
        setParameter (processor, "flutter", 100.0f);
        setParameter (processor, "predelay", 200.0f);
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);

        auto signal = makeNoise (2, (int) (rate * 0.5), 0.9f);
        processInBlocks (processor, signal, 512);
        EXPECT_TRUE (allFinite (signal));
        EXPECT_LT (peakOf (signal), 4.0f);
        processor.releaseResources();
    }
}

#include "HeapCallCounter.h"
#include "../engine/InputGuard.h"

#include <cfloat>

// A rate no plug-in should be asked for is refused before anything is allocated for it; the
// instance plays silence until a rate it serves comes.
TEST (HostLifecycle, RatesOutsideTheRangeServedAreRefusedWithNothingAllocated)
{
    Processor processor;

    for (const auto rate : { 0.0, 1.0, 7999.0, 768001.0, 2147483648.0, 4294967294.0, -44100.0, std::nan ("") })
    {
        SCOPED_TRACE (rate);
#if VORN_COUNTS_HEAP_CALLS
        const auto calls = vorn::test::countHeapCalls ([&] { processor.prepareToPlay (rate, 512); });
        EXPECT_EQ (calls.allocations, 0);
#else
        processor.prepareToPlay (rate, 512);
#endif
        EXPECT_FALSE (processor.isReadyToPlay());

        auto signal = makeNoise (2, 1024, 0.5f);
        processInBlocks (processor, signal, 512);
        EXPECT_EQ (peakOf (signal), 0.0f);
    }

    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor.isReadyToPlay());
}

#if VORN_COUNTS_HEAP_CALLS
// A preparation that runs out of memory leaves an instance that plays silence and can be
// released, prepared again and destroyed. Memory runs out for every request over 16 MiB, as it
// would on a small machine asked for the largest rate: a voice's output ring is far larger.
TEST (HostLifecycle, APreparationThatRunsOutOfMemoryLeavesASilentInstanceThatRecovers)
{
    Processor processor;
    setParameter (processor, "space", 1.0f); // the longest space

    vorn::test::failAllocationsLargerThan (16 * 1024 * 1024);
    processor.prepareToPlay (768000.0, 4096);
    vorn::test::failAllocationsLargerThan (SIZE_MAX);
    EXPECT_FALSE (processor.isReadyToPlay());

    auto signal = makeNoise (2, 4096, 0.5f);
    processInBlocks (processor, signal, 4096);
    EXPECT_EQ (peakOf (signal), 0.0f);

    processor.releaseResources();
    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor.isReadyToPlay());

    auto played = makeNoise (2, 48000, 0.5f);
    processInBlocks (processor, played, 512);
    EXPECT_TRUE (allFinite (played));
    EXPECT_GT (peakOf (played), 0.001f);

    // Destroyed straight after a failed preparation, and reset and released before that.
    Processor failed;
    vorn::test::failAllocationsLargerThan (16 * 1024 * 1024);
    failed.prepareToPlay (768000.0, 4096);
    vorn::test::failAllocationsLargerThan (SIZE_MAX);
    failed.reset();
    failed.releaseResources();
}
#endif

// What the input guard makes of every kind of sample: a clean one passes untouched, one that is
// not a number or infinite becomes silence, a finite one far out of range is limited.
TEST (InputGuard, EverySampleIsCleanOrMended)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float in, out;
    } cases[] = {
        { 0.0f, 0.0f },         { -0.5f, -0.5f },     { 1.0e-40f, 1.0e-40f }, { 1024.0f, 1024.0f }, { -1024.0f, -1024.0f },
        { nan, 0.0f },          { -nan, 0.0f },       { inf, 0.0f },          { -inf, 0.0f },       { FLT_MAX, 1024.0f },
        { -FLT_MAX, -1024.0f }, { 1.0e30f, 1024.0f }, { 1024.5f, 1024.0f },
    };

    std::vector<float> samples;
    int expectedReplaced = 0;

    for (const auto& c : cases)
    {
        samples.push_back (c.in);
        expectedReplaced += std::abs (c.in) <= vorn::InputGuard::limit ? 0 : 1;
    }

    EXPECT_EQ (vorn::InputGuard::clean (samples.data(), (int) samples.size()), expectedReplaced);

    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ (samples[i], cases[i].out) << "case " << i;
}
