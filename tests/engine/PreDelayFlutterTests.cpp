// The modulated pre-delay line: where the delayed signal lands, how far flutter swings it,
// and how a new pre-delay is reached.

#include "engine/PreDelayFlutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The stage's settings for a pre-delay and a flutter amount (0 to 1), at unit input gain.
vorn::ChainSettings settingsFor (float predelayMs, float flutter)
{
    vorn::ChainSettings settings;
    settings.predelayMs = predelayMs;
    settings.flutter = flutter * 100.0f;
    return settings;
}

struct Line
{
    // Pieces as long as a second at the highest rate tested.
    static constexpr int longestPiece = 192000;

    Line (double sampleRate, float predelayMs, float flutter)
        : rate (sampleRate)
    {
        line.prepare ({ sampleRate, longestPiece }, settingsFor (predelayMs, flutter));
    }

    // Delays one buffer of two identical channels in place.
    std::vector<float> run (std::vector<float> signal, float predelayMs, float flutter)
    {
        auto copy = signal;
        float* channels[] = { signal.data(), copy.data() };
        line.process ({ channels, 2, (int) signal.size() }, settingsFor (predelayMs, flutter));
        EXPECT_EQ (signal, copy);
        return signal;
    }

    // Through a delay line a ramp x[n] = n comes out as n - D[n], linear interpolation
    // included, so the delay of every sample can be read straight off the output.
    std::vector<double> delays (int from, int samples, float predelayMs, float flutter)
    {
        std::vector<float> ramp ((size_t) samples);

        for (int i = 0; i < samples; ++i)
            ramp[(size_t) i] = (float) (from + i);

        const auto out = run (ramp, predelayMs, flutter);
        std::vector<double> result;

        for (int i = 0; i < samples; ++i)
            result.push_back (from + i - (double) out[(size_t) i]);

        return result;
    }

    double rate;
    vorn::PreDelayFlutter line;
};
} // namespace

TEST (PreDelayFlutter, AnImpulseLandsAtThePreDelay)
{
    for (const auto& [rate, predelayMs] : { std::pair { 44100.0, 20.0f }, { 48000.0, 1.0f }, { 96000.0, 137.5f } })
    {
        SCOPED_TRACE (rate);
        Line line (rate, predelayMs, 0.0f);
        std::vector<float> impulse ((size_t) (rate * 0.25), 0.0f);
        impulse[0] = 1.0f;
        const auto out = line.run (impulse, predelayMs, 0.0f);

        double sum = 0.0, moment = 0.0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            sum += out[i];
            moment += (double) i * out[i];
        }

        EXPECT_NEAR (sum, 1.0, 1e-6);
        EXPECT_NEAR (moment / sum, predelayMs * 0.001 * rate, 0.001);
    }
}

TEST (PreDelayFlutter, FullFlutterSwingsBetweenOneAndTwentyOneMilliseconds)
{
    Line line (44100.0, 1.0f, 1.0f);
    auto delays = line.delays (0, 44100, 1.0f, 1.0f);
    delays.erase (delays.begin(), delays.begin() + 1323); // the line fills first
    const auto [minimum, maximum] = std::minmax_element (delays.begin(), delays.end());

    EXPECT_NEAR (*minimum, 44.1, 0.05);
    EXPECT_NEAR (*maximum, 926.1, 0.05);

    // 3.5 swings a second: count the upward crossings of the mean delay.
    int crossings = 0;

    for (size_t i = 1; i < delays.size(); ++i)
        crossings += delays[i - 1] < 485.1 && delays[i] >= 485.1;

    EXPECT_GE (crossings, 3);
    EXPECT_LE (crossings, 4);
}

TEST (PreDelayFlutter, LongestDelayFitsTheLineAtHighRates)
{
    Line line (192000.0, 200.0f, 1.0f);
    const auto delays = line.delays (0, 192000, 200.0f, 1.0f);
    EXPECT_NEAR (*std::max_element (delays.begin() + 50000, delays.end()), 42240.0, 1.0);
}

TEST (PreDelayFlutter, ANewPreDelayIsReachedByA20MillisecondCrossfadeWithoutAStep)
{
    constexpr double rate = 48000.0;
    Line line (rate, 20.0f, 0.0f);

    std::vector<float> sine (9600);

    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1050.0 * (double) i / rate);

    line.run (sine, 20.0f, 0.0f);

    // The same phase continues; the new delay reads it 30 ms (31.5 periods) further back, so
    // a jump would turn the wave over at once.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1050.0 * (double) (i + 9600) / rate);

    const auto out = line.run (sine, 50.0f, 0.0f);
    const auto steadyStep = 0.5 * 2.0 * juce::MathConstants<double>::pi * 1050.0 / rate;
    auto largestStep = 0.0;

    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, (double) std::abs (out[i] - out[i - 1]));

    EXPECT_LE (largestStep, 1.05 * steadyStep);

    // From 20 ms on, the new delay exactly.
    const auto delays = line.delays (19200, 4000, 50.0f, 0.0f);
    EXPECT_NEAR (delays[2400], 2400.0, 0.01);
    EXPECT_NEAR (delays.back(), 2400.0, 0.01);
}
