#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorn
{
/** A real transform of 2 N samples to N + 1 bins, and back, cut into steps of similar cost, so
    that a large partition's transforms can be spread over the blocks before they are due
    instead of landing on one.

    The 2 N samples, read as N complex values (even samples real, odd imaginary), are
    transformed in four steps: with N = N1 x N2 laid out as N1 rows of N2, first N2 transforms
    of N1 points down the columns, a twiddle, then N1 transforms of N2 points along the rows,
    which leave the complex spectrum transposed; a last pass untangles the real spectrum from
    it. Each of the three passes is cut into the same number of steps. The inverse runs the
    passes backwards and is unnormalised, as FFTW's complex-to-real transform is.

    Every array belongs to the caller, so one transform serves any number of channels and
    voices. A work array holds getWorkSize() floats, from fftwf_malloc. Transforms are made once
    per process (splitTransformFor), never on the audio thread; the steps allocate nothing.
*/
class SplitTransform
{
public:
    SplitTransform (int size, int stepsPerPass);
    ~SplitTransform();

    int getSize() const noexcept { return size; }

    /** The floats a work array holds: the grid of 2 N, and a step's scratch. */
    int getWorkSize() const noexcept { return 2 * size + 2 * (size / stepsPerPass); }
    int getNumSteps() const noexcept { return 3 * stepsPerPass; }

    /** What a step costs, in complex multiply-adds of one bin: measured in the engine, from
        the median time of each block of the largest level's cycle at 64 and 256-sample blocks,
        so that the blocks of its transforms cost what the blocks of its multiply-adds do. */
    double getStepCost (int step, bool inverse) const noexcept;

    /** One step of the forward transform of the 2 N samples at ring[(start + i) & ringMask],
        which the first pass reads a share of each; the last pass writes bins [0, N] into re
        and im. */
    void forward (int step, const float* ring, juce::int64 start, int ringMask, float* work, float* re, float* im) const noexcept;

    /** One step of the inverse. The first pass reads bins [0, N] from re and im; the last
        adds samples [N, 2 N) of the result to ring[(start + i - N) & ringMask], a share at each
        step, leaving out the first `played` of them (already played from the ring). */
    void inverse (int step, const float* re, const float* im, float* work, float* ring, juce::int64 start, int ringMask,
                  int played = 0) const noexcept;

private:
    static constexpr int maxRows = 128; // rows grow as the square root of the size: enough up to 2^16
    static constexpr int columnGroup = 4; // columns the passes over bins take at a time

    int size, stepsPerPass, rows, columns;
    std::vector<float> grid; // [row][column][re, im]: the twiddles between the passes, e^(-2 pi i row column / N)
    std::vector<float> halfRe, halfIm; // [bin]: e^(-2 pi i bin / 2 N), joining the even and odd halves
    void *columnsForward, *columnsInverse, *rowsForward, *rowsInverse; // fftwf_plan, per step's share

    void transformRows (void* plan, int part, float (*z)[2]) const noexcept;

    SplitTransform (const SplitTransform&) = delete;
    SplitTransform& operator= (const SplitTransform&) = delete;
};

/** The transform of a size and a number of steps per pass, made once per process under
    FFTW's planner lock and kept until the module is unloaded. */
const SplitTransform& splitTransformFor (int size, int stepsPerPass);
} // namespace vorn
