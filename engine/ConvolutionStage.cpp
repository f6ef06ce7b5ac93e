// The reverb proper: two convolution slots, a crossfade between them, and a one-place
// mailbox through which the loader thread hands finished convolutions to the audio thread.
// Everything here that the audio thread shares is guarded by convolutionLock.

#include "../processor/PluginProcessor.h"

void VornLoFiConvolutionReverbAudioProcessor::installConvolution (std::unique_ptr<PartitionedConvolution> convolution, bool immediate)
{
    const juce::SpinLock::ScopedLockType lock (convolutionLock);

    const auto current = activeConvolution.load();
    auto& incomingSlot = convolutions[(size_t) (1 - current)];
    retireConvolution (incomingSlot);
    incomingSlot = std::move (convolution);

    const auto hasOutgoing = convolutions[(size_t) current] != nullptr;
    const auto sampleRate = processSpec.sampleRate;
    const auto rampSeconds = (immediate || ! hasOutgoing) ? 1.0 / sampleRate : 0.02;

    convolutionCrossfade.reset (sampleRate, rampSeconds);

    if (! hasOutgoing)
    {
        convolutionCrossfade.setCurrentAndTargetValue (1.0f);
    }
    else
    {
        // An immediate switch stays at weight 0 for one block: the outgoing output is not
        // computed then, so that block is silent instead of clicking.
        convolutionCrossfade.setCurrentAndTargetValue (0.0f);

        if (rampSeconds > 1.0 / sampleRate)
            convolutionCrossfade.setTargetValue (1.0f);
    }

    activeConvolution.exchange (1 - current);
}

void VornLoFiConvolutionReverbAudioProcessor::retireConvolution (std::unique_ptr<PartitionedConvolution>& convolution) noexcept
{
    if (convolution == nullptr)
        return;

    for (auto& slot : retiredConvolutions)
    {
        if (slot == nullptr)
        {
            slot = std::move (convolution);
            return;
        }
    }

    // Nobody has collected for a long while (no message thread running): destroy it here.
    convolution.reset();
}

void VornLoFiConvolutionReverbAudioProcessor::collectRetiredConvolutions()
{
    decltype (retiredConvolutions) collected;

    {
        const juce::SpinLock::ScopedLockType lock (convolutionLock);
        std::swap (collected, retiredConvolutions);
    }
}

void VornLoFiConvolutionReverbAudioProcessor::discardPendingConvolution()
{
    std::unique_ptr<PartitionedConvolution> discarded;

    const juce::SpinLock::ScopedLockType lock (convolutionLock);
    std::swap (discarded, pendingConvolution);
    hasPendingConvolution.store (false);
}

void VornLoFiConvolutionReverbAudioProcessor::destroyConvolutionSlots()
{
    std::array<std::unique_ptr<PartitionedConvolution>, 2> slots;
    decltype (retiredConvolutions) retired;

    const juce::SpinLock::ScopedLockType lock (convolutionLock);
    std::swap (slots, convolutions);
    std::swap (retired, retiredConvolutions);
}

void VornLoFiConvolutionReverbAudioProcessor::adaptPendingConvolution (double previousSampleRate)
{
    std::unique_ptr<PartitionedConvolution> discarded;
    const juce::SpinLock::ScopedLockType lock (convolutionLock);

    if (pendingConvolution == nullptr)
        return;

    // A delivery made before this preparation keeps its place, brought to the new block size
    // and channel count. At another rate the framework would resample its response, which a
    // fresh build never does, so it goes; the preparation has just built the current space.
    if (previousSampleRate == processSpec.sampleRate)
        pendingConvolution->prepare (processSpec);
    else
        std::swap (discarded, pendingConvolution);
}

void VornLoFiConvolutionReverbAudioProcessor::destroyAllConvolutions()
{
    std::array<std::unique_ptr<PartitionedConvolution>, 2> slots;
    std::unique_ptr<PartitionedConvolution> pending;
    decltype (retiredConvolutions) retired;

    const juce::SpinLock::ScopedLockType lock (convolutionLock);
    std::swap (slots, convolutions);
    std::swap (pending, pendingConvolution);
    std::swap (retired, retiredConvolutions);
}

void VornLoFiConvolutionReverbAudioProcessor::checkBlockSize (int numSamples)
{
    const juce::SpinLock::ScopedLockType lock (convolutionLock);

    if ((juce::uint32) numSamples <= processSpec.maximumBlockSize)
        return;

    processSpec.maximumBlockSize = (juce::uint32) numSamples;

    for (auto* convolution : { convolutions[0].get(), convolutions[1].get(), pendingConvolution.get() })
        if (convolution != nullptr)
            convolution->prepare (processSpec);
}

void VornLoFiConvolutionReverbAudioProcessor::processConvolution (juce::AudioBuffer<float>& buffer) noexcept
{
    if (hasPendingConvolution.load())
    {
        std::unique_ptr<PartitionedConvolution> delivered;

        {
            const juce::SpinLock::ScopedLockType lock (convolutionLock);
            std::swap (delivered, pendingConvolution);
            hasPendingConvolution.store (false);
        }

        if (delivered != nullptr)
            installConvolution (std::move (delivered), false);
    }

    wetBuffer.clear();
    fadeBuffer.clear();

    auto currentGain = 1.0f;
    auto outgoingGain = 0.0f;

    {
        const juce::SpinLock::ScopedLockType lock (convolutionLock);

        const auto active = (size_t) activeConvolution.load();
        auto& current = convolutions[active];
        auto& outgoing = convolutions[1 - active];
        const auto fading = convolutionCrossfade.isSmoothing();

        const juce::dsp::AudioBlock<const float> input (buffer.getArrayOfReadPointers(),
                                                        (size_t) buffer.getNumChannels(),
                                                        (size_t) buffer.getNumSamples());

        if (current != nullptr)
        {
            juce::dsp::AudioBlock<float> wet (wetBuffer);
            current->process (juce::dsp::ProcessContextNonReplacing<float> (input, wet));
        }

        if (fading && outgoing != nullptr)
        {
            juce::dsp::AudioBlock<float> fade (fadeBuffer);
            outgoing->process (juce::dsp::ProcessContextNonReplacing<float> (input, fade));
        }

        if (outgoing != nullptr)
        {
            currentGain = convolutionCrossfade.getNextValue();
            outgoingGain = 1.0f - currentGain;
        }

        if (! fading)
            retireConvolution (outgoing);
    }

    wetBuffer.applyGain (currentGain);
    fadeBuffer.applyGain (outgoingGain);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        wetBuffer.addFrom (channel, 0, fadeBuffer, channel, 0, buffer.getNumSamples());
        buffer.copyFrom (channel, 0, wetBuffer, channel, 0, buffer.getNumSamples());
    }
}
