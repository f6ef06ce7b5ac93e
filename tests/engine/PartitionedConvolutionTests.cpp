// The partitioned convolution against the framework's uniform engine, which the plug-in used
// before: same output within -100 dB for every block size, zero latency, a clean reset.

#include "engine/PartitionedConvolution.h"
#include "engine/SpaceLibrary.h"
#include "engine/ResponseBuilder.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noise (int channels, int length, juce::int64 seed, float decaySamples = 0.0f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            buffer.setSample (channel, i,
                              (random.nextFloat() * 2.0f - 1.0f) * (decaySamples > 0.0f ? std::exp (-(float) i / decaySamples) : 1.0f));

    return buffer;
}

// The framework adopts a response on its own thread and fades it in: wait for both, as the
// plug-in's loader does, feeding silence so no state builds up.
juce::AudioBuffer<float> convolveWithFramework (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input)
{
    constexpr int block = 256;
    const juce::dsp::ProcessSpec setup { rate, (juce::uint32) block, (juce::uint32) input.getNumChannels() };

    juce::dsp::Convolution convolution;
    convolution.prepare (setup);
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);

    juce::AudioBuffer<float> silence (input.getNumChannels(), block);
    const auto processSilence = [&]
    {
        silence.clear();
        juce::dsp::AudioBlock<float> silentBlock (silence);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (convolution.getCurrentIRSize() != response.getNumSamples())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return {};

        juce::Thread::sleep (1);
        processSilence();
    }

    for (int done = 0; done <= (int) std::ceil (0.05 * rate); done += block)
        processSilence();

    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());

    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const auto length = (size_t) juce::jmin (block, input.getNumSamples() - start);
        const auto in = juce::dsp::AudioBlock<const float> (input).getSubBlock ((size_t) start, length);
        auto out = juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) start, length);
        convolution.process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
    }

    return output;
}

struct BlockPlan
{
    int preparedBlock;
    std::vector<int> blocks; // cycled through
    int maxLength = 0; // the layout's room, when longer than the response
    int cyclePhase = 0;
};

vorn::ConvolutionLayout layoutFor (int channels, int preparedBlock, int maxLength)
{
    return { channels, vorn::ConvolutionLayout::headSizeFor (preparedBlock), maxLength, rate };
}

// Feeds the input in the plan's blocks, collecting what each voice plays.
struct Voices
{
    explicit Voices (const vorn::ConvolutionLayout& layout, int cyclePhase = 0)
        : convolution (cyclePhase)
    {
        convolution.prepare (layout);
    }

    void process (const juce::AudioBuffer<float>& input, int start, int length, juce::AudioBuffer<float> (&outputs)[2])
    {
        const float* in[2] {};
        float* out[2][2] {};

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
        {
            in[channel] = input.getReadPointer (channel, start);

            for (int v = 0; v < 2; ++v)
                out[v][channel] = outputs[v].getWritePointer (channel, start);
        }

        float* const* voices[] = { out[0], out[1] };
        convolution.process (in, voices, length);
    }

    vorn::PartitionedConvolution convolution;
};

juce::AudioBuffer<float> normalised (const juce::AudioBuffer<float>& response)
{
    auto copy = response;
    vorn::ResponseBuilder::normaliseEnergy (copy);
    return copy;
}

juce::AudioBuffer<float> convolveWithOurs (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input,
                                           const BlockPlan& plan)
{
    const auto layout = layoutFor (input.getNumChannels(), plan.preparedBlock, juce::jmax (plan.maxLength, response.getNumSamples()));
    const vorn::ConvolutionResponse spectra (layout, normalised (response));
    EXPECT_EQ (spectra.getLength(), response.getNumSamples());

    Voices run (layout, plan.cyclePhase);
    run.convolution.setResponse (0, &spectra);

    juce::AudioBuffer<float> outputs[2] { { input.getNumChannels(), input.getNumSamples() },
                                          { input.getNumChannels(), input.getNumSamples() } };

    for (int start = 0, index = 0; start < input.getNumSamples(); ++index)
    {
        const auto length = juce::jmin (plan.blocks[(size_t) index % plan.blocks.size()], input.getNumSamples() - start);
        run.process (input, start, length, outputs);
        start += length;
    }

    return outputs[0];
}

