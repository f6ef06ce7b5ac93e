/*
 * Drives the signal through tanh in place, on two glides: the drive and how far the saturated
 * signal is blended in. Each process call sets both targets first, then either leaves the piece
 * untouched or walks it frame by frame.
 */
#include "Preamp.h"

#include <cmath>

namespace vorn
{
void Preamp::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    for (auto* smoothed : { &drive, &engaged })
        smoothed->reset (setup.sampleRate, glideSeconds);

    setTargets (settings);
    reset();
}

void Preamp::reset() noexcept
{
    for (auto* smoothed : { &drive, &engaged })
        smoothed->setCurrentAndTargetValue (smoothed->getTargetValue());
}

void Preamp::setTargets (const ChainSettings& settings) noexcept
{
    // At 12 dB the drive heads for the gain of 6 dB, about 2.
    const auto in = settings.preampDb > thresholdDb;
    engaged.setTargetValue (in ? 1.0f : 0.0f);

    // Out of the path, the drive keeps its last value for the blend out.
    if (in)
        drive.setTargetValue (juce::Decibels::decibelsToGain (settings.preampDb * 0.5f));
}

void Preamp::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    setTargets (settings);

    // A blend still gliding to zero must finish first, or the signal would jump.
    if (! engaged.isSmoothing() && engaged.getTargetValue() <= 0.0f)
        return;

    for (int i = 0; i < piece.numSamples; ++i)
    {
        // Both glides advance once per frame, so the channels share their values.
        const auto blend = engaged.getNextValue();
        const auto gain = drive.getNextValue();

        for (int channel = 0; channel < piece.numChannels; ++channel)
        {
            auto& sample = piece.channels[channel][i];
            const auto saturated = std::tanh (gain * sample);
            sample = blend >= 1.0f ? saturated : sample + blend * (saturated - sample);
        }
    }
}
} // namespace vorn
