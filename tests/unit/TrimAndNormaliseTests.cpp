// Shortening a response by "length": keep, a linear fade of at most 2048 frames, peak 1.

#include "TestSupport.h"

#include "engine/ResponseBuilder.h"
#include "engine/SpaceLibrary.h"

namespace
{
juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.25f * (float) (c + 1) * (1.0f - (float) i / (float) frames));

    return b;
}
} // namespace

TEST (TrimAndNormalise, FullLengthKeepsEverySampleAndOnlyNormalises)
{
    const auto original = ramp (2, 10000);
    auto trimmed = original;
    vorn::ResponseBuilder::trimAndNormalise (trimmed, 1.0f);

    ASSERT_EQ (trimmed.getNumSamples(), 10000);
    EXPECT_FLOAT_EQ (trimmed.getMagnitude (0, 10000), 1.0f);

    // The louder channel peaks at 0.5, so everything doubles.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; i += 97)
            EXPECT_FLOAT_EQ (trimmed.getSample (c, i), original.getSample (c, i) * 2.0f);
}

TEST (TrimAndNormalise, KeepThenLinearFadeThenEnd)
{
    auto buffer = ramp (1, 100000);
    const auto original = buffer;
    vorn::ResponseBuilder::trimAndNormalise (buffer, 0.5f);

    ASSERT_EQ (buffer.getNumSamples(), 50000 + 2048);
    const auto scale = buffer.getSample (0, 0) / original.getSample (0, 0);

    EXPECT_NEAR (buffer.getSample (0, 49999), original.getSample (0, 49999) * scale, 1.0e-6f);
    EXPECT_NEAR (buffer.getSample (0, 50000), original.getSample (0, 50000) * scale, 1.0e-6f);
    EXPECT_NEAR (buffer.getSample (0, 50000 + 1024), original.getSample (0, 51024) * 0.5f * scale, 1.0e-6f);
    EXPECT_NEAR (buffer.getSample (0, 50000 + 2047), original.getSample (0, 52047) / 2048.0f * scale, 1.0e-6f);
    EXPECT_FLOAT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 1.0f);
}

TEST (TrimAndNormalise, OnePercentIsTheSameAsTenPercent)
{
    auto atOne = vorn::decodeSpaceResponse (3);
    auto atTen = atOne;
    vorn::ResponseBuilder::trimAndNormalise (atOne, 0.01f);
    vorn::ResponseBuilder::trimAndNormalise (atTen, 0.1f);

    ASSERT_EQ (atOne.getNumSamples(), atTen.getNumSamples());

    for (int c = 0; c < atOne.getNumChannels(); ++c)
        for (int i = 0; i < atOne.getNumSamples(); ++i)
            ASSERT_EQ (atOne.getSample (c, i), atTen.getSample (c, i));
}

TEST (TrimAndNormalise, ShortestResponseAtTenPercentFadesOverTheNext2048Frames)
{
    auto response = vorn::decodeSpaceResponse (27);
    const auto frames = response.getNumSamples();
    ASSERT_GT (frames, 2048);

    const auto keep = (int) std::round ((float) frames * 0.1f);
    const auto original = response;
    vorn::ResponseBuilder::trimAndNormalise (response, 0.1f);

    const auto end = juce::jmin (frames, keep + 2048);
    ASSERT_EQ (response.getNumSamples(), end);
    EXPECT_FLOAT_EQ (response.getMagnitude (0, end), 1.0f);

    const auto peak = original.getMagnitude (0, end);
    const auto fade = end - keep;

    for (int k = 0; k < fade; k += 101)
        EXPECT_NEAR (response.getSample (0, keep + k), original.getSample (0, keep + k) * (1.0f - (float) k / (float) fade) / peak,
                     1.0e-6f);
}

namespace
{
// What a response sounds like at a rate, measured on its left channel: the mean power gain from
// 40 Hz to 16 kHz in dB (the wet level a band-limited input meets), the energy centroid of that
// band, and T30 from the Schroeder integral (-5 to -35 dB).
struct Sound
{
    double levelDb = 0.0, centroid = 0.0, t30 = 0.0;
};

Sound measure (const juce::AudioBuffer<float>& response, double sampleRate)
{
    const auto order = (int) std::ceil (std::log2 ((double) response.getNumSamples()));
    const auto size = 1 << order;
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    std::copy_n (response.getReadPointer (0), response.getNumSamples(), data.begin());
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data(), true);

