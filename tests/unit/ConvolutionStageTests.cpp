// The convolution end to end, and how one response hands over to the next.

#include "TestSupport.h"

#include "engine/SpaceLibrary.h"

namespace
{
// Indices that serve both as values of the "space" parameter and as arguments to the decoder. They
// must differ, so that going from one to the other is a real change of response.
constexpr int tinCan = 27;
constexpr int glassVase = 26;

/** The space's response as the engine prepares it, scaled the way the framework's
    normalisation scales it (0.125 over the root of the largest channel energy). */
juce::AudioBuffer<float> expectedResponse (int space)
{
    auto response = vorn::decodeSpaceResponse (space);
    // This comes before the energy is measured, because the gain below must be worked out from the
    // samples as this step leaves them. Nothing here resamples, so the result is compared only
    // with a processor running at 48 kHz.
    Processor::trimAndNormaliseIR (response, 1.0f);

    double maxEnergy = 0.0;

    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        double energy = 0.0;

        for (int i = 0; i < response.getNumSamples(); ++i)
            energy += (double) response.getSample (c, i) * response.getSample (c, i);

        // The loudest channel sets one gain for all channels, which keeps the balance between
        // them. Energies of 4 and 1 give 0.125 / 2 = 0.0625 for both.
        maxEnergy = std::max (maxEnergy, energy);
    }

    // The response needs at least one non-zero sample, or this divides by zero.
    response.applyGain ((float) (0.125 / std::sqrt (maxEnergy)));
    return response;
}

/** Direct-form convolution in double precision, delayed by a whole number of samples. */
juce::AudioBuffer<float> convolve (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& response, int delay, int length)
{
    juce::AudioBuffer<float> out (input.getNumChannels(), length);

    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        // A mono response serves all input channels: with one response channel, jmin (1, 0) picks
        // channel 0 for the right side too.
        const auto responseChannel = juce::jmin (c, response.getNumChannels() - 1);

        for (int n = 0; n < length; ++n)
        {
            double sum = 0.0;

            // The bound k <= n - delay keeps tap from going negative. With a delay of 48, n = 50
            // visits k = 0, 1, 2 and reads taps 2, 1, 0; for n below 48 the loop does not run and
            // the output stays zero.
            for (int k = 0; k < input.getNumSamples() && k <= n - delay; ++k)
            {
                const auto tap = n - delay - k;

                // Past its last sample the response counts as silence.
                if (tap < response.getNumSamples())
                    sum += (double) input.getSample (c, k) * response.getSample (responseChannel, tap);
            }

            out.setSample (c, n, (float) sum);
        }
    }

    return out;
}

// The largest absolute difference at any one sample. The size is taken from a, so b must have at
// least as many channels and samples.
double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return worst;
}
} // namespace

class ConvolutionStage : public PreparedProcessor
{
protected:
    // Expects prepareTinCan to have run at 48 kHz, since both the response and the delay of the
    // reference are fixed to that.
    void expectMatchesIndependentConvolution (int blockSize)
    {
        const auto length = 4096;
        juce::AudioBuffer<float> input (2, length);
        input.clear();
        // Only 64 samples of input, because the direct form costs input length times output
        // length: about 262,000 products per channel here. The silence after the burst lets the
        // tail be compared too.
        const auto burst = makeNoise (2, 64, 0.5f, 7);

        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, 0, burst, c, 0, 64);

        auto output = input;
        processInBlocks (processor, output, blockSize);

        // One millisecond of pre-delay at 48 kHz is 48 samples.
        const auto expected = convolve (burst, expectedResponse (tinCan), 48, length);
        // The tolerance follows the peak of the reference, about 74 dB below it, so it does not
        // depend on how loud the space is.
        EXPECT_LT (maxDifference (output, expected), 2.0e-4 * expected.getMagnitude (0, length));
        // Makes sure the match was not between two nearly silent signals.
        EXPECT_GT (expected.getMagnitude (0, length), 0.01f);
    }

    void prepareTinCan (double rate, int blockSize)
    {
        // The space is chosen before preparing, so the first block already plays it. Changing it
        // on a prepared processor would cost a silent block, as the immediate switch test shows.
        setParameter (processor, "space", (float) tinCan);
        setNeutralWet (processor);
        prepare (rate, blockSize);
    }

    /** Delivers a freshly built convolution through the mailbox, as the loader does. */
    PartitionedConvolution* deliver (int space)
    {
        auto convolution = processor.createConvolutionForSpace (space);
        auto* raw = convolution.get();
        ProcessorTestAccess::deliver (processor, std::move (convolution));
        // Ownership has moved to the processor, so this pointer is for comparing identity only and
        // must not be deleted or relied on to stay alive.
        return raw;
    }

    // Silence is enough to drive a hand-over, since the fade moves on by block whatever the input
    // holds.
    void processSilentBlock (int blockSize)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    PartitionedConvolution* current() { return ProcessorTestAccess::convolutions (processor)[(size_t) ProcessorTestAccess::activeConvolution (processor)].get(); }
    // There are two slots, so 1 - active is the other one: with slot 1 active this reads slot 0.
    // It is null when no fade is under way.
    PartitionedConvolution* outgoing() { return ProcessorTestAccess::convolutions (processor)[(size_t) (1 - ProcessorTestAccess::activeConvolution (processor))].get(); }
};