double relativeErrorDb (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    double error = 0.0, energy = 0.0;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto e = (double) expected.getSample (channel, i);
            const auto d = (double) actual.getSample (channel, i) - e;
            error += d * d;
            energy += e * e;
        }
    }

    return 10.0 * std::log10 (error / energy + 1e-300);
}

// The error of a voice's output against the expected one, from a position to the end.
double relativeErrorDbFrom (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, juce::int64 from)
{
    const auto tail = expected.getNumSamples() - (int) from;
    juce::AudioBuffer<float> actualTail (expected.getNumChannels(), tail), expectedTail (expected.getNumChannels(), tail);

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        actualTail.copyFrom (channel, 0, actual, channel, (int) from, tail);
        expectedTail.copyFrom (channel, 0, expected, channel, (int) from, tail);
    }

    return relativeErrorDb (actualTail, expectedTail);
}

// Some start their levels' cycles part-way through, as instances after the first do.
const std::vector<BlockPlan> blockPlans {
    { 1, { 1 } },
    { 512, { 7 } },
    { 64, { 64 } },
    { 64, { 64 }, 0, 79 },
    { 100, { 100 } },
    { 1024, { 256 } },
    { 512, { 511 } },
    { 1024, { 1024 } },
    { 512, { 4096 }, 0, 127 },
    { 256, { 256 }, 400000 },
    { 1024, { 13, 200, 1, 64, 977, 256 } },
    { 1024, { 13, 200, 1, 64, 977, 256 }, 0, 30 },
};

void expectEquivalentForEveryBlockPlan (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input)
{
    const auto expected = convolveWithFramework (response, input);
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples()) << "the framework never adopted the response";

    for (const auto& plan : blockPlans)
    {
        SCOPED_TRACE (testing::Message() << "prepared " << plan.preparedBlock << ", first block " << plan.blocks.front() << ", room for "
                                         << plan.maxLength << ", cycle phase " << plan.cyclePhase);
        EXPECT_LE (relativeErrorDb (convolveWithOurs (response, input, plan), expected), -100.0);
    }
}
} // namespace

TEST (PartitionedConvolution, MatchesTheFrameworkOnTheLongestSpace)
{
    auto response = vorn::decodeSpaceResponse (1); // Glacier Cathedral, stereo
    ASSERT_EQ (response.getNumChannels(), 2);
    vorn::ResponseBuilder::trimAndNormalise (response, 1.0f);

    // Longer than the response, so every partition meets the input.
    expectEquivalentForEveryBlockPlan (response, noise (2, response.getNumSamples() + 9000, 1));
}

TEST (PartitionedConvolution, MatchesTheFrameworkOnRandomResponses)
{
    const auto input = noise (2, 61000, 2);

    {
        SCOPED_TRACE ("stereo response");
        expectEquivalentForEveryBlockPlan (noise (2, 40001, 3, 8000.0f), input);
    }
    {
        SCOPED_TRACE ("mono response on two channels");
        expectEquivalentForEveryBlockPlan (noise (1, 23456, 4, 5000.0f), input);
    }
    {
        // With one channel only the response's first channel is used.
        SCOPED_TRACE ("stereo response on one channel");
        juce::AudioBuffer<float> mono (1, input.getNumSamples());
        mono.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
        expectEquivalentForEveryBlockPlan (noise (2, 9000, 5, 2000.0f), mono);
    }
}

TEST (PartitionedConvolution, AnImpulseReturnsTheNormalisedResponseFromTheFirstSample)
{
    const auto response = noise (2, 30000, 6, 6000.0f);

    double largestEnergy = 0.0;

    for (int channel = 0; channel < 2; ++channel)
    {
        double energy = 0.0;

        for (int i = 0; i < response.getNumSamples(); ++i)
            energy += juce::square ((double) response.getSample (channel, i));

        largestEnergy = juce::jmax (largestEnergy, energy);
    }

    const auto scale = 0.125 / std::sqrt (largestEnergy);

    juce::AudioBuffer<float> impulse (2, response.getNumSamples());
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);

    for (const auto block : { 64, 100, 1024 })
    {
        SCOPED_TRACE (block);
        const auto output = convolveWithOurs (response, impulse, { block, { block } });

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < response.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (channel, i), response.getSample (channel, i) * scale, 1e-4 * scale)
                    << "channel " << channel << ", sample " << i;
    }
}

