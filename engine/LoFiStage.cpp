/*
 * Coarsens the signal in time and level, smooths it with a biquad and blends it with the untouched
 * input. While the amount rests at 0, process only advances the hold counters and keeps the latest
 * input; otherwise it colours a copy and mixes that in. When the colour returns, the kept input
 * runs through colour first, so that the filter and the held value fit the signal before they are
 * heard.
 */
#include "LoFiStage.h"

#include <cmath>
#include <cstring>

namespace vorn
{
LoFiStage::Coefficients LoFiStage::designLowPass (double sampleRate) noexcept
{
    // At 16 kHz and below the cut-off would sit at or past Nyquist, where the bilinear
    // design stops being a low-pass (tan() of pi/2 and beyond).
    const auto cutoff = juce::jmin (cutoffHz, sampleRate * 0.45);

    // The bilinear transform's prewarped cotangent. At 32 kHz the cut-off is a quarter of the
    // rate, so n = 1, c1 = 0.293, a1 = 0 and a2 = 0.172; the b's and 1 + a1 + a2 both sum to
    // 1.172, a gain of one at DC.
    const auto n = 1.0 / std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    const auto nSquared = n * n;
    const auto c1 = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * n + nSquared);

    return { (float) c1, (float) (2.0 * c1), (float) c1, (float) (2.0 * c1 * (1.0 - nSquared)),
             (float) (c1 * (1.0 - juce::MathConstants<double>::sqrt2 * n + nSquared)) };
}

void LoFiStage::prepare (const StageSetup& setup, const ChainSettings& settings)
{
    coefficients = designLowPass (setup.sampleRate);
    coloured.setSize (maxChannels, setup.maximumBlockSize);
    recent.setSize (maxChannels, warmUpLength);
    warmUp.setSize (maxChannels, warmUpLength);
    amount.reset (setup.sampleRate, glideSeconds);
    amount.setCurrentAndTargetValue (settings.lofi * 0.01f);
    reset();
}

void LoFiStage::reset() noexcept
{
    holdValues.fill (0.0f);
    holdCounters.fill (0);
    z1.fill (0.0f);
    z2.fill (0.0f);
    amount.setCurrentAndTargetValue (amount.getTargetValue());
    recent.clear();
    // Cleared filter and cleared history agree, so no warm-up is due.
    heardBefore = true;
}

// The last warmUpLength samples of the input, oldest first.
void LoFiStage::remember (const StagePiece& piece) noexcept
{
    // A piece of 48 samples keeps the newest 80 and appends 48; one of 128 or more replaces the
    // whole history.
    const auto kept = juce::jmax (0, warmUpLength - piece.numSamples);
    const auto taken = warmUpLength - kept;

    for (int channel = 0; channel < juce::jmin (piece.numChannels, maxChannels); ++channel)
    {
        auto* history = recent.getWritePointer (channel);
        std::memmove (history, history + taken, sizeof (float) * (size_t) kept);
        std::memcpy (history + kept, piece.channels[channel] + piece.numSamples - taken, sizeof (float) * (size_t) taken);
    }
}

// The hold counters as they would stand had numSamples been coloured. A counter at 0 (after a
// reset) holds on the next sample, as one at 1 does.
void LoFiStage::skipHolds (int numSamples) noexcept
{
    // From 3, five samples give 2 - 5 = -3, then 5, then 6, just as counting 2, 1, hold (8), 7, 6
    // does. Adding holdLength is needed because % keeps the minus sign.
    for (auto& counter : holdCounters)
        counter = ((juce::jmax (counter, 1) - 1 - numSamples % holdLength) % holdLength + holdLength) % holdLength + 1;
}

void LoFiStage::process (const StagePiece& piece, const ChainSettings& settings) noexcept
{
    amount.setTargetValue (settings.lofi * 0.01f);
    const auto numChannels = juce::jmin (piece.numChannels, maxChannels);
    const auto heard = amount.isSmoothing() || amount.getTargetValue() > 0.0f;

    if (! heard)
    {
        // The blend passes the input through untouched.
        skipHolds (piece.numSamples);
        remember (piece);
        heardBefore = false;
        return;
    }

    if (! heardBefore)
    {
        // The hold comes back to the same phase after the warm-up's whole number of holds.
        warmUp.makeCopyOf (recent, true);
        // Works on a copy, as colour overwrites its input and the history must stay uncoloured.
        // Only the state it leaves behind is used.
        colour (warmUp.getArrayOfWritePointers(), numChannels, warmUpLength);
        heardBefore = true;
    }

    // After the warm-up, which needs the input before this piece, and ahead of the blend, which
    // overwrites the piece.
    remember (piece);

    for (int channel = 0; channel < numChannels; ++channel)
        coloured.copyFrom (channel, 0, piece.channels[channel], piece.numSamples);

    colour (coloured.getArrayOfWritePointers(), numChannels, piece.numSamples);

    for (int i = 0; i < piece.numSamples; ++i)
    {
        // One step per sample, shared by the channels, so that the glide keeps its length.
        const auto share = amount.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            piece.channels[channel][i] = piece.channels[channel][i] * (1.0f - share) + coloured.getReadPointer (channel)[i] * share;
    }
}

void LoFiStage::colour (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto [b0, b1, b2, a1, a2] = coefficients;

    for (int channel = 0; channel < juce::jmin (numChannels, maxChannels); ++channel)
    {
        auto* samples = channels[channel];
        auto held = holdValues[(size_t) channel];
        auto counter = holdCounters[(size_t) channel];
        auto s1 = z1[(size_t) channel];
        auto s2 = z2[(size_t) channel];

        for (int i = 0; i < numSamples; ++i)
        {
            if (--counter <= 0)
            {
                held = samples[i];
                counter = holdLength;
            }

            // A held 0.3 becomes round (38.4) / 128 = 0.296875.
            const auto q = std::round (held * quantiseSteps) / quantiseSteps;

            auto y = b0 * q + s1;

            // y feeds back through s1 and s2; snapping tiny values to zero lets a tail end instead
            // of lingering at denormal size.
            if (y >= -1.0e-8f && y <= 1.0e-8f)
                y = 0.0f;

            s1 = b1 * q - a1 * y + s2;
            s2 = b2 * q - a2 * y;
            samples[i] = y;
        }

        holdValues[(size_t) channel] = held;
        holdCounters[(size_t) channel] = counter;
        z1[(size_t) channel] = s1;
        z2[(size_t) channel] = s2;
    }
}
} // namespace vorn
