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

// to[i] = from[i] * twiddle[i] (or its conjugate) over interleaved complex values, spelt out
// so that it vectorises: std::complex's operator* checks for infinities on every call.
template <bool conjugate>
void twiddle (const float* __restrict from, float* __restrict to, const float* __restrict twiddles, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto a = from[2 * i], b = from[2 * i + 1];
        const auto c = twiddles[2 * i], d = conjugate ? -twiddles[2 * i + 1] : twiddles[2 * i + 1];
        to[2 * i] = a * c - b * d;
        to[2 * i + 1] = a * d + b * c;
    }
}
} // namespace

SplitTransform::SplitTransform (int sizeToUse, int steps)
    : size (sizeToUse),
      stepsPerPass (steps),
      rows (rowsFor (sizeToUse)),
      columns (sizeToUse / rows)
{
    jassert (size == rows * columns && rows <= maxRows && rows % stepsPerPass == 0 && columns % (2 * stepsPerPass) == 0);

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

    // Each step transforms its share of the columns (or rows) at an offset into the grid, out of
    // place into the work array's scratch (in place, FFTW's estimated plans are several times
    // slower). The offsets keep the planning arrays' alignment, as new-array execution needs.
    // Unbuffered: a buffered plan allocates its buffers each time it runs, on the audio thread.
    auto* cells = fftwf_alloc_complex ((size_t) size);
    auto* scratch = fftwf_alloc_complex ((size_t) (size / stepsPerPass));
    const auto columnsPerStep = columns / stepsPerPass, rowsPerStep = rows / stepsPerPass;
    const auto flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;

    // Down the columns, between the grid and scratch[row][column of the step]: forward from the
    // grid, inverse into it.
    columnsForward = fftwf_plan_many_dft (1, &rows, columnsPerStep, cells, nullptr, columns, 1, scratch, nullptr, columnsPerStep, 1,
                                          FFTW_FORWARD, flags);
    columnsInverse = fftwf_plan_many_dft (1, &rows, columnsPerStep, scratch, nullptr, columnsPerStep, 1, cells, nullptr, columns, 1,
                                          FFTW_BACKWARD, flags);

    const auto rowPlan = [&] (int sign) {
        return (void*) fftwf_plan_many_dft (1, &columns, rowsPerStep, cells, nullptr, 1, columns, scratch, nullptr, 1, columns, sign,
                                            flags);
    };

    rowsForward = rowPlan (FFTW_FORWARD);
    rowsInverse = rowPlan (FFTW_BACKWARD);
    fftwf_free (cells);
    fftwf_free (scratch);
}

SplitTransform::~SplitTransform()
{
    for (auto* plan : { columnsForward, columnsInverse, rowsForward, rowsInverse })
        fftwf_destroy_plan ((fftwf_plan) plan);
}

// A step's share of the rows, out of place into the scratch after the grid, then back.
void SplitTransform::transformRows (void* plan, int part, fftwf_complex* z) const noexcept
{
    auto* first = z + part * (rows / stepsPerPass) * columns;
    auto* scratch = z + size;
    fftwf_execute_dft ((fftwf_plan) plan, first, scratch);
    std::copy_n (&scratch[0][0], 2 * (size / stepsPerPass), &first[0][0]);
}

