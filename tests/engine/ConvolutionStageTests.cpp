// The convolution stage: when a delivered response goes into service, how long its crossfade
// lasts, and what happens to deliveries that arrive while one runs.

#include "engine/ConvolutionStage.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Responses of one sample, so the output of a constant input is the response's value.
struct Stage
{
    Stage (double sampleRate, int blockSize)
        : rate (sampleRate),
          block (blockSize)
    {
        layout = { 2, vorn::ConvolutionLayout::headSizeFor (block), 48000, rate };
        stage.prepare (layout, block);
    }

    std::shared_ptr<const vorn::ConvolutionResponse> response (float value) const
    {
        juce::AudioBuffer<float> samples (2, 1);
        samples.setSample (0, 0, value);
        samples.setSample (1, 0, value);
        return std::make_shared<const vorn::ConvolutionResponse> (layout, samples);
    }

    // Runs a constant 1 through the stage for a while, collecting the left output.
    std::vector<float> run (int samples)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, block);

        while ((int) output.size() < samples)
        {
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, block);

            stage.process (buffer.getArrayOfWritePointers(), block);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }

        return output;
    }

    double rate;
    int block;
    vorn::ConvolutionLayout layout;
    vorn::ConvolutionStage stage;
};

int countBetween (const std::vector<float>& output, float low, float high)
{
    return (int) std::count_if (output.begin(), output.end(), [=] (float x) { return x > low && x < high; });
}
} // namespace

TEST (ConvolutionStage, TheCrossfadeLasts20MillisecondsAtAnyBlockSizeAndRate)
{
    for (const auto& [rate, block] :
         { std::pair { 44100.0, 32 }, { 48000.0, 256 }, { 48000.0, 2048 }, { 96000.0, 4096 }, { 192000.0, 512 } })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
        Stage s (rate, block);
        s.stage.post (s.response (1.0f), 1);
        s.run (block);

        s.stage.post (s.response (-1.0f), 2);
        const auto output = s.run ((int) rate);

        // A raised cosine from 1 to -1: how many samples it spends on the way, and that no
        // sample moves further than its steepest slope allows.
        const auto fadeLength = 0.02 * rate;
        EXPECT_NEAR (countBetween (output, -0.9999f, 0.9999f), fadeLength, 0.02 * fadeLength);

        auto largestStep = 0.0f;

        for (size_t i = 1; i < output.size(); ++i)
            largestStep = std::max (largestStep, std::abs (output[i] - output[i - 1]));

        EXPECT_LE (largestStep, juce::MathConstants<float>::pi / (float) fadeLength * 1.01f);

        // The newcomer waits at most two of the largest partitions, and the levels' staggered
        // starts, before its fade.
        const auto fadeStart = std::find_if (output.begin(), output.end(), [] (float x) { return x < 0.9999f; }) - output.begin();
        EXPECT_LE (fadeStart, 2 * vorn::maxPartitionSize + 8 * s.layout.headSize + block);
        EXPECT_EQ (output.back(), -1.0f);
        EXPECT_FALSE (s.stage.isSwitching());
    }
}

TEST (ConvolutionStage, ADeliveryDuringAFadeWaitsForItsEnd)
{
    Stage s (48000.0, 256);
    s.stage.post (s.response (1.0f), 1);
    s.run (256);

    s.stage.post (s.response (-1.0f), 2);
    auto output = s.run (256);
    ASSERT_TRUE (s.stage.isSwitching());

    s.stage.post (s.response (0.5f), 3);
    const auto rest = s.run (96000);
    output.insert (output.end(), rest.begin(), rest.end());

    // The first fade runs to -1 untouched, and only then the next one starts: two whole fades.
    const auto onTheWay = std::count_if (output.begin(), output.end(), [] (float x) { return x > -0.9999f && x < 0.9999f && x != 0.5f; });
    EXPECT_NEAR ((double) onTheWay, 2 * 960, 40);
    EXPECT_GT (std::count (output.begin(), output.end(), -1.0f), 0);
    EXPECT_EQ (output.back(), 0.5f);
}

TEST (ConvolutionStage, ANewerDeliveryReplacesOneStillWaiting)
{
    Stage s (48000.0, 256);
    s.stage.post (s.response (1.0f), 1);
    s.run (256);

    s.stage.post (s.response (-1.0f), 2);
    s.stage.post (s.response (0.5f), 3);
    const auto output = s.run (48000);

    EXPECT_NEAR (*std::min_element (output.begin(), output.end()), 0.5f, 1.0e-5f);
    EXPECT_NEAR (output.back(), 0.5f, 1.0e-5f);
}

