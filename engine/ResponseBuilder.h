#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Turns a space into the response the convolution plays, off the audio thread:

        decode  ->  trim to "length", with a fade  ->  peak-normalise  ->  fix the energy
                ->  resample from the file's rate to the processing rate, keeping the gain

    Trimming, its fade and the energy are set at the file's rate, so a space is cut at the
    same point in time and plays at the same level whatever the session's rate: resampled, a
    response keeps its frequency response, not its energy per sample.
*/
namespace vorn::ResponseBuilder
{
/** The response for a space at a processing rate; a buffer with no channels for an index
    outside the table or data that cannot be read. */
juce::AudioBuffer<float> build (int spaceIndex, float lengthFraction, double sampleRate);

/** Shortens a response to a fraction of its length with a short linear fade, then scales
    its largest sample to 1. */
void trimAndNormalise (juce::AudioBuffer<float>& buffer, float lengthFraction);

/** Scales a response so that its loudest channel's energy is 1 / 64. */
void normaliseEnergy (juce::AudioBuffer<float>& buffer);

/** The longest any space lasts, in seconds, at full length. */
double longestResponseSeconds();
} // namespace vorn::ResponseBuilder
