#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
/** About three seconds of mono audio to hear a space with when no file is given: plucked
    notes (Karplus-Strong) and one drum hit. The same samples every time for a given rate. */
juce::AudioBuffer<float> makeDryPhrase (double sampleRate);
} // namespace vorn
