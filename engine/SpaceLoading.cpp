// Turning a space into a ready-to-run convolution, and deciding when that happens: at
// preparation, at once for a change made on the message thread, and on a background loader
// thread for changes parked by automation or by a new "length".

#include "../processor/PluginProcessor.h"
#include "SpaceLibrary.h"

#include <cmath>

int VornLoFiConvolutionReverbAudioProcessor::selectedSpaceIndex() const noexcept
{
    return (int) parameters.space.load();
}

std::unique_ptr<PartitionedConvolution> VornLoFiConvolutionReverbAudioProcessor::createConvolutionForSpace (int spaceIndex)
{
    auto response = vorn::decodeSpaceResponse (spaceIndex);

    if (response.getNumChannels() == 0)
        return {};

    trimAndNormaliseIR (response, irLengthFraction.load());

    const auto buildSpec = [this]
    {
        const juce::SpinLock::ScopedLockType lock (convolutionLock);
        return processSpec;
    }();

    // The response is declared at the processing rate, so a file recorded at another rate
    // plays faster or slower instead of being resampled: part of each space's character.
    auto convolution = std::make_unique<PartitionedConvolution>();
    convolution->prepare (buildSpec);
    convolution->loadImpulseResponse (std::move (response), true);

    return convolution;
}

void VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (juce::AudioBuffer<float>& buffer, float lengthFraction)
{
    constexpr int maxFadeLength = 2048;

    const auto numFrames = buffer.getNumSamples();
    const auto fraction = juce::jlimit (0.1f, 1.0f, lengthFraction);
    const auto keep = (int) std::round ((float) numFrames * fraction);
    const auto fade = juce::jmin (numFrames - keep, maxFadeLength);
    const auto end = keep + fade;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int k = 0; k < fade; ++k)
            samples[keep + k] *= 1.0f - (float) k / (float) fade;

        std::fill (samples + end, samples + numFrames, 0.0f);
    }

    buffer.setSize (buffer.getNumChannels(), end, true, true, true);

    const auto peak = buffer.getMagnitude (0, end);

    if (peak > 0.0f)
        buffer.applyGain (1.0f / peak);
}

void VornLoFiConvolutionReverbAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != "space")
        return;

    const auto index = (int) newValue;

    if (index < 0 || index >= vorn::numSpaces)
        return;

    if (isPrepared.load() && juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto convolution = createConvolutionForSpace (index))
        {
            installConvolution (std::move (convolution), true);

            // Whatever a loader delivered before this switch was built for an older request.
            discardPendingConvolution();
            collectRetiredConvolutions();
        }

        return;
    }

    pendingSpaceIndex.exchange (index);
}

void VornLoFiConvolutionReverbAudioProcessor::watchIRLength() noexcept
{
    const auto fraction = parameters.length.load() * 0.01f;
    irLengthFraction.store (fraction);

    if (std::abs ((double) fraction - lastIRLength) > (double) 0.001f)
    {
        pendingSpaceIndex.store (selectedSpaceIndex());
        lastIRLength = fraction;
    }
}

void VornLoFiConvolutionReverbAudioProcessor::servePendingSpaceRequest()
{
    collectRetiredConvolutions();

    if (pendingSpaceIndex.load() < 0 || isLoadingIR.load())
        return;

    startIRLoad (pendingSpaceIndex.exchange (-1));
}

void VornLoFiConvolutionReverbAudioProcessor::startIRLoad (int spaceIndex)
{
    if (spaceIndex < 0 || spaceIndex >= vorn::numSpaces)
        return;

    const std::scoped_lock lock (irLoaderMutex);
    cancelAndJoinIRLoader();
    isLoadingIR.store (true);

    try
    {
        irLoaderThread = std::thread ([this, processor = juce::WeakReference<VornLoFiConvolutionReverbAudioProcessor> (this), spaceIndex]
        {
            if (processor.get() != nullptr)
                runIRLoader (spaceIndex);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: leave the request parked for the next tick.
        isLoadingIR.store (false);
        auto expected = -1;
        pendingSpaceIndex.compare_exchange_strong (expected, spaceIndex);
    }
}

void VornLoFiConvolutionReverbAudioProcessor::runIRLoader (int spaceIndex)
{
    if (! cancelIRLoad.load())
    {
        if (auto convolution = createConvolutionForSpace (spaceIndex))
        {
            {
                const juce::SpinLock::ScopedLockType lock (convolutionLock);

                // A switch made on the message thread while this one was building wins.
                if (spaceIndex == selectedSpaceIndex())
                {
                    std::swap (pendingConvolution, convolution);
                    hasPendingConvolution.store (true);
                }
            }

            // Either the stale result or an undelivered older one; destroyed outside the lock.
            convolution.reset();
        }
    }

    isLoadingIR.store (false);
}

void VornLoFiConvolutionReverbAudioProcessor::stopIRLoader()
{
    const std::scoped_lock lock (irLoaderMutex);
    cancelAndJoinIRLoader();
}

void VornLoFiConvolutionReverbAudioProcessor::cancelAndJoinIRLoader()
{
    cancelIRLoad.store (true);

    if (irLoaderThread.joinable())
        irLoaderThread.join();

    cancelIRLoad.store (false);
}

void VornLoFiConvolutionReverbAudioProcessor::loadSelectedSpaceForPreparation()
{
    const auto index = selectedSpaceIndex();
    auto convolution = createConvolutionForSpace (index);

    const juce::SpinLock::ScopedLockType lock (convolutionLock);
    jassert (convolutions[0] == nullptr && convolutions[1] == nullptr);
    convolutions[0] = std::move (convolution);
    activeConvolution.store (0);
    loadedSpaceIndex = index;
    convolutionCrossfade.setCurrentAndTargetValue (1.0f);
}

void VornLoFiConvolutionReverbAudioProcessor::loadPendingSpaceForPreparation()
{
    const auto pending = pendingSpaceIndex.load();

    if (pending < 0)
        return;

    // The preparation has just built this very space at the current length: rebuilding it
    // later would only crossfade into a convolution with no history, a dip in the tail. A
    // request for a space no longer selected was overtaken by a later switch and is dropped,
    // as the loader drops such a result.
    if (pending == loadedSpaceIndex || pending != selectedSpaceIndex())
    {
        auto expected = pending;
        pendingSpaceIndex.compare_exchange_strong (expected, -1);
        return;
    }

    loadedSpaceIndex = pending;

    if (auto convolution = createConvolutionForSpace (pending))
    {
        const juce::SpinLock::ScopedLockType lock (convolutionLock);
        std::swap (convolutions[0], convolution);
    }

    pendingSpaceIndex.exchange (-1);
}