TEST (PartitionedConvolution, ResetClearsTheTail)
{
    const auto response = noise (2, 50000, 7, 10000.0f);
    const auto input = noise (2, 20480, 8);
    constexpr int block = 128;

    const auto layout = layoutFor (2, block, response.getNumSamples());
    const vorn::ConvolutionResponse spectra (layout, normalised (response));
    Voices run (layout);
    run.convolution.setResponse (0, &spectra);

    juce::AudioBuffer<float> outputs[2] { { 2, input.getNumSamples() }, { 2, input.getNumSamples() } };

    for (int start = 0; start < input.getNumSamples(); start += block)
        run.process (input, start, block, outputs);

    run.convolution.reset();

    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    juce::AudioBuffer<float> silentOutputs[2] { { 2, block }, { 2, block } };

    for (int start = 0; start < response.getNumSamples() + block; start += block)
    {
        run.process (silence, 0, block, silentOutputs);
        ASSERT_EQ (silentOutputs[0].getMagnitude (0, block), 0.0f) << "at sample " << start;
    }
}

// The heart of a seamless switch: a response given to the second voice in mid-stream catches
// up on what it missed and plays, from exactFrom() on, exactly what a convolution that had it
// from the start plays: at once, or after a catch-up spread over the next head blocks.
TEST (PartitionedConvolution, AResponseJoiningMidStreamPlaysAsIfItHadAlwaysBeenThere)
{
    const auto first = noise (2, 45000, 9, 9000.0f);
    const auto second = noise (2, 60000, 10, 12000.0f);
    const auto input = noise (2, 120000, 11);
    using CatchUp = vorn::CatchUp::Pace;
    auto spreadCases = 0;

    // Instances after the first start their cycles part-way: the catch-up must find its place.
    const struct
    {
        int block, cyclePhase;
    } runs[] { { 64, 0 }, { 64, 45 }, { 256, 7 }, { 1000, 101 } };

    for (const auto [block, cyclePhase] : runs)
    {
        const auto layout = layoutFor (2, block, 60000);
        const vorn::ConvolutionResponse a (layout, normalised (first)), b (layout, normalised (second));
        const auto expected = convolveWithOurs (second, input, { block, { block }, 60000 });
        const auto firstAlone = convolveWithOurs (first, input, { block, { block }, 60000 });

        // Join points at different places of the largest level's cycle, mid-block.
        for (const auto joinAt : { 37 * block + 11, 70001, 3 * 8192 + 5 })
        {
            for (const auto catchUp : { CatchUp::atOnce, CatchUp::spread })
            {
                SCOPED_TRACE (testing::Message() << "block " << block << ", cycle phase " << cyclePhase << ", join at " << joinAt
                                                 << (catchUp == CatchUp::atOnce ? ", at once" : ", spread"));

                Voices run (layout, cyclePhase);
                run.convolution.setResponse (0, &a);
                juce::AudioBuffer<float> outputs[2] { { 2, input.getNumSamples() }, { 2, input.getNumSamples() } };
                juce::int64 exactFrom = -1;

                for (int start = 0; start < input.getNumSamples();)
                {
                    auto length = juce::jmin (block, input.getNumSamples() - start);

                    if (exactFrom < 0 && start + length > joinAt)
                    {
                        if (start == joinAt)
                        {
                            run.convolution.setResponse (1, &b, catchUp);
                            exactFrom = run.convolution.exactFrom (1);
                        }
                        else
                        {
                            length = joinAt - start;
                        }
                    }

                    run.process (input, start, length, outputs);
                    start += length;
                }

                if (catchUp == CatchUp::atOnce)
                {
                    EXPECT_EQ (exactFrom, joinAt);
                }
                else
                {
                    // Little work is done at once; more ends on a head block, and for a response
                    // this long well within 20 ms.
                    EXPECT_TRUE (exactFrom == joinAt || exactFrom % layout.headSize == 0);
                    spreadCases += exactFrom > joinAt ? 1 : 0;
                    EXPECT_LE (exactFrom - joinAt, (int) (0.02 * rate) + layout.headSize);
                }

                EXPECT_LE (relativeErrorDbFrom (outputs[1], expected, exactFrom), -100.0);

                // The first voice is untouched by the second.
                EXPECT_LE (relativeErrorDb (outputs[0], firstAlone), -100.0);
            }
        }
    }

    // Most joins here have enough to catch up that it is spread.
    EXPECT_GE (spreadCases, 5) << spreadCases;
}

