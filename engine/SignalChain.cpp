// The processor's audio path. One block runs: input gain, a dry copy, pre-delay and flutter,
// preamp saturation, the lo-fi blend, the convolution, width, the dry/wet mix, noise and
// output gain, in that order.

#include "../processor/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr int preparedWorkBufferLength = 2048;
constexpr float preampThresholdDb = 0.01f;
constexpr float noiseThreshold = 0.0001f;
constexpr float noiseAmplitude = 0.02f;
} // namespace

void VornLoFiConvolutionReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numOutputChannels = juce::jmax (1, getTotalNumOutputChannels());
    const auto largestBlock = juce::jmax (1, samplesPerBlock);

    const auto previousSampleRate = processSpec.sampleRate;

    {
        const juce::SpinLock::ScopedLockType lock (convolutionLock);
        processSpec = { sampleRate, (juce::uint32) largestBlock, (juce::uint32) numOutputChannels };
    }

    destroyConvolutionSlots();
    adaptPendingConvolution (previousSampleRate);

    // A restored project plays its stored length from the first block.
    irLengthFraction.store (parameters.length.load() * 0.01f);
    lastIRLength = irLengthFraction.load();
    loadSelectedSpaceForPreparation();

    const auto gainRampSeconds = 2.0 * largestBlock / sampleRate;
    inputGainSmoother.reset (sampleRate, gainRampSeconds);
    outputGainSmoother.reset (sampleRate, gainRampSeconds);

    prepareFlutterDelay();

    const auto seed = juce::Random::getSystemRandom().nextInt64();
    noiseRandomLeft.setSeed (seed);
    noiseRandomRight.setSeed (seed);

    loFiStage.prepare (sampleRate);
    stagesPrepared = true;

    isPrepared.store (true);
    loadPendingSpaceForPreparation();

    ensureWorkBuffers (numOutputChannels, juce::jmax (preparedWorkBufferLength, largestBlock));
    backgroundPoller.start();
}

void VornLoFiConvolutionReverbAudioProcessor::releaseResources()
{
    backgroundPoller.stop();
    stopIRLoader();
    destroyAllConvolutions();
    isPrepared.store (false);
}

void VornLoFiConvolutionReverbAudioProcessor::ensureWorkBuffers (int numChannels, int numSamples)
{
    for (auto* workBuffer : { &dryBuffer, &lofiBuffer, &wetBuffer, &fadeBuffer })
        workBuffer->setSize (numChannels, numSamples, false, false, true);
}

void VornLoFiConvolutionReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    if (! stagesPrepared)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedNoDenormals noDenormals;

    ensureWorkBuffers (numChannels, numSamples);
    checkBlockSize (numSamples);

    if (getTotalNumInputChannels() == 1 && numChannels == 2 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    const auto mix = parameters.reverb.load() * 0.01f;
    const auto lofiAmount = parameters.lofi.load() * 0.01f;
    const auto preampDb = parameters.preamp.load();
    const auto noise = parameters.noise.load() * 0.01f;
    const auto predelayMs = parameters.predelay.load();
    const auto flutter = parameters.flutter.load() * 0.01f;
    const auto width = parameters.width.load() * 0.01f;

    inputGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (parameters.input.load()));
    outputGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (parameters.output.load()));
    watchIRLength();

    // The dry path takes the block's target gain at once; the wet path ramps to it inside
    // the delay line, so the wet signal carries the input gain twice.
    buffer.applyGain (inputGainSmoother.getTargetValue());

    for (int channel = 0; channel < numChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    processFlutterDelay (buffer, predelayMs, flutter);

    if (preampDb > preampThresholdDb)
    {
        const auto drive = juce::Decibels::decibelsToGain (preampDb * 0.5f);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = std::tanh (drive * samples[i]);
        }
    }

    for (int channel = 0; channel < numChannels; ++channel)
        lofiBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    loFiStage.process (lofiBuffer);
    buffer.applyGain (1.0f - lofiAmount);
    lofiBuffer.applyGain (lofiAmount);

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.addFrom (channel, 0, lofiBuffer, channel, 0, numSamples);

    processConvolution (buffer);

    if (numChannels == 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto mid = (left[i] + right[i]) * 0.5f;
            const auto side = (left[i] - right[i]) * 0.5f * width;
            left[i] = mid + side;
            right[i] = mid - side;
        }
    }

    buffer.applyGain (mix);
    dryBuffer.applyGain (1.0f - mix);

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.addFrom (channel, 0, dryBuffer, channel, 0, numSamples);

    if (noise > noiseThreshold && numChannels > 0)
    {
        const auto amplitude = noise * noiseAmplitude;
        auto* left = buffer.getWritePointer (0);
        auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] += (noiseRandomLeft.nextFloat() * 2.0f - 1.0f) * amplitude;

            if (right != nullptr)
                right[i] += (noiseRandomRight.nextFloat() * 2.0f - 1.0f) * amplitude;
        }
    }

    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = outputGainSmoother.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] *= gain;
    }
}
