// The lo-fi stage against its numbers: every eighth sample held, a 1/128 grid, an 8 kHz
// Butterworth low-pass.

#include "engine/LoFiStage.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

namespace
{
// The colour alone: "lo-fi" at 100 %.
vorn::ChainSettings fullColour()
{
    vorn::ChainSettings settings;
    settings.lofi = 100.0f;
    return settings;
}

void prepare (vorn::LoFiStage& stage, double sampleRate) { stage.prepare ({ sampleRate, 48000 }, fullColour()); }

void run (vorn::LoFiStage& stage, juce::AudioBuffer<float>& buffer)
{
    stage.process ({ buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples() }, fullColour());
}

juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);

    return b;
}

juce::AudioBuffer<float> sine (double frequency, double sampleRate, int samples, float amplitude = 0.8f)
{
    juce::AudioBuffer<float> b (1, samples);

    for (int i = 0; i < samples; ++i)
        b.setSample (0, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return b;
}
} // namespace

TEST (LoFiStage, CoefficientsAreTheFrameworksButterworthDesign)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto ours = vorn::LoFiStage::designLowPass (rate);
        const auto reference = juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (rate, 8000.0);
        const auto a0 = reference[3];

        EXPECT_NEAR (ours.b0, reference[0] / a0, 1.0e-6) << rate;
        EXPECT_NEAR (ours.b1, reference[1] / a0, 1.0e-6) << rate;
        EXPECT_NEAR (ours.b2, reference[2] / a0, 1.0e-6) << rate;
        EXPECT_NEAR (ours.a1, reference[4] / a0, 1.0e-6) << rate;
        EXPECT_NEAR (ours.a2, reference[5] / a0, 1.0e-6) << rate;
    }
}

TEST (LoFiStage, ConstantSettlesOnTheQuantisedValue)
{
    vorn::LoFiStage stage;
    prepare (stage, 48000.0);

    auto buffer = constant (2, 4096, 0.3f);
    run (stage, buffer);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 4095), 38.0f / 128.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 4095), 0.296875f);
}

TEST (LoFiStage, OutputIsAHeldStaircaseOnTheGridThroughTheLowPass)
{
    constexpr double rate = 48000.0;
    constexpr int length = 2000;

    vorn::LoFiStage stage;
    prepare (stage, rate);
    auto processed = sine (1000.0, rate, length);
    const auto input = processed;

    // Process in uneven blocks: the hold counter runs on across blocks.
    for (int start = 0, block = 37; start < length; start += block, block = block * 3 % 101 + 1)
    {
        juce::AudioBuffer<float> view (processed.getArrayOfWritePointers(), 1, start, juce::jmin (block, length - start));
        run (stage, view);
    }

    // An independent reference: hold every eighth input sample from the first, snap to the
    // grid, filter with the framework's IIR filter.
    juce::dsp::IIR::Filter<float> reference (juce::dsp::IIR::Coefficients<float>::makeLowPass (rate, 8000.0));
    reference.reset();

    for (int i = 0; i < length; ++i)
    {
        const auto held = input.getSample (0, i - i % 8);
        const auto snapped = std::round (held * 128.0f) / 128.0f;
        ASSERT_NEAR (processed.getSample (0, i), reference.processSample (snapped), 1.0e-5f) << i;
    }
}

TEST (LoFiStage, ChannelsAreIndependentAndTinyValuesFlushToZero)
{
    vorn::LoFiStage stage;
    prepare (stage, 44100.0);

    juce::AudioBuffer<float> both (2, 512);
    both.clear();
    auto left = sine (440.0, 44100.0, 512);
    both.copyFrom (0, 0, left, 0, 0, 512);
    run (stage, both);

    vorn::LoFiStage alone;
    prepare (alone, 44100.0);
    run (alone, left);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (both.getSample (0, i), left.getSample (0, i));
        ASSERT_EQ (both.getSample (1, i), 0.0f);
    }

    // A decaying filter tail ends in exact zeros rather than denormal dust.
    auto tail = constant (1, 48000, 0.0f);
    tail.setSample (0, 0, 0.01f);
    prepare (stage, 44100.0);
    run (stage, tail);
    EXPECT_EQ (tail.getSample (0, 47999), 0.0f);

    for (int i = 0; i < 48000; ++i)
        ASSERT_TRUE (tail.getSample (0, i) == 0.0f || std::abs (tail.getSample (0, i)) > 1.0e-8f);
}

TEST (LoFiStage, StaysAStableLowPassAtAndBelowSixteenKilohertz)
{
    for (const auto rate : { 16000.0, 11025.0, 8000.0 })
    {
        vorn::LoFiStage stage;
        prepare (stage, rate);

        auto dc = constant (1, 8000, 0.5f);
        run (stage, dc);
        EXPECT_FLOAT_EQ (dc.getSample (0, 7999), 0.5f) << rate;

        juce::Random random (3);
        juce::AudioBuffer<float> noise (1, 20000);

        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);

        stage.reset();
        run (stage, noise);
        EXPECT_LT (noise.getMagnitude (0, 0, noise.getNumSamples()), 2.0f) << rate;
    }
}

// At "lo-fi" 0 the colour is not computed; turned up, the blend must bring in the colour the
// stage would have had all along, hold phase and filter state included, at every rate.
TEST (LoFiStage, TurnedUpFromNothingItBlendsInTheColourItWouldHaveHadAllAlong)
{
    for (const auto rate : { 48000.0, 192000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        constexpr int length = 24000, piece = 100, turnedUpAt = 13000;
        auto input = sine (997.0, rate, length, 0.5f);
        juce::Random random (9);

        for (int i = 0; i < length; ++i)
            input.setSample (0, i, input.getSample (0, i) + 0.2f * (random.nextFloat() - 0.5f));

        vorn::ChainSettings off;
        off.lofi = 0.0f;
        vorn::LoFiStage always, turnedUp;
        always.prepare ({ rate, piece }, fullColour());
        turnedUp.prepare ({ rate, piece }, off);
        auto coloured = input, blended = input;

        for (int start = 0; start < length; start += piece)
        {
            juce::AudioBuffer<float> a (coloured.getArrayOfWritePointers(), 1, start, piece);
            juce::AudioBuffer<float> b (blended.getArrayOfWritePointers(), 1, start, piece);
            always.process ({ a.getArrayOfWritePointers(), 1, piece }, fullColour());
            turnedUp.process ({ b.getArrayOfWritePointers(), 1, piece }, start < turnedUpAt ? off : fullColour());
        }

        // The blend glides from nothing to all of it, linearly over 20 ms from the piece it was
        // turned up in.
        const auto steps = (int) std::floor (vorn::glideSeconds * rate);
        auto largest = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const auto share = i < turnedUpAt ? 0.0f : juce::jmin (1.0f, (float) (i - turnedUpAt + 1) / (float) steps);
            const auto expected = input.getSample (0, i) * (1.0f - share) + coloured.getSample (0, i) * share;
            largest = juce::jmax (largest, std::abs (blended.getSample (0, i) - expected));
        }

        // Within the rounding of the glide itself, which adds its step sample by sample.
        EXPECT_LT (largest, 1.0e-5f);
    }
}