double SplitTransform::getStepCost (int step, bool inverse) const noexcept
{
    static constexpr double forwardWeights[] { 3.1, 1.3, 2.4 }, inverseWeights[] { 1.1, 1.0, 2.9 };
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
    auto* scratch = z + size;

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

        fftwf_execute_dft ((fftwf_plan) columnsForward, z + first, scratch);

        for (int r = 0; r < rows; ++r)
            twiddle<false> (reinterpret_cast<float*> (scratch) + r * count, work + 2 * (columns * r + first),
                            grid.data() + 2 * (columns * r + first), count / 2);
    }
    else if (pass == 1)
    {
        transformRows (rowsForward, part, z);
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

        // Bin k sits at [k % rows][k / rows], so a step's bins are whole columns of the grid:
        // each column, and its partners N - k, is gathered into runs in bin order, then
        // untangled in a loop that vectorises.
        float aRe[maxRows], aIm[maxRows], bRe[maxRows], bIm[maxRows];

        for (int column = from / rows; column < (part + 1) * perStep / rows; ++column)
        {
            // N - k is [0][columns - column] for the column's first bin (bin 0's is itself,
            // unused), then [rows - r][columns - 1 - column].
            const auto* partner = z + (columns - column) % columns;
            aRe[0] = z[column][0], aIm[0] = z[column][1], bRe[0] = partner[0][0], bIm[0] = partner[0][1];

            for (int r = 1; r < rows; ++r)
            {
                const auto* a = z[r * columns + column];
                const auto* b = z[(rows - r) * columns + columns - 1 - column];
                aRe[r] = a[0], aIm[r] = a[1], bRe[r] = b[0], bIm[r] = b[1];
            }

            const auto first = column * rows;
            const auto* __restrict hr = halfRe.data() + first;
            const auto* __restrict hi = halfIm.data() + first;
            auto* __restrict outRe = re + first;
            auto* __restrict outIm = im + first;

            for (int r = column == 0 ? 1 : 0; r < rows; ++r)
            {
                const auto evenRe = 0.5f * (aRe[r] + bRe[r]), evenIm = 0.5f * (aIm[r] - bIm[r]);
                const auto oddRe = 0.5f * (aIm[r] + bIm[r]), oddIm = -0.5f * (aRe[r] - bRe[r]);
                outRe[r] = evenRe + oddRe * hr[r] - oddIm * hi[r];
                outIm[r] = evenIm + oddRe * hi[r] + oddIm * hr[r];
            }
        }
    }
}

void SplitTransform::inverse (int step, const float* re, const float* im, float* work, float* ring, juce::int64 start, int ringMask,
                              int played) const noexcept
{
    const auto pass = step / stepsPerPass, part = step % stepsPerPass;
    auto* z = reinterpret_cast<fftwf_complex*> (work);
    auto* scratch = z + size;

    if (pass == 0)
    {
        // Packs the even samples' spectrum, 2E[k] = X[k] + X*[N - k], and the odd ones',
        // 2O[k] = (X[k] - X*[N - k]) e^(2 pi i k / 2N), as Z = 2E + 2iO, transposed: a few
        // columns of the grid at a time, computed in bin order in a loop that vectorises, then
        // spread down them row by row.
        const auto perStep = size / stepsPerPass, lastColumn = (part + 1) * perStep / rows;
        float outRe[columnGroup * maxRows], outIm[columnGroup * maxRows];

        for (int column = part * perStep / rows; column < lastColumn; column += columnGroup)
        {
            const auto count = juce::jmin (columnGroup, lastColumn - column);
            const auto first = column * rows;

            for (int i = 0; i < count * rows; ++i)
            {
                const auto k = first + i;
                const auto sumRe = re[k] + re[size - k], sumIm = im[k] - im[size - k];
                const auto differenceRe = re[k] - re[size - k], differenceIm = im[k] + im[size - k];
                const auto hRe = halfRe[(size_t) k], hIm = -halfIm[(size_t) k];
                outRe[i] = sumRe - (differenceRe * hIm + differenceIm * hRe);
                outIm[i] = sumIm + (differenceRe * hRe - differenceIm * hIm);
            }

            for (int r = 0; r < rows; ++r)
            {
                auto* cells = z + r * columns + column;

                for (int j = 0; j < count; ++j)
                    cells[j][0] = outRe[j * rows + r], cells[j][1] = outIm[j * rows + r];
            }
        }
    }
    else if (pass == 1)
    {
        transformRows (rowsInverse, part, z);
    }
    else
    {
        const auto first = part * (columns / stepsPerPass), count = 2 * (columns / stepsPerPass);

        // Twiddled into the scratch, then transformed down the columns back into the grid.
        for (int r = 0; r < rows; ++r)
            twiddle<true> (work + 2 * (columns * r + first), reinterpret_cast<float*> (scratch) + r * count,
                           grid.data() + 2 * (columns * r + first), count / 2);

        fftwf_execute_dft ((fftwf_plan) columnsInverse, scratch, z + first);

        // Samples [N, 2N) are the grid's lower half of rows; each row's share is a run.
        for (int r = rows / 2; r < rows; ++r)
        {
            const auto offset = 2 * (columns * r + first) - size;
            const auto skip = juce::jlimit (0, count, played - offset);
            const auto length = count - skip;
            const auto to = (int) ((start + offset + skip) & ringMask);
            const auto before = juce::jmin (length, ringMask + 1 - to);
            const auto* source = work + 2 * (columns * r + first) + skip;

            for (int i = 0; i < before; ++i)
                ring[to + i] += source[i];

            for (int i = before; i < length; ++i)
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