    const auto binHz = sampleRate / size;
    double power = 0.0, weighted = 0.0;
    int bins = 0;

    for (auto bin = (int) std::ceil (40.0 / binHz); bin * binHz <= 16000.0; ++bin, ++bins)
    {
        const auto p = juce::square ((double) data[(size_t) bin]);
        power += p;
        weighted += p * bin * binHz;
    }

    std::vector<double> decay ((size_t) response.getNumSamples() + 1, 0.0);

    for (auto i = response.getNumSamples() - 1; i >= 0; --i)
        decay[(size_t) i] = decay[(size_t) i + 1] + juce::square ((double) response.getSample (0, i));

    const auto crossing = [&] (double db)
    {
        auto i = 0;

        while (i < response.getNumSamples() && 10.0 * std::log10 (decay[(size_t) i] / decay[0]) > db)
            ++i;

        return (double) i / sampleRate;
    };

    return { 10.0 * std::log10 (power / bins), weighted / power, 2.0 * (crossing (-35.0) - crossing (-5.0)) };
}
} // namespace

// Every space is set to its level at its file's rate and resampled with its frequency
// response kept: a session at another rate hears it exactly as loud.
TEST (ResponseLevel, EverySpaceIsAsLoudAsLongAndAsBrightAtEveryRate)
{
    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        const auto at48 = measure (vorn::ResponseBuilder::build (space, 1.0f, 48000.0), 48000.0);

        for (const auto rate : { 44100.0, 88200.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << "space " << space << " at " << rate << " Hz");
            const auto measured = measure (vorn::ResponseBuilder::build (space, 1.0f, rate), rate);
            EXPECT_NEAR (measured.levelDb, at48.levelDb, 0.3);
            EXPECT_NEAR (measured.t30 / at48.t30, 1.0, 0.03);
            EXPECT_NEAR (measured.centroid / at48.centroid, 1.0, 0.03);
        }
    }
}

// At 48 kHz, the rate the spaces were balanced at, a response recorded at that rate is built
// exactly as it always was: trimmed, peak- and then energy-normalised, sample for sample.
TEST (ResponseLevel, AtTheReferenceRateAResponseIsOnlyTrimmedAndNormalised)
{
    auto checked = 0;

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        double fileRate = 0.0;
        auto expected = vorn::decodeSpaceResponse (space, &fileRate);

        if (fileRate != vorn::ResponseBuilder::levelReferenceRate)
            continue;

        vorn::ResponseBuilder::trimAndNormalise (expected, 0.6f);
        vorn::ResponseBuilder::normaliseEnergy (expected);

        const auto built = vorn::ResponseBuilder::build (space, 0.6f, fileRate);
        ASSERT_EQ (built.getNumSamples(), expected.getNumSamples());
        ++checked;

        for (int channel = 0; channel < built.getNumChannels(); ++channel)
            for (int i = 0; i < built.getNumSamples(); ++i)
                ASSERT_EQ (built.getSample (channel, i), expected.getSample (channel, i)) << "space " << space;
    }

    EXPECT_GT (checked, 3);
}

// Whatever the file's rate, a response at 48 kHz has the energy the spaces were balanced to,
// but for what a file recorded at a higher rate held above 24 kHz (0.14 dB at most).
TEST (ResponseLevel, AtTheReferenceRateEveryResponseHasTheBalancedEnergy)
{
    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        const auto built = vorn::ResponseBuilder::build (space, 1.0f, vorn::ResponseBuilder::levelReferenceRate);
        double largest = 0.0;

        for (int channel = 0; channel < built.getNumChannels(); ++channel)
        {
            double energy = 0.0;

            for (int i = 0; i < built.getNumSamples(); ++i)
                energy += juce::square ((double) built.getSample (channel, i));

            largest = std::max (largest, energy);
        }

        EXPECT_NEAR (10.0 * std::log10 (largest), 10.0 * std::log10 (1.0 / 64.0), 0.2) << "space " << space;
    }
}
