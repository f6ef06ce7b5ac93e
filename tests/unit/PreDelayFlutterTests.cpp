// The modulated pre-delay line: where the delayed signal lands, how far flutter swings it.

#include "TestSupport.h"

namespace
{
// Through a delay line a ramp x[n] = n comes out as n - D[n], linear interpolation included,
// so the delay of every sample can be read straight off the output.
std::vector<double> measureDelays (Processor& p, double rate, int samples, float predelayMs, float flutter)
{
    juce::AudioBuffer<float> buffer (2, samples);

    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, (float) i);

    ProcessorTestAccess::processFlutterDelay (p, buffer, predelayMs, flutter);

    std::vector<double> delays;
    const auto settled = (int) (rate * 0.03);

    for (int i = settled; i < samples; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        delays.push_back (i - (double) buffer.getSample (0, i));
    }

    return delays;
}
} // namespace

class PreDelayFlutter : public PreparedProcessor {};

TEST_F (PreDelayFlutter, DefaultPreDelayLandsJustAfterSample882)
{
    prepare (44100.0, 1024);

    auto buffer = makeImpulse (2, 1024);
    ProcessorTestAccess::processFlutterDelay (processor, buffer, 20.0f, 0.0f);

    EXPECT_EQ (buffer.getMagnitude (0, 0, 882), 0.0f);
    EXPECT_GT (buffer.getSample (0, 882), 0.999f);
    EXPECT_LT (buffer.getSample (0, 882), 1.0f);
    EXPECT_GT (buffer.getSample (0, 883), 0.0f);
    EXPECT_LT (buffer.getSample (0, 883), 0.001f);
}

TEST_F (PreDelayFlutter, FullFlutterSwingsBetweenOneAndTwentyOneMilliseconds)
{
    prepare (44100.0, 512);

    const auto delays = measureDelays (processor, 44100.0, 44100, 1.0f, 1.0f);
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

TEST_F (PreDelayFlutter, LongestDelayFitsTheLineAtHighRates)
{
    prepare (192000.0, 512);

    const auto delays = measureDelays (processor, 192000.0, 192000, 200.0f, 1.0f);
    EXPECT_NEAR (*std::max_element (delays.begin(), delays.end()), 42240.0, 1.0);
}

TEST_F (PreDelayFlutter, PreDelayJumpsAtTheBlockBoundaryWithoutARamp)
{
    prepare (48000.0, 4800);

    auto first = measureDelays (processor, 48000.0, 4800, 20.0f, 0.0f);
    EXPECT_NEAR (first.back(), 960.0, 0.01);

    juce::AudioBuffer<float> second (2, 480);

    for (int i = 0; i < 480; ++i)
        for (int c = 0; c < 2; ++c)
            second.setSample (c, i, (float) (4800 + i));

    ProcessorTestAccess::processFlutterDelay (processor, second, 50.0f, 0.0f);
    EXPECT_NEAR (4800.0 - second.getSample (0, 0), 2400.0, 0.01);
}
