#include "Resampler.h"
#include "FftwPlanner.h"

#include <fftw3.h>

#include <cmath>
#include <numeric>

namespace vorn::Resampler
{
namespace
{
// The smallest power of two, or three times one, that is at least minimum: few enough
// sizes that their plans are made once and kept, and all of them fast to transform.
int transformMultipleAtLeast (int minimum)
{
    const auto power = juce::nextPowerOfTwo (minimum);
    return (power / 4) * 3 >= minimum ? (power / 4) * 3 : power;
}

struct FftwFree
{
    void operator() (void* p) const noexcept { fftwf_free (p); }
};

// Room for the roll-off's ringing after the response's last sample, at the input rate.
constexpr int ringingRoom = 4096;
} // namespace

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    const auto from = (long long) std::llround (fromRate);
    const auto to = (long long) std::llround (toRate);
    const auto length = response.getNumSamples();

    if (from <= 0 || to <= 0 || from == to || length == 0 || response.getNumChannels() == 0)
        return response;

    const auto divisor = std::gcd (from, to);
    const auto up = to / divisor, down = from / divisor;

    // Both transform sizes are whole multiples of the ratio's terms: inSize / down == outSize / up.
    const auto multiple = transformMultipleAtLeast ((int) ((length + ringingRoom + down - 1) / down));
    const auto inSize = (int) (down * multiple);
    const auto outSize = (int) (up * multiple);
    const auto outLength = (int) std::llround ((double) length * (double) up / (double) down);

    std::unique_ptr<float, FftwFree> time (fftwf_alloc_real ((size_t) juce::jmax (inSize, outSize)));
    std::unique_ptr<fftwf_complex, FftwFree> spectrum (fftwf_alloc_complex ((size_t) juce::jmax (inSize, outSize) / 2 + 1));

    const auto forward = (fftwf_plan) fftwPlansFor (inSize).forward;
    const auto inverse = (fftwf_plan) fftwPlansFor (outSize).inverse;

    const auto sharedBins = juce::jmin (inSize, outSize) / 2; // the lower Nyquist bin
    const auto rollOffStart = (int) (passBandEdge * sharedBins);
    const auto scale = 1.0f / (float) inSize;

    juce::AudioBuffer<float> result (response.getNumChannels(), outLength);

    for (int channel = 0; channel < response.getNumChannels(); ++channel)
    {
        std::copy_n (response.getReadPointer (channel), length, time.get());
        std::fill (time.get() + length, time.get() + inSize, 0.0f);
        fftwf_execute_dft_r2c (forward, time.get(), spectrum.get());

        auto* bins = spectrum.get();

        for (int k = rollOffStart; k < sharedBins; ++k)
        {
            const auto x = (double) (k - rollOffStart) / (double) (sharedBins - rollOffStart);
            const auto weight = (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * x));
            bins[k][0] *= weight;
            bins[k][1] *= weight;
        }

        for (int k = sharedBins; k <= outSize / 2; ++k)
            bins[k][0] = bins[k][1] = 0.0f;

        fftwf_execute_dft_c2r (inverse, spectrum.get(), time.get());
        juce::FloatVectorOperations::copyWithMultiply (result.getWritePointer (channel), time.get(), scale, outLength);
    }

    return result;
}
} // namespace vorn::Resampler
