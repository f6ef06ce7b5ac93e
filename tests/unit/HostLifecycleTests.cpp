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

        // Half a second at any rate, from 4000 samples at 8 kHz to 192000 at 384 kHz. That is
        // longer than the 200 ms pre-delay, so the delayed signal arrives within the run.
        auto signal = makeNoise (2, (int) (rate * 0.5), 0.9f);
        processInBlocks (processor, signal, 512);
        EXPECT_TRUE (allFinite (signal));
        EXPECT_LT (peakOf (signal), 4.0f);
        processor.releaseResources();
    }
}
