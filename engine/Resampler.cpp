#include "Resampler.h"
#include "FftwPlanner.h"

#include <fftw3.h>

#include <cmath>
#include <numeric>

namespace vorn::Resampler
{
namespace
{
// The smallest m >= minimum whose only prime factors are 2, 3 and 5.
int smoothSizeAtLeast (int minimum)
{
    auto best = std::numeric_limits<int>::max();

    for (long long a = 1; a < 2 * (long long) minimum; a *= 2)
        for (long long b = a; b < 2 * (long long) minimum; b *= 3)
            for (long long c = b; c < 2 * (long long) minimum; c *= 5)
                if (c >= minimum && c < best)
                    best = (int) c;

    return best;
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
    const auto multiple = smoothSizeAtLeast ((int) ((length + ringingRoom + down - 1) / down));
    const auto inSize = (int) (down * multiple);
    const auto outSize = (int) (up * multiple);
    const auto outLength = (int) std::llround ((double) length * (double) up / (double) down);

    std::unique_ptr<float, FftwFree> time (fftwf_alloc_real ((size_t) juce::jmax (inSize, outSize)));
    std::unique_ptr<fftwf_complex, FftwFree> spectrum (fftwf_alloc_complex ((size_t) juce::jmax (inSize, outSize) / 2 + 1));

    fftwf_plan forward, inverse;
    {
        const std::scoped_lock lock (fftwPlannerLock());
        forward = fftwf_plan_dft_r2c_1d (inSize, time.get(), spectrum.get(), FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (outSize, spectrum.get(), time.get(), FFTW_ESTIMATE);
    }

    const auto sharedBins = juce::jmin (inSize, outSize) / 2;   // the lower Nyquist bin
    const auto rollOffStart = (int) (passBandEdge * sharedBins);
    const auto scale = 1.0f / (float) inSize;

    juce::AudioBuffer<float> result (response.getNumChannels(), outLength);

    for (int channel = 0; channel < response.getNumChannels(); ++channel)
    {
        std::fill (time.get(), time.get() + inSize, 0.0f);
        std::copy_n (response.getReadPointer (channel), length, time.get());
        fftwf_execute (forward);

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

        fftwf_execute (inverse);
        juce::FloatVectorOperations::copyWithMultiply (result.getWritePointer (channel), time.get(), scale, outLength);
    }

    {
        const std::scoped_lock lock (fftwPlannerLock());
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
    }

    return result;
}
} // namespace vorn::Resampler
