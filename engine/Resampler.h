#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Band-limited sample-rate conversion of a whole response, done once when a space is built.

    The response is transformed as a whole (FFTW), its spectrum is cut or extended to the new
    rate's bins and transformed back: an ideal low-pass at the lower of the two Nyquist
    frequencies, linear phase, with no ripple in the pass band. A raised-cosine roll-off over
    the top 5 % of the shared band keeps the ringing of the cut short. Both lengths are padded
    to sizes FFTW transforms fast, with room for that ringing, so the circular transform never
    wraps the tail onto the head. The sizes are powers of two or three times one, so their
    plans are made once per process and reused by every later build.

    Allocates and plans: never call it on the audio thread in real time. An offline bounce
    builds there (SpaceLoader::serveOffline), as it has no deadline.
*/
namespace vorn::Resampler
{
/** Start of the roll-off, as a fraction of the lower Nyquist frequency. */
constexpr double passBandEdge = 0.95;

/** The response at the new rate, round (length * to / from) frames long. Returns the input
    unchanged when the rates are equal. */
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate);
} // namespace vorn::Resampler
