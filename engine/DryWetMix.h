#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** The "reverb" control: the wet signal blended with the dry one. The dry signal is taken
    where the wet path begins (pushDry), and the blend made where it ends (process). */
class DryWetMix
{
public:
    DryWetMix() = default;

    void prepare (const StageSetup&, const ChainSettings&);
    void reset() noexcept;

    /** Keeps a copy of the piece as the dry signal for process. */
    void pushDry (const StagePiece&) noexcept;

    /** Blends the wet piece with the dry copy of the same samples. */
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    juce::AudioBuffer<float> dry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DryWetMix)
};
} // namespace vorn
