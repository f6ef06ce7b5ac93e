#pragma once

// Shared helpers for the unit tests: a prepared processor, access to the engine's internals
// where behaviour cannot be seen from the outside, and small signal measurements.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Processor = VornLoFiConvolutionReverbAudioProcessor;

/** Reaches into the engine where a behaviour has no outside view (which slot plays, how far
    a crossfade has come). */
struct ProcessorTestAccess
{
    static auto& convolutions (Processor& p) { return p.convolutions; }
    static int activeConvolution (Processor& p) { return p.activeConvolution.load(); }
    static auto& crossfade (Processor& p) { return p.convolutionCrossfade; }
    static bool hasPendingConvolution (Processor& p) { return p.hasPendingConvolution.load(); }
    static PartitionedConvolution* pendingConvolution (Processor& p) { return p.pendingConvolution.get(); }
    static const juce::dsp::ProcessSpec& processSpec (Processor& p) { return p.processSpec; }
    static int loadedSpaceIndex (Processor& p) { return p.loadedSpaceIndex; }
    static float irLengthFraction (Processor& p) { return p.irLengthFraction.load(); }
    static bool isPrepared (Processor& p) { return p.isPrepared.load(); }

    static void installConvolution (Processor& p, std::unique_ptr<PartitionedConvolution> c, bool immediate)
    {
        p.installConvolution (std::move (c), immediate);
    }

    static void deliver (Processor& p, std::unique_ptr<PartitionedConvolution> c)
    {
        const juce::SpinLock::ScopedLockType lock (p.convolutionLock);
        p.pendingConvolution = std::move (c);
        p.hasPendingConvolution = true;
    }

    static void processFlutterDelay (Processor& p, juce::AudioBuffer<float>& buffer, float predelayMs, float flutter)
    {
        p.processFlutterDelay (buffer, predelayMs, flutter);
    }

    static void waitForLoader (Processor& p)
    {
        if (p.irLoaderThread.joinable())
            p.irLoaderThread.join();
    }
};

inline void setParameter (Processor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float getParameter (Processor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Runs a whole signal through the processor in blocks of a fixed size. */
inline void processInBlocks (Processor& p, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        p.processBlock (block, midi);
    }
}

/** Reverb fully wet and every colouring stage neutral. */
inline void setNeutralWet (Processor& p)
{
    setParameter (p, "reverb", 100.0f);
    setParameter (p, "predelay", 1.0f);
}

inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float amplitude, juce::int64 seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);

    return buffer;
}

inline juce::AudioBuffer<float> makeImpulse (int channels, int samples, int at = 0)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();

    for (int c = 0; c < channels; ++c)
        buffer.setSample (c, at, 1.0f);

    return buffer;
}

inline float rms (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getRMSLevel (channel, start, length);
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;

    return true;
}

/** Runs the message loop until the condition holds or the time is up. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** A processor prepared for stereo at the given rate and block size. */
class PreparedProcessor : public ::testing::Test
{
protected:
    void prepare (double sampleRate = 48000.0, int blockSize = 512)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override { processor.releaseResources(); }

    Processor processor;
};
