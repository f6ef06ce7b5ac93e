// The chain's simple stages, measured at the processor's output.

#include "TestSupport.h"

// Plays test signals through a prepared processor and compares the samples that come out with
// values worked out by hand. Settings made before preparation hold from the first sample, while a
// change made between two runs is heard as a glide, so the order of setParameter, prepare and run
// is part of what a test says. The processor keeps its state from one run to the next within a
// test. The last test builds a processor of its own for each control step instead of using the
// shared one.
class ChainAtTheOutput : public PreparedProcessor
{
protected:
    // The signal is taken by value because the blocks are processed in place: the caller's buffer
    // stays untouched as the reference. Nothing is prepared here, so a second call carries on
    // where the first stopped.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal, int blockSize = 512)
    {
        processInBlocks (processor, signal, blockSize);
        return signal;
    }
};

TEST_F (ChainAtTheOutput, ReverbOffGivesTheGainedDrySignal)
{
    setParameter (processor, "reverb", 0.0f);
    setParameter (processor, "input", 6.0f);
    // Preamp, lofi and flutter stand at strong settings to show that none of them touches the dry
    // path.
    setParameter (processor, "preamp", 24.0f);
    setParameter (processor, "lofi", 100.0f);
    setParameter (processor, "flutter", 100.0f);
    setParameter (processor, "output", -12.0f);
    prepare (48000.0, 512);

    // Both gains hold their settings from the very first sample after preparation.
    const auto input = makeNoise (2, 4096, 0.3f);
    const auto output = run (input);
    // 6 dB and -12 dB multiply to -6 dB, a factor of about 0.501.
    const auto gain = juce::Decibels::decibelsToGain (6.0f) * juce::Decibels::decibelsToGain (-12.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * gain, 1.0e-6f);
}

TEST_F (ChainAtTheOutput, InputGainReachesTheDelayLineTwice)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);
    prepare (48000.0, 512);

    const auto input = makeNoise (2, 48000, 0.01f);
    const auto plain = run (input);

    setParameter (processor, "input", 6.0f);
    // Prepared again so that the new gain holds from the first sample and both runs start alike.
    processor.prepareToPlay (48000.0, 512);
    const auto raised = run (input);

    // Just the second half second is compared, after the response has had time to build up. The
    // gain counts twice on the wet path, so 6 dB at the control must give 12 dB here.
    const auto ratio = rms (raised, 0, 24000, 24000) / rms (plain, 0, 24000, 24000);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (ratio), 12.0f, 0.01f);
}

TEST_F (ChainAtTheOutput, PreampIsLinearUpTo0_01DecibelsAndSaturatesAbove)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);

    // Prepares anew for each setting, so the runs differ in nothing but preamp and amplitude.
    const auto response = [this] (float preampDb, float amplitude)
    {
        setParameter (processor, "preamp", preampDb);
        processor.prepareToPlay (48000.0, 512);
        auto signal = makeNoise (2, 16384, amplitude);
        processInBlocks (processor, signal, 512);
        return signal;
    };

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    const auto quiet = response (0.01f, 0.45f);
    const auto loud = response (0.01f, 0.9f);
    const auto loudDriven = response (0.02f, 0.9f);

    double linearError = 0.0, drivenError = 0.0;

    // In a linear chain, noise at 0.9 gives exactly twice the output of the same noise at 0.45.
    // What is left after subtracting the doubled quiet run is therefore distortion.
    for (int i = 4096; i < 16384; ++i)
    {
        linearError = std::max (linearError, (double) std::abs (loud.getSample (0, i) - 2.0f * quiet.getSample (0, i)));
        // The reference is still the run at 0.01 dB. The extra 0.01 dB as plain gain would move a
        // sample by only about 0.12 %, far too little to reach the 0.01 asked for below, so
        // passing it takes saturation.
        drivenError = std::max (drivenError, (double) std::abs (loudDriven.getSample (0, i) - 2.0f * quiet.getSample (0, i)));
    }

    EXPECT_LT (linearError, 1.0e-4);
    EXPECT_GT (drivenError, 1.0e-2);
}

TEST_F (ChainAtTheOutput, WidthZeroMakesTheWetChannelsEqual)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);
    setParameter (processor, "width", 0.0f);
    prepare();

    const auto output = run (makeNoise (2, 8192, 0.2f));

    for (int i = 0; i < 8192; ++i)
        ASSERT_FLOAT_EQ (output.getSample (0, i), output.getSample (1, i));

    // Two silent channels would be equal as well, so the wet signal must be shown to be there.
    EXPECT_GT (rms (output, 0, 4096, 4096), 0.0f);
}

TEST_F (ChainAtTheOutput, NoiseIsTheSameInBothChannelsAndFollowsTheOutputGain)
{
    setParameter (processor, "reverb", 0.0f);
    setParameter (processor, "noise", 100.0f);
    setParameter (processor, "output", 6.0f);
    prepare();

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto output = run (silence);
    const auto gain = juce::Decibels::decibelsToGain (6.0f);

    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i));

    // Full noise peaks at 0.02 before the output gain, about 0.0399 after 6 dB. Among 48000
    // samples some must come within 5 % of that peak.
    EXPECT_LE (output.getMagnitude (0, 0, 48000), 0.02f * gain);
    EXPECT_GT (output.getMagnitude (0, 0, 48000), 0.019f * gain);
    // Evenly distributed noise has an RMS of its peak divided by the square root of 3, here about
    // 0.0230.
    EXPECT_NEAR (rms (output, 0, 0, 48000), 0.02f * gain / std::sqrt (3.0f), 0.0005f);
}

