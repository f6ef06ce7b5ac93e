// The transform cut into steps against a plain discrete Fourier transform in double precision,
// forward and back, with its input and output wrapping round a ring.

#include "engine/SplitTransform.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
struct Shape
{
    int size, stepsPerPass;
};

void PrintTo (const Shape& shape, std::ostream* out) { *out << shape.size << " in " << shape.stepsPerPass << " steps per pass"; }

class SplitTransformTest : public testing::TestWithParam<Shape>
{
protected:
    int size() const { return GetParam().size; }
    const vorn::SplitTransform& transform() const { return vorn::splitTransformFor (size(), GetParam().stepsPerPass); }

    std::unique_ptr<float, void (*) (void*)> work { fftwf_alloc_real ((size_t) transform().getWorkSize()), fftwf_free };
};

// X[k] = sum x[n] e^(-2 pi i k n / 2N), by the definition, a few bins at a time being enough.
std::complex<double> dft (const std::vector<double>& x, int bin)
{
    std::complex<double> sum;

    for (size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar (1.0, -2.0 * M_PI * (double) bin * (double) n / (double) x.size());

    return sum;
}

TEST_P (SplitTransformTest, ForwardMatchesTheDefinitionFromARing)
{
    // The input block wraps round the end of its ring.
    const auto ringSize = 4 * size(), start = 3 * size() + 17;
    juce::Random random (size());
    std::vector<float> ring ((size_t) ringSize);
    std::vector<double> samples ((size_t) (2 * size()));

    for (auto& sample : ring)
        sample = random.nextFloat() * 2.0f - 1.0f;

    for (int n = 0; n < 2 * size(); ++n)
        samples[(size_t) n] = ring[(size_t) ((start + n) % ringSize)];

    std::vector<float> re ((size_t) size() + 1), im ((size_t) size() + 1);

    for (int step = 0; step < transform().getNumSteps(); ++step)
        transform().forward (step, ring.data(), start, ringSize - 1, work.get(), re.data(), im.data());

    // Every bin of a small transform; of a large one, both ends and a spread between them.
    const auto stride = size() <= 1024 ? 1 : 37;
    double worst = 0.0;

    for (int k = 0; k <= size(); k += (k < 3 || k > size() - 3) ? 1 : stride)
        worst = std::max (worst, std::abs (dft (samples, k) - std::complex<double> (re[(size_t) k], im[(size_t) k])));

    // A bin of unit noise is about sqrt (2N / 3): within -100 dB of that.
    EXPECT_LT (worst, 1.0e-5 * std::sqrt (2.0 * size() / 3.0)) << "worst bin error " << worst;
}

TEST_P (SplitTransformTest, InverseAddsTheSecondHalfOfTheDefinitionToARingLeavingOutWhatWasPlayed)
{
    juce::Random random (size() + 1);
    std::vector<float> re ((size_t) size() + 1), im ((size_t) size() + 1);

    for (int k = 0; k <= size(); ++k)
    {
        re[(size_t) k] = random.nextFloat() * 2.0f - 1.0f;
        im[(size_t) k] = (k == 0 || k == size()) ? 0.0f : random.nextFloat() * 2.0f - 1.0f;
    }

    // x[n] = sum over the whole spectrum (the upper half mirrors the lower) of X[k] e^(2 pi i k n / 2N).
    const auto sample = [&] (int n)
    {
        double sum = re[0] + re[(size_t) size()] * (n % 2 == 0 ? 1.0 : -1.0);

        for (int k = 1; k < size(); ++k)
            sum += 2.0 * (std::complex<double> (re[(size_t) k], im[(size_t) k]) * std::polar (1.0, M_PI * k * n / size())).real();

        return sum;
    };

    const auto ringSize = 4 * size();
    const juce::int64 start = 7 * size() - 5; // wraps round the ring
    const auto played = size() / 3 + 1; // samples already played, left out
    std::vector<float> ring ((size_t) ringSize, 1.0f);

    for (int step = 0; step < transform().getNumSteps(); ++step)
        transform().inverse (step, re.data(), im.data(), work.get(), ring.data(), start, ringSize - 1, played);

    for (int i = 0; i < played; ++i)
        ASSERT_EQ (ring[(size_t) ((start + i) % ringSize)], 1.0f) << "sample " << i << " was already played";

    const auto stride = size() <= 1024 ? 1 : 41;
    double worst = 0.0;

    for (int i = played; i < size(); i += (i < played + 3 || i > size() - 3) ? 1 : stride)
        worst = std::max (worst, std::abs (ring[(size_t) ((start + i) % ringSize)] - 1.0 - sample (size() + i)));

    // A sample is about sqrt (4N / 3) here: within -100 dB of that.
    EXPECT_LT (worst, 1.0e-5 * std::sqrt (4.0 * size() / 3.0)) << "worst sample error " << worst;

    // Nothing outside the second half is touched.
    for (int i = size(); i < ringSize; ++i)
        ASSERT_EQ (ring[(size_t) ((start + i) % ringSize)], 1.0f) << "sample " << i << " past the output";
}

INSTANTIATE_TEST_SUITE_P (Shapes, SplitTransformTest,
                          testing::Values (Shape { 512, 1 }, Shape { 1024, 2 }, Shape { 2048, 4 }, Shape { 4096, 8 }, Shape { 8192, 16 },
                                           Shape { 16384, 64 }, Shape { 16384, 16 }, Shape { 8192, 1 }),
                          [] (const testing::TestParamInfo<Shape>& shape)
                          { return std::to_string (shape.param.size) + "In" + std::to_string (shape.param.stepsPerPass) + "Steps"; });
} // namespace
