#include "SignalChain.h"
#include "InputGuard.h"
#include "ResponseBuilder.h"

#include <cmath>

namespace vorn
{
namespace
{
constexpr float preampThresholdDb = 0.01f;
constexpr float noiseThreshold = 0.0001f;
constexpr float noiseAmplitude = 0.02f;
} // namespace

ConvolutionLayout SignalChain::layoutFor (double sampleRate, int maximumBlockSize)
{
    ConvolutionLayout layout;
    layout.numChannels = 2;
    layout.headSize = ConvolutionLayout::headSizeFor (maximumBlockSize);
    layout.sampleRate = sampleRate;

    // The resampled response may run a sample past the exact ratio.
    layout.maxLength = (int) std::ceil (vorn::ResponseBuilder::longestResponseSeconds() * sampleRate) + 1;
    return layout;
}

void SignalChain::prepare (double sampleRate, int blockSize, const Settings& settings)
{
    // Unprepared until every stage is: a preparation that runs out of memory leaves a chain
    // that plays silence.
    maximumBlockSize = 0;
    const auto largestBlock = juce::jmax (1, blockSize);

    convolution.prepare (layoutFor (sampleRate, largestBlock), largestBlock);
    preDelayFlutter.prepare (sampleRate, 2, settings.predelayMs, settings.flutter * 0.01f);
    loFiStage.prepare (sampleRate);

    for (auto* buffer : { &dryBuffer, &lofiBuffer })
        buffer->setSize (2, largestBlock);

    gainBuffer.setSize (1, largestBlock);

    for (auto* smoothed : smoothers())
        smoothed->reset (sampleRate, glideSeconds);

    setTargets (settings);

    for (auto* smoothed : smoothers())
        smoothed->setCurrentAndTargetValue (smoothed->getTargetValue());

    noiseRandom.setSeed (juce::Random::getSystemRandom().nextInt64());
    maximumBlockSize = largestBlock;
}

void SignalChain::reset() noexcept
{
    preDelayFlutter.reset();
    loFiStage.reset();
    convolution.reset();

    for (auto* smoothed : smoothers())
        smoothed->setCurrentAndTargetValue (smoothed->getTargetValue());
}

void SignalChain::setTargets (const Settings& settings) noexcept
{
    inputGain.setTargetValue (juce::Decibels::decibelsToGain (settings.inputDb));
    outputGain.setTargetValue (juce::Decibels::decibelsToGain (settings.outputDb));
    mix.setTargetValue (settings.reverb * 0.01f);
    lofiAmount.setTargetValue (settings.lofi * 0.01f);
    width.setTargetValue (settings.width * 0.01f);
    noise.setTargetValue (settings.noise * 0.01f);

    // Below the threshold the preamp is out of the path; crossing it blends the saturator in.
    const auto engaged = settings.preampDb > preampThresholdDb;
    driveEngaged.setTargetValue (engaged ? 1.0f : 0.0f);

    if (engaged)
        drive.setTargetValue (juce::Decibels::decibelsToGain (settings.preampDb * 0.5f));
}

void SignalChain::process (juce::AudioBuffer<float>& buffer, int numInputChannels, const Settings& settings) noexcept
{
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    // The output bus is always stereo.
    if (! isPrepared() || numChannels < 2)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedNoDenormals noDenormals;

    for (int channel = 0; channel < juce::jmin (numInputChannels, numChannels); ++channel)
        InputGuard::clean (buffer.getWritePointer (channel), numSamples);

    if (numInputChannels == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    setTargets (settings);

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        float* pieces[2] = {};

        for (int channel = 0; channel < numChannels; ++channel)
            pieces[channel] = buffer.getWritePointer (channel, start);

        processPiece (pieces, numChannels, juce::jmin (maximumBlockSize, numSamples - start), settings);
    }
}

void SignalChain::processPiece (float* const* channels, int numChannels, int numSamples, const Settings& settings) noexcept
{
    auto* gains = gainBuffer.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
        gains[i] = inputGain.getNextValue();

    // The wet path takes the input gain once more inside the delay line.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        juce::FloatVectorOperations::multiply (channels[channel], gains, numSamples);
        dryBuffer.copyFrom (channel, 0, channels[channel], numSamples);
    }

    preDelayFlutter.process (channels, numChannels, numSamples, gains, settings.predelayMs, settings.flutter * 0.01f);

    if (driveEngaged.isSmoothing() || driveEngaged.getTargetValue() > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto engaged = driveEngaged.getNextValue();
            const auto gain = drive.getNextValue();

            for (int channel = 0; channel < numChannels; ++channel)
            {
                auto& sample = channels[channel][i];
                const auto saturated = std::tanh (gain * sample);
                sample = engaged >= 1.0f ? saturated : sample + engaged * (saturated - sample);
            }
        }
    }

    for (int channel = 0; channel < numChannels; ++channel)
        lofiBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    loFiStage.process (lofiBuffer.getArrayOfWritePointers(), numChannels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto amount = lofiAmount.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] = channels[channel][i] * (1.0f - amount) + lofiBuffer.getReadPointer (channel)[i] * amount;
    }

    convolution.process (channels, numSamples);

    auto* left = channels[0];
    auto* right = channels[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto side = (left[i] - right[i]) * 0.5f * width.getNextValue();
        left[i] = mid + side;
        right[i] = mid - side;
    }

    const auto* dryLeft = dryBuffer.getReadPointer (0);
    const auto* dryRight = dryBuffer.getReadPointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto wet = mix.getNextValue();
        left[i] = left[i] * wet + dryLeft[i] * (1.0f - wet);
        right[i] = right[i] * wet + dryRight[i] * (1.0f - wet);
    }

    if (noise.isSmoothing() || noise.getTargetValue() > noiseThreshold)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // The same hiss in both channels, as from one noisy stage ahead of the output.
            const auto hiss = (noiseRandom.nextFloat() * 2.0f - 1.0f) * noise.getNextValue() * noiseAmplitude;
            left[i] += hiss;
            right[i] += hiss;
        }
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = outputGain.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] *= gain;
    }
}
} // namespace vorn
