#pragma once

#include "Stage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** The "noise" control: the same hiss in both channels, as from one noisy stage ahead of the
    output. At 0 it costs nothing; its random sequence starts anew at each preparation. */
class Hiss
{
public:
    static constexpr float threshold = 0.0001f;
    static constexpr float amplitude = 0.02f;

    Hiss() = default;

    void prepare (const StageSetup&, const ChainSettings&);
    void reset() noexcept;
    void process (const StagePiece&, const ChainSettings&) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> level;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Hiss)
};
} // namespace vorn
