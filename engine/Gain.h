#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** A level in decibels, glided sample by sample: the input and the output of the chain. */
class Gain
{
public:
    /** Follows the setting named, in decibels. */
    explicit Gain (float ChainSettings::*decibelsToFollow) noexcept
        : decibels (decibelsToFollow)
    {}

    void prepare (const StageSetup&, const ChainSettings&);
    void reset() noexcept;
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    float ChainSettings::*decibels;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    juce::HeapBlock<float> gains;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gain)
};
} // namespace vorn
