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

// work[i] = work[i] * twiddle[i] (or its conjugate) over interleaved complex values, spelt out
// so that it vectorises: std::complex's operator* checks for infinities on every call.
template <bool conjugate>
void twiddle (float* __restrict work, const float* __restrict twiddles, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto a = work[2 * i], b = work[2 * i + 1];
        const auto c = twiddles[2 * i], d = conjugate ? -twiddles[2 * i + 1] : twiddles[2 * i + 1];
        work[2 * i] = a * c - b * d;
        work[2 * i + 1] = a * d + b * c;
    }
}
} // namespace

SplitTransform::SplitTransform (int sizeToUse, int steps)
    : size (sizeToUse),
      stepsPerPass (steps),
      rows (rowsFor (sizeToUse)),
      columns (sizeToUse / rows)
{
    jassert (size == rows * columns && rows % stepsPerPass == 0 && columns % (2 * stepsPerPass) == 0);

    grid.resize ((size_t) (2 * size));
    halfRe.resize ((size_t) size + 1);
    halfIm.resize ((size_t) size + 1);

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            const auto angle = -2.0 * M_PI * r * c / size;
            grid[(size_t) (2 * (r * columns + c))] = (float) std::cos (angle);
            grid[(size_t) (2 * (r * columns + c) + 1)] = (float) std::sin (angle);
        }
    }

    for (int k = 0; k <= size; ++k)
    {
        halfRe[(size_t) k] = (float) std::cos (M_PI * k / size);
        halfIm[(size_t) k] = (float) -std::sin (M_PI * k / size);
    }

    // Each step transforms its share of the columns (or rows) at an offset into the grid; the
    // offsets keep the planning array's alignment, as new-array execution needs. Unbuffered:
    // a buffered plan allocates its buffers each time it runs, here on the audio thread.
    auto* cells = fftwf_alloc_complex ((size_t) size);
    const auto columnsPerStep = columns / stepsPerPass, rowsPerStep = rows / stepsPerPass;
    const auto columnPlan = [&] (int sign)
    {
        return (void*) fftwf_plan_many_dft (1, &rows, columnsPerStep, cells, nullptr, columns, 1, cells, nullptr, columns, 1, sign,
                                            FFTW_ESTIMATE | FFTW_NO_BUFFERING);
    };

    columnsForward = columnPlan (FFTW_FORWARD);
    columnsInverse = columnPlan (FFTW_BACKWARD);

    const auto rowPlan = [&] (int sign)
    {
        return (void*) fftwf_plan_many_dft (1, &columns, rowsPerStep, cells, nullptr, 1, columns, cells, nullptr, 1, columns, sign,
                                            FFTW_ESTIMATE | FFTW_NO_BUFFERING);
    };

    rowsForward = rowPlan (FFTW_FORWARD);
    rowsInverse = rowPlan (FFTW_BACKWARD);
    fftwf_free (cells);
}

SplitTransform::~SplitTransform()
{
    for (auto* plan : { columnsForward, columnsInverse, rowsForward, rowsInverse })
        fftwf_destroy_plan ((fftwf_plan) plan);
}

double SplitTransform::getStepCost (int step, bool inverse) const noexcept
{
    static constexpr double forwardWeights[] { 3.1, 3.0, 4.3 }, inverseWeights[] { 3.4, 3.0, 2.9 };
    return (double) size / stepsPerPass * (inverse ? inverseWeights : forwardWeights)[step / stepsPerPass];
}

// The work array is a grid of rows x columns complex values, the packed samples in order,
// z[columns row + column] at [row][column], so that each step touches only its share of the
// samples and no step pays for bringing all of them into the cache. The rows' transforms leave
// the spectrum transposed, Z[row + rows column] at [row][column], in the cache by then, which
// the passes over bins walk in step.
void SplitTransform::forward (int step, const float* ring, juce::int64 start, int ringMask, float* work, float* re,
                              float* im) const noexcept
{
    const auto pass = step / stepsPerPass, part = step % stepsPerPass;
    auto* z = reinterpret_cast<fftwf_complex*> (work);

    if (pass == 0)
    {
        // Each row's share of the columns is a run of samples, which may wrap round the ring.
        const auto first = part * (columns / stepsPerPass), count = 2 * (columns / stepsPerPass);

        for (int r = 0; r < rows; ++r)
        {
            const auto from = (int) ((start + 2 * (columns * r + first)) & ringMask);
            const auto before = juce::jmin (count, ringMask + 1 - from);
            auto* destination = work + 2 * (columns * r + first);
            std::copy_n (ring + from, before, destination);
            std::copy_n (ring, count - before, destination + before);
        }

        fftwf_execute_dft ((fftwf_plan) columnsForward, z + first, z + first);

        for (int r = 0; r < rows; ++r)
            twiddle<false> (work + 2 * (columns * r + first), grid.data() + 2 * (columns * r + first), count / 2);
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

        // Bin k sits at [k % rows][k / rows]; bin N - k walks back from where k starts.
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
        const auto first = part * (columns / stepsPerPass), count = 2 * (columns / stepsPerPass);

        for (int r = 0; r < rows; ++r)
            twiddle<true> (work + 2 * (columns * r + first), grid.data() + 2 * (columns * r + first), count / 2);

        fftwf_execute_dft ((fftwf_plan) columnsInverse, z + first, z + first);

        // Samples [N, 2N) are the grid's lower half of rows; each row's share is a run.
        for (int r = rows / 2; r < rows; ++r)
        {
            const auto to = (int) ((start + 2 * (columns * r + first) - size) & ringMask);
            const auto before = juce::jmin (count, ringMask + 1 - to);
            const auto* source = work + 2 * (columns * r + first);

            for (int i = 0; i < before; ++i)
                ring[to + i] += source[i];

            for (int i = before; i < count; ++i)
                ring[i - before] += source[i];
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