// A voice's output ring holds what its response has computed for later, a megabyte for stereo.
// However a voice stops playing into it during playback, the ring is cleared a share per tick,
// never in one block: when a response lands on a voice silenced a block before, as a delivery
// that waited out a crossfade does, and when one replaces another in play, as a restored state
// does. The newcomer still plays exactly, once its ring is clean and it has caught up.
TEST (PartitionedConvolution, AVoicesOutputRingIsClearedAShareAtATime)
{
    constexpr int block = 64, joinAt = 625 * block;
    const auto layout = layoutFor (2, block, 60000);
    const vorn::ConvolutionResponse first (layout, normalised (noise (2, 60000, 12, 12000.0f)));
    const auto second = noise (2, 45000, 13, 9000.0f);
    const vorn::ConvolutionResponse spectra (layout, normalised (second));
    const auto input = noise (2, 96000, 14);
    const auto expected = convolveWithOurs (second, input, { block, { block }, 60000 });
    juce::AudioBuffer<float> outputs[2] { { 2, input.getNumSamples() }, { 2, input.getNumSamples() } };

    // A whole ring: what a voice left to fall silent clears, block by block.
    size_t ringSamples = 0;
    {
        Voices run (layout);
        run.convolution.setResponse (0, &first);

        for (int start = 0; start < joinAt; start += block)
            run.process (input, start, block, outputs);

        const auto before = run.convolution.getRingSamplesCleared();
        run.convolution.setResponse (0, nullptr);

        for (int start = joinAt; start < input.getNumSamples(); start += block)
            run.process (input, start, block, outputs);

        ringSamples = run.convolution.getRingSamplesCleared() - before;
        ASSERT_GT (ringSamples, 0u);
    }

    for (const auto silencedFirst : { true, false })
    {
        SCOPED_TRACE (silencedFirst ? "given to a voice silenced a block before" : "replacing a response in play");
        Voices run (layout);
        run.convolution.setResponse (0, &first);
        const auto clearedBefore = run.convolution.getRingSamplesCleared();
        size_t worstBlock = 0;
        juce::int64 exactFrom = -1;

        for (int start = 0; start < input.getNumSamples(); start += block)
        {
            const auto before = run.convolution.getRingSamplesCleared();

            if (silencedFirst && start == joinAt - block)
                run.convolution.setResponse (0, nullptr);

            if (start == joinAt)
            {
                run.convolution.setResponse (0, &spectra, vorn::CatchUp::Pace::spread);
                exactFrom = run.convolution.exactFrom (0);
            }

            run.process (input, start, block, outputs);
            worstBlock = std::max (worstBlock, run.convolution.getRingSamplesCleared() - before);
        }

        // 20 ms of audio is 15 blocks here: none clears much more than its fifteenth, and the
        // ring is cleared once in all.
        EXPECT_LE (worstBlock, ringSamples / 10);
        EXPECT_EQ (run.convolution.getRingSamplesCleared() - clearedBefore, ringSamples);
        EXPECT_LE (exactFrom - joinAt, (int) (0.1 * rate));

        EXPECT_LE (relativeErrorDbFrom (outputs[0], expected, exactFrom), -100.0);
    }
}

// Instances created one after another start their levels' cycles on different blocks, so that
// a session's inserts, started together, do not all pay for their large levels at once; a
// phase of half the cycle starts the largest level half its cycle later.
TEST (PartitionedConvolution, EachInstanceStartsItsCyclesAtItsOwnPhase)
{
    const auto layout = layoutFor (2, 64, 400000);
    const auto cycle = vorn::maxPartitionSize / layout.headSize;
    std::set<int> largestStarts;

    for (int i = 0; i < 16; ++i)
    {
        vorn::PartitionedConvolution convolution;
        convolution.prepare (layout);
        largestStarts.insert (convolution.getCycleStarts().back());
    }

    EXPECT_EQ (largestStarts.size(), 16u);

    vorn::PartitionedConvolution first (0), second (128);
    first.prepare (layout);
    second.prepare (layout);
    EXPECT_EQ (((first.getCycleStarts().back() - second.getCycleStarts().back()) % cycle + cycle) % cycle, cycle / 2);
}