TEST_F (ConvolutionStage, ImpulseResponseFromTheFirstBlockMatchesAnIndependentConvolution)
{
    prepareTinCan (48000.0, 512);
    expectMatchesIndependentConvolution (512);
}

TEST_F (ConvolutionStage, ALargerBlockThanPreparedRepreparesAndStillMatches)
{
    prepareTinCan (48000.0, 512);
    expectMatchesIndependentConvolution (4096);
    // Shows that the processor took on the new block size instead of cutting the block into pieces
    // of 512.
    EXPECT_EQ (ProcessorTestAccess::processSpec (processor).maximumBlockSize, 4096u);
}

TEST_F (ConvolutionStage, DeliveredResponseCrossfadesOneStepPerBlock)
{
    // The step count is 20 ms of samples: 44100 * 0.02 = 882 and 96000 * 0.02 = 1920. Because a
    // step is taken per block and not per sample, 882 steps of 32 samples last 0.64 s.
    for (const auto& [rate, steps] : { std::pair { 44100.0, 882 }, std::pair { 96000.0, 1920 } })
    {
        SCOPED_TRACE (rate);
        prepareTinCan (rate, 32);
        auto* old = current();
        auto* incoming = deliver (glassVase);

        for (int block = 1; block <= steps; ++block)
        {
            // The first of these blocks both installs the delivery and takes the first step, so
            // after it the fade stands at 1/882 and not at 0.
            processSilentBlock (32);
            ASSERT_EQ (current(), incoming);
            ASSERT_EQ (outgoing(), old) << block;
            ASSERT_NEAR (ProcessorTestAccess::crossfade (processor).getCurrentValue(), (float) block / (float) steps, 1.0e-5f);
        }

        // The old response is still held when the fade reaches 1; it takes one more block to let
        // it go.
        processSilentBlock (32);
        EXPECT_EQ (current(), incoming);
        EXPECT_EQ (outgoing(), nullptr);
        processor.releaseResources();
    }
}

TEST_F (ConvolutionStage, ASecondDeliveryRestartsTheFadeFromTheFirstIncoming)
{
    prepareTinCan (44100.0, 64);
    auto* first = deliver (glassVase);

    for (int block = 0; block < 100; ++block)
        processSilentBlock (64);

    // Arrives about 100 steps into a fade of 882, while both slots are in use.
    auto* second = deliver (tinCan);
    processSilentBlock (64);

    EXPECT_EQ (current(), second);
    // The original tin can has been dropped and the half faded-in response takes its place as the
    // outgoing one.
    EXPECT_EQ (outgoing(), first);
    // A fade that carried on would stand near 101/882 here.
    EXPECT_FLOAT_EQ (ProcessorTestAccess::crossfade (processor).getCurrentValue(), 1.0f / 882.0f);
}

TEST_F (ConvolutionStage, ImmediateSwitchGivesOneSilentBlockThenTheNewResponse)
{
    prepareTinCan (48000.0, 512);
    // Eight blocks of noise fill the convolution's history, so a tail would be heard if the switch
    // let one through.
    auto signal = makeNoise (2, 512 * 8, 0.3f);
    processInBlocks (processor, signal, 512);

    // A change made on the message thread of a prepared processor switches at once.
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    setParameter (processor, "space", (float) glassVase);

    auto first = makeNoise (2, 512, 0.3f, 11);
    auto second = makeNoise (2, 512, 0.3f, 12);
    juce::MidiBuffer midi;
    processor.processBlock (first, midi);
    processor.processBlock (second, midi);

    // Exactly zero although the input is noise: neither the old tail nor the new response sounds
    // in this block.
    EXPECT_EQ (first.getMagnitude (0, 512), 0.0f);
    EXPECT_GT (rms (second, 0, 0, 512), 0.001f);
    // An empty second slot shows that the switch did not go through a crossfade.
    EXPECT_EQ (outgoing(), nullptr);
}

TEST_F (ConvolutionStage, NoResponseAfterReleaseGivesSilentWetSignal)
{
    prepareTinCan (48000.0, 512);
    processor.releaseResources();

    auto signal = makeNoise (2, 2048, 0.3f);
    processInBlocks (processor, signal, 512);
    EXPECT_EQ (signal.getMagnitude (0, 2048), 0.0f);
    EXPECT_TRUE (allFinite (signal));
}

TEST_F (ConvolutionStage, ADeliveryMadeBeforePreparationIsInstalledByTheFirstBlockAfterIt)
{
    prepareTinCan (48000.0, 256);
    processor.releaseResources();
    auto* delivered = deliver (glassVase);

    // Larger blocks than the delivery was built for: it is brought to them.
    processor.prepareToPlay (48000.0, 1024);
    // The same pointer is still waiting, so preparation adapted the delivered object instead of
    // building another, and left installing it to the next block.
    EXPECT_EQ (ProcessorTestAccess::pendingConvolution (processor), delivered);
    processSilentBlock (1024);
    EXPECT_EQ (current(), delivered);

    // At another rate the framework would resample it, so the fresh build stands alone.
    deliver (glassVase);
    processor.prepareToPlay (44100.0, 1024);
    EXPECT_EQ (ProcessorTestAccess::pendingConvolution (processor), nullptr);
}
