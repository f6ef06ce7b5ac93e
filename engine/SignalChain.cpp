/*
 * Runs a stereo buffer through the stages in place. A call to process guards the input, spreads
 * mono to both channels and cuts the buffer into pieces no longer than the stages were prepared
 * for. Until prepare has succeeded, the output is silence.
 */
#include "SignalChain.h"
#include "InputGuard.h"

#include <cmath>

namespace vorn
{
void SignalChain::prepare (double sampleRate, int blockSize, const Settings& settings)
{
    // Unprepared until every stage is: a preparation that runs out of memory leaves a chain
    // that plays silence.
    maximumBlockSize = 0;
    // At least 1, because process steps by this size and isPrepared reads 0 as unprepared.
    const StageSetup setup { sampleRate, juce::jmax (1, blockSize) };

    forEachStage ([&] (auto& stage) { stage.prepare (setup, settings); });
    maximumBlockSize = setup.maximumBlockSize;
}

void SignalChain::reset() noexcept
{
    forEachStage ([] (auto& stage) { stage.reset(); });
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

    // Only channels that carry input are cleaned; this comes before the mono copy, so the second
    // channel receives cleaned samples.
    for (int channel = 0; channel < juce::jmin (numInputChannels, numChannels); ++channel)
        InputGuard::clean (buffer.getWritePointer (channel), numSamples);

    if (numInputChannels == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    // With a prepared size of 512, a block of 1200 runs as pieces of 512, 512 and 176.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        float* pieces[2] = {};

        for (int channel = 0; channel < numChannels; ++channel)
            pieces[channel] = buffer.getWritePointer (channel, start);

        processPiece ({ pieces, numChannels, juce::jmin (maximumBlockSize, numSamples - start) }, settings);
    }
}

void SignalChain::processPiece (const StagePiece& piece, const Settings& settings) noexcept
{
    inputGain.process (piece, settings);
    // Taken here because the stages after it overwrite the piece, while the dry signal still needs
    // the input gain.
    mix.pushDry (piece);
    preDelayFlutter.process (piece, settings);
    preamp.process (piece, settings);
    loFi.process (piece, settings);
    convolution.process (piece, settings);
    width.process (piece, settings);
    mix.process (piece, settings);
    hiss.process (piece, settings);
    outputGain.process (piece, settings);
}
} // namespace vorn
