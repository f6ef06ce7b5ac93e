#pragma once

#include <memory>
#include <mutex>

namespace vorn
{
/** Held by whoever runs FFTW's planner, or anything else in FFTW that is not thread-safe. */
std::mutex& fftwPlannerLock();

/** A real-to-complex and a complex-to-real plan of one size, made once per process and
    executed with new arrays (fftwf_execute_dft_r2c / _c2r) by every convolution and every
    resampling, so a build costs no planning. FFTW's planner is not thread-safe, its
    execution is: plans are made under one lock, never on the audio thread. They go when the
    module is unloaded. */
struct FftwPlanPair
{
    void* forward = nullptr; // fftwf_plan
    void* inverse = nullptr;
};

FftwPlanPair fftwPlansFor (int fftSize);

/** Frees what fftwf_malloc gave. */
struct FftwDeleter
{
    void operator() (float*) const noexcept;
};

/** Floats from fftwf_malloc, aligned as FFTW's plans were made for. */
using FftwBuffer = std::unique_ptr<float[], FftwDeleter>;
} // namespace vorn
