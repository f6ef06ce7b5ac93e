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
    void prepare (const StageSetup&, const ChainSettings&);

    void reset() noexcept;

    /** Colours the piece in place, blended by the "lo-fi" amount (at 100 %, the colour alone). */
    void process (const StagePiece&, const ChainSettings&) noexcept;

    static Coefficients designLowPass (double sampleRate) noexcept;

private:
    static constexpr int maxChannels = 2;

    /* At "lo-fi" 0 the colour is not heard and not computed. The last input is kept, and run
       through the colour again before it is heard: the low-pass forgets its state to below
       rounding within warmUpLength samples at every rate served, and the hold keeps its
       phase, as warmUpLength is a whole number of holds. */
    static constexpr int warmUpLength = 128;
    static_assert (warmUpLength % holdLength == 0);

    void colour (float* const* channels, int numChannels, int numSamples) noexcept;
    void remember (const StagePiece&) noexcept;
    void skipHolds (int numSamples) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amount;
    juce::AudioBuffer<float> coloured, recent, warmUp;
    bool heardBefore = true;

    std::array<float, maxChannels> holdValues {};
    std::array<int, maxChannels> holdCounters {};
    Coefficients coefficients;
    std::array<float, maxChannels> z1 {}, z2 {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoFiStage)
};
} // namespace vorn
