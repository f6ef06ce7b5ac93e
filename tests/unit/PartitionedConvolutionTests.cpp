// The partitioned convolution against the framework's uniform engine, which the plug-in used
// before: same output within -100 dB for every block size, zero latency, a clean reset.

#include "engine/PartitionedConvolution.h"
#include "engine/SpaceLibrary.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// The same seed gives the same samples on every run. One generator fills the channels in turn, so
// the two sides of a stereo buffer differ. A positive decaySamples is the envelope's time
// constant: with 8000, sample 8000 is scaled by 1/e, about 0.37, and sample 40000 by e^-5, about
// 0.007. Zero leaves the noise at full level throughout.
juce::AudioBuffer<float> noise (int channels, int length, juce::int64 seed, float decaySamples = 0.0f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            buffer.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f)
                                              * (decaySamples > 0.0f ? std::exp (-(float) i / decaySamples) : 1.0f));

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
    // Loading takes ownership of a buffer, so it gets a copy and the caller's response stays
    // usable. Trimming must stay off, and the rate must equal the prepared one, or the adopted
    // length would differ from the response's and the wait below would time out. Normalising
    // matches the true passed in convolveWithOurs.
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);

    juce::AudioBuffer<float> silence (input.getNumChannels(), block);
    const auto processSilence = [&]
    {
        // Processing works in place, so the buffer is cleared again before each pass.
        silence.clear();
        juce::dsp::AudioBlock<float> silentBlock (silence);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    };

    // Ten seconds at most. The empty buffer returned on a timeout has no samples, which the
    // caller's length check turns into a failure.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (convolution.getCurrentIRSize() != response.getNumSamples())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return {};

        // Sleeping leaves time for the loading thread, but processing is needed too: the framework
        // swaps in a finished engine from within process().
        juce::Thread::sleep (1);
        processSilence();
    }

    // Covers the 50 ms fade: 0.05 * 48000 is 2400 samples, so ten blocks of 256 run, 2560 samples
    // in all. Stopping sooner would leave the start of the reference output partly faded.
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

// One way of driving the convolution: the block size announced to it and the sizes then actually
// sent. No block may exceed the size last prepared.
struct BlockPlan
{
    int preparedBlock;
    std::vector<int> blocks;   // cycled through
    int reprepareBlock = 0;    // prepared again after loading, when not 0
};

juce::AudioBuffer<float> convolveWithOurs (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input, const BlockPlan& plan)
{
    const auto channels = (juce::uint32) input.getNumChannels();
    PartitionedConvolution convolution;
    convolution.prepare ({ rate, (juce::uint32) plan.preparedBlock, channels });
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), true);

    // The response isn't loaded again here, so this plan passes only if a second prepare keeps the
    // loaded response and serves it at the new block size.
    if (plan.reprepareBlock > 0)
        convolution.prepare ({ rate, (juce::uint32) plan.reprepareBlock, channels });

    // Read with no waiting: unlike the framework's, this load has to be complete when the call
    // returns.
    EXPECT_EQ (convolution.getCurrentIRSize(), response.getNumSamples());

    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());

    for (int start = 0, index = 0; start < input.getNumSamples(); ++index)
    {
        // With { 13, 200, 1, ... } the blocks start at samples 0, 13, 213, 214 and so on, so block
        // edges keep shifting against any fixed partition grid. The last block is cut to what
        // remains of the input.
        const auto block = plan.blocks[(size_t) index % plan.blocks.size()];
        const auto length = (size_t) juce::jmin (block, input.getNumSamples() - start);
        const auto in = juce::dsp::AudioBlock<const float> (input).getSubBlock ((size_t) start, length);
        auto out = juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) start, length);
        convolution.process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
        start += (int) length;
    }

    return output;
}

// Energy of the difference over energy of the reference, summed over all channels. The -100 dB
// asked for below is a ratio of 1e-10, an RMS error of one part in 100,000. The tiny addend keeps
// the logarithm finite when the outputs are identical, giving -3000 dB.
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

const std::vector<BlockPlan> blockPlans {
    { 1, { 1 } },
    { 512, { 7 } },
    { 64, { 64 } },
    { 100, { 100 } },
    { 1024, { 256 } },
    { 512, { 511 } },
    { 1024, { 1024 } },
    { 512, { 4096 }, 4096 },
    { 1024, { 13, 200, 1, 64, 977, 256 } },
};

void expectEquivalentForEveryBlockPlan (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input)
{
    // The reference doesn't depend on the plan, so it is computed once and shared.
    const auto expected = convolveWithFramework (response, input);
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples()) << "the framework never adopted the response";

    for (const auto& plan : blockPlans)
    {
        SCOPED_TRACE (testing::Message() << "prepared " << plan.preparedBlock << ", first block " << plan.blocks.front()
                                         << ", re-prepared " << plan.reprepareBlock);
        EXPECT_LE (relativeErrorDb (convolveWithOurs (response, input, plan), expected), -100.0);
    }
}
} // namespace

TEST (PartitionedConvolution, MatchesTheFrameworkOnTheLongestSpace)
{
    auto response = vorn::decodeSpaceResponse (1);   // Glacier Cathedral, stereo
    ASSERT_EQ (response.getNumChannels(), 2);
    VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (response, 1.0f);

    // Longer than the response, so every partition meets the input.
    expectEquivalentForEveryBlockPlan (response, noise (2, response.getNumSamples() + 9000, 1));
}

TEST (PartitionedConvolution, MatchesTheFrameworkOnRandomResponses)
{
    // Longer than each response below. None of those lengths is a multiple of 64, so partitions of
    // 64 samples or a multiple of that end with a partly filled one.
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

    // One factor serves both channels, taken from the one with more energy, so their balance is
    // kept. Energies of 4 and 1 would give 0.125 / 2 = 0.0625 for both.
    const auto scale = 0.125 / std::sqrt (largestEnergy);

    juce::AudioBuffer<float> impulse (2, response.getNumSamples());
    // A new buffer's samples are undefined until cleared.
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);

    for (const auto block : { 64, 100, 1024 })
    {
        SCOPED_TRACE (block);
        const auto output = convolveWithOurs (response, impulse, { block, { block } });

        // With the impulse at sample 0, output sample i must be response sample i times the scale;
        // a latency of even one sample would shift the noise and fail. The tolerance is scaled
        // too, so it stays at 1e-4 of the response's full scale.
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

    PartitionedConvolution convolution;
    convolution.prepare ({ rate, (juce::uint32) block, 2 });
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), true);

    juce::AudioBuffer<float> output (2, block);

    // 20480 is exactly 160 blocks of 128, so no short block is needed.
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        juce::dsp::AudioBlock<float> out (output);
        convolution.process ({ juce::dsp::AudioBlock<const float> (input).getSubBlock ((size_t) start, block), out });
    }

    convolution.reset();

    juce::AudioBuffer<float> silence (2, block);
    silence.clear();

    // Runs past the response's 50000 samples, the longest that earlier input could still ring. The
    // comparison is with exact zero, so even a faint remnant in any partition's history fails.
    for (int start = 0; start < response.getNumSamples() + block; start += block)
    {
        juce::dsp::AudioBlock<float> out (output);
        convolution.process ({ juce::dsp::AudioBlock<const float> (silence), out });
        ASSERT_EQ (output.getMagnitude (0, block), 0.0f) << "at sample " << start;
    }
}
