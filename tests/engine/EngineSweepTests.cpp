// The whole engine swept from tables, rate × block size × space × settings: prepared at each,
// it plays the space asked for at that rate, stays finite, and gives the same output for the
// same input at every block size a host may cut the stream into, within rounding.

#include "engine/Engine.h"
#include "engine/SpaceLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double sweptRates[] = { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

// The reference is cut at 512; the others include a block of one and sizes that divide into
// nothing the convolution uses.
constexpr int referenceBlock = 512;
constexpr int sweptBlocks[] = { 1, 37, 64, 1000, 4096 };

struct SweptSpace
{
    const char* why;
    int index;
};

constexpr SweptSpace sweptSpaces[] = { { "the longest", 1 }, { "a small room", 17 }, { "the shortest", 27 } };

struct SweptSettings
{
    const char* what;
    vorn::SignalChain::Settings settings;
};

vorn::SignalChain::Settings coloured()
{
    vorn::SignalChain::Settings settings;
    settings.reverb = 70.0f;
    settings.predelayMs = 35.0f;
    settings.flutter = 40.0f;
    settings.width = 60.0f;
    settings.preampDb = 9.0f;
    settings.inputDb = -3.0f;
    settings.outputDb = 2.0f;
    settings.lofi = 40.0f;
    return settings;
}

vorn::SignalChain::Settings allWet()
{
    vorn::SignalChain::Settings settings;
    settings.reverb = 100.0f;
    return settings;
}

const SweptSettings sweptSettings[] = { { "all wet", allWet() }, { "coloured", coloured() } };

// A click, then noise, the same at every block size.
juce::AudioBuffer<float> makeInput (double rate)
{
    juce::AudioBuffer<float> input (2, (int) (0.3 * rate));
    juce::Random random (5);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, i == 0 ? 0.9f : (i > input.getNumSamples() / 3 ? 0.25f * (random.nextFloat() - 0.5f) : 0.0f));

    return input;
}

juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, int block, int space,
                                 const vorn::SignalChain::Settings& settings)
{
    vorn::Engine engine (space, 100.0f);
    auto output = input;

    if (! engine.prepare (rate, block, settings, true))
    {
        ADD_FAILURE() << "not prepared";
        return output;
    }

    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), 2, start, juce::jmin (block, output.getNumSamples() - start));
        engine.process (piece, 2, settings, true);
    }

    const auto* response = engine.getResponseInService();
    EXPECT_TRUE (response != nullptr && response->spaceIndex == space && response->getLayout().sampleRate == rate);
    return output;
}

class EngineSweep : public testing::TestWithParam<double>
{};
} // namespace

TEST_P (EngineSweep, EveryBlockSizePlaysTheSameForEverySpace)
{
    const auto rate = GetParam();
    const auto input = makeInput (rate);

    for (const auto& space : sweptSpaces)
    {
        for (const auto& setting : sweptSettings)
        {
            SCOPED_TRACE (juce::String (vorn::spaceLibrary[space.index].name) + " (" + space.why + "), " + setting.what);
            const auto reference = render (input, rate, referenceBlock, space.index, setting.settings);
            const auto peak = reference.getMagnitude (0, reference.getNumSamples());
            ASSERT_TRUE (std::isfinite (peak));
            ASSERT_GT (peak, 0.01f);
            ASSERT_LT (peak, 8.0f);

            for (const auto block : sweptBlocks)
            {
                SCOPED_TRACE (block);
                const auto output = render (input, rate, block, space.index, setting.settings);
                auto largestDifference = 0.0f;

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < output.getNumSamples(); ++i)
                        largestDifference =
                            std::max (largestDifference, std::abs (output.getSample (channel, i) - reference.getSample (channel, i)));

                EXPECT_LT (largestDifference, 1.0e-5f * peak);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineSweep, testing::ValuesIn (sweptRates),
                          [] (const testing::TestParamInfo<double>& info) { return std::to_string ((int) info.param) + "Hz"; });
