#include "SplitTransform.h"
#include "FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace vorn
{
namespace
{
int rowsFor (int size) noexcept
{
    auto rows = 1;

    while (rows * rows * 8 <= size)
        rows *= 2;

    return rows;
}

// (a + ib)(c + id), spelt out: std::complex's operator* checks for infinities on every call.
inline void multiply (float& re, float& im, float c, float d) noexcept
{
    const auto r = re * c - im * d;
    im = re * d + im * c;
    re = r;
}
} // namespace

SplitTransform::SplitTransform (int sizeToUse, int steps)
    : size (sizeToUse),
      stepsPerPass (steps),
      rows (rowsFor (sizeToUse)),
      columns (sizeToUse / rows)
{
    jassert (size == rows * columns && rows % stepsPerPass == 0 && columns % (2 * stepsPerPass) == 0);

    grid.resize ((size_t) size);
    halfRe.resize ((size_t) size + 1);
    halfIm.resize ((size_t) size + 1);

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid[(size_t) (r * columns + c)] = std::polar (1.0, -2.0 * M_PI * r * c / size);

    for (int k = 0; k <= size; ++k)
    {
        halfRe[(size_t) k] = (float) std::cos (M_PI * k / size);
        halfIm[(size_t) k] = (float) -std::sin (M_PI * k / size);
    }

    // Each step transforms its share of the columns (or rows) at an offset into the work
    // array; the offsets keep the planning array's alignment, as new-array execution needs.
    auto* work = fftwf_alloc_complex ((size_t) size);
    const auto columnsPerStep = columns / stepsPerPass, rowsPerStep = rows / stepsPerPass;
    const auto plan = [&] (int n, int howMany, int stride, int distance, int sign)
    {
        return (void*) fftwf_plan_many_dft (1, &n, howMany, work, nullptr, stride, distance, work, nullptr, stride, distance, sign,
                                            FFTW_ESTIMATE);
    };

    columnsForward = plan (rows, columnsPerStep, columns, 1, FFTW_FORWARD);
    columnsInverse = plan (rows, columnsPerStep, columns, 1, FFTW_BACKWARD);
    rowsForward = plan (columns, rowsPerStep, 1, columns, FFTW_FORWARD);
    rowsInverse = plan (columns, rowsPerStep, 1, columns, FFTW_BACKWARD);
    fftwf_free (work);
}

SplitTransform::~SplitTransform()
{
    for (auto* plan : { columnsForward, columnsInverse, rowsForward, rowsInverse })
        fftwf_destroy_plan ((fftwf_plan) plan);
}

double SplitTransform::getStepCost (int step, bool inverse) const noexcept
{
    static constexpr double forwardWeights[] { 2.8, 1.2, 3.6 }, inverseWeights[] { 2.3, 1.2, 2.3 };
    return (double) size / stepsPerPass * (inverse ? inverseWeights : forwardWeights)[step / stepsPerPass];
}

// The work array is a grid of rows x columns complex values, the packed samples in order,
// z[columns row + column] at [row][column]. Each pass-0 or pass-2 step touches only its share of
// the samples, so no step pays for bringing all of them into the cache. The spectrum comes out
// transposed, Z[row + rows column] at [row][column], which the passes over bins walk in step.
void SplitTransform::forward (int step, const float* ring, juce::int64 start, int ringMask, float* work, float* re,
                              float* im) const noexcept
{
    const auto pass = step / stepsPerPass, part = step % stepsPerPass;
    auto* z = reinterpret_cast<fftwf_complex*> (work);

    if (pass == 0)
    {
        const auto first = part * (columns / stepsPerPass), last = first + columns / stepsPerPass;

        for (int r = 0; r < rows; ++r)
            for (int c = first; c < last; ++c)
            {
                const auto sample = start + 2 * (columns * r + c);
                z[r * columns + c][0] = ring[sample & ringMask];
                z[r * columns + c][1] = ring[(sample + 1) & ringMask];
            }

        fftwf_execute_dft ((fftwf_plan) columnsForward, z + first, z + first);

        for (int r = 0; r < rows; ++r)
            for (int c = first; c < last; ++c)
                multiply (z[r * columns + c][0], z[r * columns + c][1], grid[(size_t) (r * columns + c)].real(),
                          grid[(size_t) (r * columns + c)].imag());
    }
    else if (pass == 1)
    {
        auto* first = z + part * (rows / stepsPerPass) * columns;
        fftwf_execute_dft ((fftwf_plan) rowsForward, first, first);
    }
    else
    {
        // The complex spectrum Z of the packed samples holds the spectra of the even (E) and
        // odd (O) samples: E = (Z[k] + Z*[N - k]) / 2, O = (Z[k] - Z*[N - k]) / 2i, and the
        // real spectrum is X[k] = E[k] + e^(-2 pi i k / 2N) O[k].
        const auto perStep = size / stepsPerPass;
        const auto from = juce::jmax (1, part * perStep);

        if (part == 0)
        {
            // Bins 0 and N: Z[0] holds E[0] + i O[0], both real.
            re[0] = z[0][0] + z[0][1];
            re[size] = z[0][0] - z[0][1];
            im[0] = im[size] = 0.0f;
        }

        // Bin k sits at [k % rows][k / rows], bin N - k walks back from where k starts.
        int row = from % rows, column = from / rows;
        int partnerRow = (size - from) % rows, partnerColumn = (size - from) / rows;

        for (int k = from; k < (part + 1) * perStep; ++k)
        {
            const auto *a = z[row * columns + column], *b = z[partnerRow * columns + partnerColumn];
            const auto evenRe = 0.5f * (a[0] + b[0]), evenIm = 0.5f * (a[1] - b[1]);
            const auto oddRe = 0.5f * (a[1] + b[1]), oddIm = -0.5f * (a[0] - b[0]);
            const auto hRe = halfRe[(size_t) k], hIm = halfIm[(size_t) k];
            re[k] = evenRe + oddRe * hRe - oddIm * hIm;
            im[k] = evenIm + oddRe * hIm + oddIm * hRe;

            if (++row == rows)
                row = 0, ++column;

            if (--partnerRow < 0)
                partnerRow = rows - 1, --partnerColumn;
        }
    }
}

void SplitTransform::inverse (int step, const float* re, const float* im, float* work, float* ring, juce::int64 start,
                              int ringMask) const noexcept
{
    const auto pass = step / stepsPerPass, part = step % stepsPerPass;
    auto* z = reinterpret_cast<fftwf_complex*> (work);

    if (pass == 0)
    {
        // Packs the even samples' spectrum, 2E[k] = X[k] + X*[N - k], and the odd ones',
        // 2O[k] = (X[k] - X*[N - k]) e^(2 pi i k / 2N), as Z = 2E + 2iO, transposed.
        const auto perStep = size / stepsPerPass, from = part * perStep;
        int row = from % rows, column = from / rows;

        for (int k = from; k < from + perStep; ++k)
        {
            const auto sumRe = re[k] + re[size - k], sumIm = im[k] - im[size - k];
            const auto differenceRe = re[k] - re[size - k], differenceIm = im[k] + im[size - k];
            const auto hRe = halfRe[(size_t) k], hIm = -halfIm[(size_t) k];
            auto* out = z[row * columns + column];
            out[0] = sumRe - (differenceRe * hIm + differenceIm * hRe);
            out[1] = sumIm + (differenceRe * hRe - differenceIm * hIm);

            if (++row == rows)
                row = 0, ++column;
        }
    }
    else if (pass == 1)
    {
        auto* first = z + part * (rows / stepsPerPass) * columns;
        fftwf_execute_dft ((fftwf_plan) rowsInverse, first, first);
    }
    else
    {
        const auto first = part * (columns / stepsPerPass), last = first + columns / stepsPerPass;

        for (int r = 0; r < rows; ++r)
            for (int c = first; c < last; ++c)
                multiply (z[r * columns + c][0], z[r * columns + c][1], grid[(size_t) (r * columns + c)].real(),
                          -grid[(size_t) (r * columns + c)].imag());

        fftwf_execute_dft ((fftwf_plan) columnsInverse, z + first, z + first);

        // Samples [N, 2N) are the grid's lower half of rows.
        for (int r = rows / 2; r < rows; ++r)
            for (int c = first; c < last; ++c)
            {
                const auto sample = start + 2 * (columns * r + c) - size;
                ring[sample & ringMask] += z[r * columns + c][0];
                ring[(sample + 1) & ringMask] += z[r * columns + c][1];
            }
    }
}

const SplitTransform& splitTransformFor (int size, int stepsPerPass)
{
    // Made under the planner's lock, which outlives the cache.
    auto& lock = fftwPlannerLock();
    static std::map<std::pair<int, int>, std::unique_ptr<SplitTransform>> cache;
    const std::scoped_lock scoped (lock);
    auto& transform = cache[{ size, stepsPerPass }];

    if (transform == nullptr)
        transform = std::make_unique<SplitTransform> (size, stepsPerPass);

    return *transform;
}
} // namespace vorn
