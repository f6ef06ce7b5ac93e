#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Turns a space into the response the convolution plays, off the audio thread:

        decode  ->  trim to "length", with a fade  ->  peak-normalise  ->  fix the energy
                ->  resample from the file's rate to the processing rate, keeping the gain

    Trimming and its fade happen at the file's rate, so a space is cut at the same point in
    time whatever the session's rate. Its level is set once, as its energy at 48 kHz, the rate
    at which the spaces were balanced; resampled, a response keeps its frequency response, so
    a space plays at the same level at 44.1 kHz and at 192 kHz.
*/
namespace vorn::ResponseBuilder
{
/** The rate at which every response has the energy normaliseEnergy gives it. */
constexpr double levelReferenceRate = 48000.0;

/** The response for a space at a processing rate; a buffer with no channels for an index
    outside the table or data that cannot be read. */
juce::AudioBuffer<float> build (int spaceIndex, float lengthFraction, double sampleRate);

/** The shortest a response is kept: "length" below 10 % plays as 10 %. */
constexpr float shortestLengthFraction = 0.1f;

/** The fraction of its length a space plays at for a "length" in percent: what responses are
    built and cached for, so that settings below the shortest share one. */
inline float lengthFractionFor (float lengthPercent) noexcept { return juce::jlimit (shortestLengthFraction, 1.0f, lengthPercent * 0.01f); }

/** Shortens a response to a fraction of its length (at least the shortest) with a short
    linear fade, then scales its largest sample to 1. */
void trimAndNormalise (juce::AudioBuffer<float>& buffer, float lengthFraction);

/** Scales a response so that its loudest channel's energy is 1 / 64. */
void normaliseEnergy (juce::AudioBuffer<float>& buffer);

/** The longest any space lasts, in seconds, at full length. */
double longestResponseSeconds();
} // namespace vorn::ResponseBuilder