TEST_F (ChainAtTheOutput, OutputGainRampsLinearlyOver20Milliseconds)
{
    setParameter (processor, "reverb", 0.0f);
    prepare (44100.0, 480);

    juce::AudioBuffer<float> ones (2, 480 * 4);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, ones.getNumSamples());

    // The result is dropped: this run takes the processor past its start at unity gain, so that
    // the change below is a ramp and not an initial setting.
    run (ones, 480);
    setParameter (processor, "output", 6.0f);
    const auto output = run (ones, 480);

    // floor (0.02 * 44100) = 882 steps, across the block boundaries.
    const auto target = juce::Decibels::decibelsToGain (6.0f);
    const auto step = (target - 1.0f) / 882.0f;

    // The first sample has already taken one step, hence k + 1: about 1.0011 at k = 0 and 1.509 at
    // k = 450. From k = 500 the samples lie in the second block of 480.
    for (int k = 0; k < 882; k += 50)
        EXPECT_NEAR (output.getSample (0, k), 1.0f + step * (float) (k + 1), 1.0e-4f) << k;

    // Sample 881 is the 882nd of the ramp and must land on the target itself.
    EXPECT_FLOAT_EQ (output.getSample (1, 881), target);
    EXPECT_FLOAT_EQ (output.getSample (0, 1500), target);
}

TEST_F (ChainAtTheOutput, MonoInputIsCopiedToTheSecondChannel)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout has to be in place before the processor is prepared.
    ASSERT_TRUE (processor.setBusesLayout (layout));

    setParameter (processor, "reverb", 0.0f);
    prepare();

    auto buffer = makeNoise (2, 1024, 0.5f);
    const auto left = buffer;
    // The second channel holds loud material that is not part of the mono input. Were it read or
    // left standing, the comparison with the left channel would fail.
    buffer.applyGain (1, 0, 1024, 7.0f);
    processInBlocks (processor, buffer, 512);

    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), left.getSample (0, i));
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), left.getSample (0, i));
    }
}

TEST_F (ChainAtTheOutput, ProcessingBeforePreparationIsSilent)
{
    // Noise goes in, so silence can come out only if the block is actually cleared.
    auto buffer = makeNoise (2, 512, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

// A step of any control, made between two blocks, reaches the output as a 20 ms glide: no
// sample jumps further, and no window carries more energy above 8 kHz, than the steady
// sound on either side of the change does.
TEST_F (ChainAtTheOutput, AControlStepNeitherJumpsNorClicks)
{
    struct Step
    {
        const char* id;
        float from, to;
    };

    const Step steps[] { { "reverb", 100.0f, 0.0f }, { "reverb", 0.0f, 100.0f }, { "lofi", 0.0f, 100.0f },      { "width", 100.0f, 0.0f },
                         { "noise", 0.0f, 100.0f },  { "preamp", 0.0f, 24.0f },  { "predelay", 20.0f, 150.0f }, { "input", 0.0f, 12.0f },
                         { "output", 0.0f, -18.0f }, { "flutter", 0.0f, 100.0f } };

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto input = makeTwoTones (rate, 282 * block);
    // Rounded down to a block boundary, 93 * 512 = 47616, because the loop below changes the
    // control only when a block starts exactly there.
    const auto changeAt = (int) rate / block * block;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.id << " from " << step.from << " to " << step.to);
        Processor chain;
        setParameter (chain, "space", 27.0f);
        setParameter (chain, "reverb", 70.0f);
        // Set after the common 70 % reverb, so that the two reverb rows replace it with their own
        // starting value.
        setParameter (chain, step.id, step.from);
        chain.setRateAndBufferSizeDetails (rate, block);
        chain.prepareToPlay (rate, block);

        auto output = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            if (start == changeAt)
                setParameter (chain, step.id, step.to);

            // Refers to the samples of output without copying them, so processing the piece fills
            // output in place.
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), 2, start, block);
            chain.processBlock (piece, midi);
        }

        chain.releaseResources();

        const auto before = measureRange (output, rate, changeAt - (int) (0.3 * rate), changeAt);
        const auto change = measureRange (output, rate, changeAt, changeAt + (int) (0.05 * rate));
        // Starts a full second after the change, when the new setting has settled. It ends at
        // sample 119616, inside the 144384 available.
        const auto after = measureRange (output, rate, changeAt + (int) (1.0 * rate), changeAt + (int) (1.5 * rate));

        // The louder side sets the limit, since a step may raise or lower the level: after output
        // falls to -18 dB, the sound before it is the measure. The small constant keeps the limit
        // above zero.
        EXPECT_LE (change.largestStep, 1.5f * std::max (before.largestStep, after.largestStep) + 1.0e-4f);
        EXPECT_LE (change.largestHighBandEnergy, 4.0 * std::max (before.largestHighBandEnergy, after.largestHighBandEnergy) + 1.0e-6);
    }
}
