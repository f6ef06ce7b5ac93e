#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** The wet signal's width: its side scaled, 0 % for mono, 100 % as it is, 200 % for twice the
    side. */
class StereoWidth
{
public:
    StereoWidth() = default;

    void prepare (const StageSetup&, const ChainSettings&);
    void reset() noexcept;
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> width;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoWidth)
};
} // namespace vorn
