#pragma once

// Shared helpers for the unit tests: a prepared processor and small signal measurements.

#include "MessageLoop.h"
#include "processor/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Processor = VornLoFiConvolutionReverbAudioProcessor;

inline void setParameter (Processor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float getParameter (Processor& p, const juce::String& id) { return p.apvts.getRawParameterValue (id)->load(); }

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

inline float rms (const juce::AudioBuffer<float>& b, int channel, int start, int length) { return b.getRMSLevel (channel, start, length); }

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

        vorn::test::runMessageLoopFor (5);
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

/** Left a 220 Hz tone, right a 330 Hz one, at -12 dBFS: smooth, with nothing above 8 kHz. */
inline juce::AudioBuffer<float> makeTwoTones (double rate, int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);

    for (int i = 0; i < samples; ++i)
    {
        const auto t = (double) i / rate;
        buffer.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t));
        buffer.setSample (1, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 330.0 * t));
    }

    return buffer;
}

/** What a click shows in a stretch of output: the largest step between two neighbouring
    samples, and the largest energy above 8 kHz in any 5 ms window. */
struct ClickMeasure
{
    float largestStep = 0.0f;
    double largestHighBandEnergy = 0.0;
};

inline ClickMeasure measureRange (const juce::AudioBuffer<float>& signal, double rate, int start, int end)
{
    ClickMeasure measure;
    const auto window = juce::jmax (1, (int) (0.005 * rate));

    for (int channel = 0; channel < signal.getNumChannels(); ++channel)
    {
        // A fourth-order high-pass at 8 kHz, run from well before the stretch so it has settled.
        juce::dsp::IIR::Filter<float> first, second;
        const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 8000.0, 0.5412);
        const auto coefficients2 = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 8000.0, 1.3066);
        first.coefficients = coefficients;
        second.coefficients = coefficients2;

        const auto from = juce::jmax (1, start - window * 4);
        double energy = 0.0;
        int inWindow = 0;

        for (int i = from; i < end; ++i)
        {
            const auto high = second.processSample (first.processSample (signal.getSample (channel, i)));

            if (i < start)
                continue;

            measure.largestStep =
                juce::jmax (measure.largestStep, std::abs (signal.getSample (channel, i) - signal.getSample (channel, i - 1)));
            energy += (double) high * high;

            if (++inWindow == window)
            {
                measure.largestHighBandEnergy = juce::jmax (measure.largestHighBandEnergy, energy);
                energy = 0.0;
                inWindow = 0;
            }
        }
    }

    return measure;
}