TEST (ConvolutionStage, ADeliveryOvertakenByALaterRequestIsDropped)
{
    Stage s (48000.0, 256);
    const auto later = s.response (1.0f);
    s.stage.post (later, 5);
    s.stage.post (s.response (-1.0f), 3);
    const auto output = s.run (48000);

    EXPECT_NEAR (*std::min_element (output.begin(), output.end()), 1.0f, 1.0e-5f);
    EXPECT_EQ (s.stage.getResponseInService(), later.get());
}

TEST (ConvolutionStage, AnImmediateDeliveryReplacesTheSoundAtTheNextBlockEvenDuringAFade)
{
    Stage s (48000.0, 256);
    s.stage.post (s.response (1.0f), 1);
    s.run (256);
    s.stage.post (s.response (-1.0f), 2);
    s.run (256);
    ASSERT_TRUE (s.stage.isSwitching());

    s.stage.post (s.response (0.25f), 3, true);
    const auto output = s.run (256);

    EXPECT_EQ (output.front(), 0.25f);
    EXPECT_EQ (output.back(), 0.25f);
    EXPECT_FALSE (s.stage.isSwitching());
}

TEST (ConvolutionStage, AResponseBuiltForAnotherLayoutNeverPlays)
{
    Stage s (48000.0, 256);
    s.stage.post (s.response (1.0f), 1);
    s.run (256);

    Stage other (44100.0, 256);
    s.stage.post (other.response (-1.0f), 2);
    const auto output = s.run (48000);

    EXPECT_NEAR (*std::min_element (output.begin(), output.end()), 1.0f, 1.0e-5f);
    EXPECT_FALSE (s.stage.isSwitching());
}

TEST (ConvolutionStage, WithNoResponseTheWetSignalIsSilent)
{
    Stage s (48000.0, 256);
    const auto output = s.run (1024);
    EXPECT_EQ (*std::max_element (output.begin(), output.end()), 0.0f);
    EXPECT_EQ (*std::min_element (output.begin(), output.end()), 0.0f);
}

// A ticket is the generation of the wish a response was built for. Built twice for one
// generation (by the loader's thread and by an offline block or a restore), the second
// crossfade is dropped but an immediate one still replaces it; generations wrap, and one drawn
// after the wrap is still the newer.
TEST (ConvolutionStage, PostsAreOrderedByTheGenerationTheyWereBuiltFor)
{
    struct Case
    {
        const char* what;
        std::uint32_t first, second;
        bool secondImmediate;
        float heard;
    };

    for (const auto& c :
         { Case { "the same generation again", 5, 5, false, 1.0f }, Case { "the same generation, immediate", 5, 5, true, -1.0f },
           Case { "a newer one", 5, 6, false, -1.0f }, Case { "an older one", 5, 4, true, 1.0f },
           Case { "newer across the wrap", 0xfffffe, 1, false, -1.0f }, Case { "older across the wrap", 1, 0xfffffe, true, 1.0f } })
    {
        SCOPED_TRACE (c.what);
        Stage s (48000.0, 256);
        s.stage.post (s.response (0.5f), c.first - 1, true);
        s.run (256);
        s.stage.post (s.response (1.0f), c.first);
        s.run (9600);
        s.stage.post (s.response (-1.0f), c.second, c.secondImmediate);
        const auto output = s.run (9600);
        EXPECT_NEAR (output.back(), c.heard, 1.0e-5f);
    }
}

// What the audio thread takes out of service, at the end of a fade or replaced at once, stays
// alive until a collector destroys it: the audio thread never drops the last share of one.
TEST (ConvolutionStage, WhatLeavesServiceIsDestroyedByTheCollectorNotTheAudioThread)
{
    for (const auto immediate : { false, true })
    {
        SCOPED_TRACE (immediate ? "replaced at once" : "faded out");
        Stage s (48000.0, 256);
        auto first = s.response (1.0f);
        const std::weak_ptr<const vorn::ConvolutionResponse> firstLeft = first;
        s.stage.post (std::move (first), 1, true);
        s.run (256);

        s.stage.post (s.response (-1.0f), 2, immediate);
        EXPECT_NEAR (s.run (9600).back(), -1.0f, 1.0e-5f);
        ASSERT_FALSE (s.stage.isSwitching());
        EXPECT_FALSE (firstLeft.expired()) << "destroyed on the audio thread";
        EXPECT_TRUE (s.stage.hasChangeInFlight()) << "the collector is not told there is more to free";

        s.stage.collectRetired();
        EXPECT_TRUE (firstLeft.expired());
        EXPECT_FALSE (s.stage.hasChangeInFlight());
    }
}
