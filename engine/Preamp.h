#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** The preamp's tanh saturation, driven by half its gain in decibels. Below a hundredth of a
    decibel it is out of the path and costs nothing; crossing that, the saturated signal is
    blended in (or out) over the glide, so engaging it never clicks. */
class Preamp
{
public:
    static constexpr float thresholdDb = 0.01f;

    Preamp() = default;

    void prepare (const StageSetup&, const ChainSettings&);
    void reset() noexcept;
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    void setTargets (const ChainSettings&) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drive, engaged;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preamp)
};
} // namespace vorn
