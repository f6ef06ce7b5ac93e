#include "FftwPlanner.h"

#include <fftw3.h>

#include <map>

namespace vorn
{
namespace
{
struct PlanCache
{
    ~PlanCache()
    {
        for (auto& [size, pair] : plans)
        {
            fftwf_destroy_plan ((fftwf_plan) pair.forward);
            fftwf_destroy_plan ((fftwf_plan) pair.inverse);
        }
    }

    std::map<int, FftwPlanPair> plans;
};

PlanCache& planCache()
{
    static PlanCache cache;
    return cache;
}
} // namespace

std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

FftwPlanPair fftwPlansFor (int fftSize)
{
    // The lock outlives the cache: both are function statics, the lock constructed first.
    auto& lock = fftwPlannerLock();
    const std::scoped_lock scoped (lock);
    auto& plans = planCache().plans[fftSize];

    if (plans.forward == nullptr)
    {
        // Arrays from fftwf_malloc carry the alignment every later array will have.
        auto* time = fftwf_alloc_real ((size_t) fftSize);
        auto* freq = fftwf_alloc_complex ((size_t) fftSize / 2 + 1);
        plans.forward = fftwf_plan_dft_r2c_1d (fftSize, time, freq, FFTW_ESTIMATE);
        plans.inverse = fftwf_plan_dft_c2r_1d (fftSize, freq, time, FFTW_ESTIMATE);
        fftwf_free (time);
        fftwf_free (freq);
    }

    return plans;
}

void FftwDeleter::operator() (float* p) const noexcept { fftwf_free (p); }
} // namespace vorn
