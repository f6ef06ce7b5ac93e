#pragma once

#include <mutex>

/** FFTW's planner is not thread-safe, its execution is. Every plan in the plug-in is made
    under one lock, on a thread that is not the audio thread. */
namespace vorn
{
std::mutex& fftwPlannerLock();

/** A real-to-complex and a complex-to-real plan of one size, made once per process and
    executed with new arrays (fftwf_execute_dft_r2c / _c2r) by every convolution, so a build
    costs no planning. They go when the module is unloaded. */
struct FftwPlanPair
{
    void* forward = nullptr;   // fftwf_plan
    void* inverse = nullptr;
};

FftwPlanPair fftwPlansFor (int fftSize);
} // namespace vorn
