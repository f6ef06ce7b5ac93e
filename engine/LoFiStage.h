#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace vorn
{
/** The lo-fi colour of the wet path: holds every eighth sample (no anti-alias filter, on
    purpose), snaps it to a 1/128 grid and rounds the steps off with an 8 kHz Butterworth
    low-pass. The chain blends its output with the untouched wet signal.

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
    void prepare (double sampleRate);

    void reset() noexcept;

    /** Colours numSamples of each channel in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    static Coefficients designLowPass (double sampleRate) noexcept;

private:
    static constexpr int maxChannels = 2;

    std::array<float, maxChannels> holdValues {};
    std::array<int, maxChannels> holdCounters {};
    Coefficients coefficients;
    std::array<float, maxChannels> z1 {}, z2 {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoFiStage)
};
} // namespace vorn
