#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vorn
{
/** The first stage of the wet path: a delay line read at the pre-delay time plus a slow sine
    excursion ("flutter"), so the reverb's pitch wavers like worn tape. The input gain is
    applied once more to each sample as it enters the line, gliding as the chain's input gain
    glides.

    Reads interpolate linearly between the two neighbouring samples. A new pre-delay is
    reached by a 20 ms crossfade from a read at the old time to one at the new time, so a jump
    does not click; the flutter amount glides to its target over the same time.
*/
class PreDelayFlutter
{
public:
    static constexpr double maximumDelaySeconds = 0.5;
    static constexpr double crossfadeSeconds = 0.02;
    static constexpr float flutterDepthSeconds = 0.02f;
    static constexpr float flutterSlowestHz = 0.1f;
    static constexpr float flutterRateRangeHz = 3.4f;

    PreDelayFlutter() = default;

    /** Allocates the line for the rate and starts at these settings, with nothing in it. */
    void prepare (const StageSetup&, const ChainSettings&);

    void reset() noexcept;

    /** Delays the piece in place. */
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    float read (const float* line, float delayInSamples) const noexcept;

    double sampleRate = 44100.0;
    std::vector<std::vector<float>> lines; // per channel, a ring of a power-of-two size
    int mask = 0, writeIndex = 0;

    float phase = 0.0f;
    juce::SmoothedValue<float> flutter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain;
    juce::HeapBlock<float> inputGains;
    float predelayMs = 20.0f, nextPredelayMs = 20.0f;
    int fadePosition = 0, fadeLength = 1; // fadePosition 0: no pre-delay fade running

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreDelayFlutter)
};
} // namespace vorn
