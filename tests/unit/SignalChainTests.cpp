// The chain's simple stages, measured at the processor's output.

#include "TestSupport.h"

class SignalChain : public PreparedProcessor
{
protected:
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal, int blockSize = 512)
    {
        processInBlocks (processor, signal, blockSize);
        return signal;
    }
};

TEST_F (SignalChain, ReverbOffGivesTheGainedDrySignal)
{
    setParameter (processor, "reverb", 0.0f);
    setParameter (processor, "input", 6.0f);
    setParameter (processor, "preamp", 24.0f);
    setParameter (processor, "lofi", 100.0f);
    setParameter (processor, "flutter", 100.0f);
    prepare (48000.0, 512);

    const auto input = makeNoise (2, 4096, 0.3f);
    const auto output = run (input);
    const auto gain = juce::Decibels::decibelsToGain (6.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * gain, 1.0e-6f);
}

TEST_F (SignalChain, InputGainReachesTheDelayLineTwice)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);
    prepare (48000.0, 512);

    const auto input = makeNoise (2, 48000, 0.01f);
    const auto plain = run (input);

    setParameter (processor, "input", 6.0f);
    processor.prepareToPlay (48000.0, 512);
    const auto raised = run (input);

    const auto ratio = rms (raised, 0, 24000, 24000) / rms (plain, 0, 24000, 24000);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (ratio), 12.0f, 0.01f);
}

TEST_F (SignalChain, PreampIsLinearUpTo0_01DecibelsAndSaturatesAbove)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);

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

    for (int i = 4096; i < 16384; ++i)
    {
        linearError = std::max (linearError, (double) std::abs (loud.getSample (0, i) - 2.0f * quiet.getSample (0, i)));
        drivenError = std::max (drivenError, (double) std::abs (loudDriven.getSample (0, i) - 2.0f * quiet.getSample (0, i)));
    }

    EXPECT_LT (linearError, 1.0e-4);
    EXPECT_GT (drivenError, 1.0e-2);
}

TEST_F (SignalChain, WidthZeroMakesTheWetChannelsEqual)
{
    setParameter (processor, "space", 27.0f);
    setNeutralWet (processor);
    setParameter (processor, "width", 0.0f);
    prepare();

    const auto output = run (makeNoise (2, 8192, 0.2f));

    for (int i = 0; i < 8192; ++i)
        ASSERT_FLOAT_EQ (output.getSample (0, i), output.getSample (1, i));

    EXPECT_GT (rms (output, 0, 4096, 4096), 0.0f);
}

TEST_F (SignalChain, NoiseIsTheSameInBothChannelsAndFollowsTheOutputGain)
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

    EXPECT_LE (output.getMagnitude (0, 0, 48000), 0.02f * gain);
    EXPECT_GT (output.getMagnitude (0, 0, 48000), 0.019f * gain);
    EXPECT_NEAR (rms (output, 0, 0, 48000), 0.02f * gain / std::sqrt (3.0f), 0.0005f);
}

TEST_F (SignalChain, OutputGainRampsLinearlyOverTwoBlocks)
{
    setParameter (processor, "reverb", 0.0f);
    prepare (44100.0, 480);

    juce::AudioBuffer<float> ones (2, 480 * 4);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, ones.getNumSamples());

    run (ones, 480);
    setParameter (processor, "output", 6.0f);
    const auto output = run (ones, 480);

    // floor (2 * 480 / 44100 * 44100) = 959 steps, not 960.
    const auto target = juce::Decibels::decibelsToGain (6.0f);
    const auto step = (target - 1.0f) / 959.0f;

    for (int k = 0; k < 959; k += 50)
        EXPECT_NEAR (output.getSample (0, k), 1.0f + step * (float) (k + 1), 1.0e-4f) << k;

    EXPECT_FLOAT_EQ (output.getSample (1, 959), target);
    EXPECT_FLOAT_EQ (output.getSample (0, 1500), target);
}

TEST_F (SignalChain, MonoInputIsCopiedToTheSecondChannel)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));

    setParameter (processor, "reverb", 0.0f);
    prepare();

    auto buffer = makeNoise (2, 1024, 0.5f);
    const auto left = buffer;
    buffer.applyGain (1, 0, 1024, 7.0f);
    processInBlocks (processor, buffer, 512);

    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), left.getSample (0, i));
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), left.getSample (0, i));
    }
}

TEST_F (SignalChain, OneChannelOutputSkipsWidthAndGetsTheNoise)
{
    setParameter (processor, "space", 27.0f);
    setParameter (processor, "noise", 50.0f);
    setParameter (processor, "width", 0.0f);
    prepare();

    auto mono = makeNoise (1, 4096, 0.2f);
    processInBlocks (processor, mono, 512);

    EXPECT_TRUE (allFinite (mono));
    EXPECT_GT (rms (mono, 0, 2048, 2048), 0.0f);
}

TEST_F (SignalChain, ProcessingBeforePreparationIsSilent)
{
    auto buffer = makeNoise (2, 512, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}
