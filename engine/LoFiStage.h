#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace vorn
{
/** The lo-fi colour of the wet path: holds every eighth sample (no anti-alias filter, on
    purpose), snaps it to a 1/128 grid and rounds the steps off with an 8 kHz Butterworth
    low-pass. The "lo-fi" control blends the coloured signal with the untouched one, gliding
    to a new amount.

    Serves at most two channels, which is all the bus layouts allow.
*/
class LoFiStage
{
public:
    static constexpr int holdLength = 8;
    static constexpr float quantiseSteps = 128.0f;
    static constexpr double cutoffHz = 8000.0;

    struct Coefficients
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    LoFiStage() = default;

    /** Designs the low-pass for the rate and clears the state. Where 8 kHz is at or above
        the Nyquist frequency, the cut-off is pulled down to 45 % of the rate so that the
        filter stays a stable low-pass instead of turning into something else. */
    void prepare (const StageSpec&, const ChainSettings&);

    void reset() noexcept;

    /** Colours the piece in place, blended by the "lo-fi" amount (at 100 %, the colour alone). */
    void process (const StagePiece&, const ChainSettings&) noexcept;

    static Coefficients designLowPass (double sampleRate) noexcept;

private:
    static constexpr int maxChannels = 2;

    void colour (float* const* channels, int numChannels, int numSamples) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amount;
    juce::AudioBuffer<float> coloured;

    std::array<float, maxChannels> holdValues {};
    std::array<int, maxChannels> holdCounters {};
    Coefficients coefficients;
    std::array<float, maxChannels> z1 {}, z2 {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoFiStage)
};
} // namespace vorn
