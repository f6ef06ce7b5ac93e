#pragma once

// Every heap call and mutex lock made on a thread while it counts, the calls of the modules a
// test loads included: theirs resolve to the test program's, as a host's allocator hooks do.
// Not in sanitizer builds, whose runtimes own these functions.

#include <cstddef>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define VORN_COUNTS_HEAP_CALLS 1
#endif

namespace vorn::test
{
struct HeapCalls
{
    int allocations = 0, frees = 0, locks = 0;

    HeapCalls& operator+= (const HeapCalls& other)
    {
        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
        return *this;
    }
};

#if VORN_COUNTS_HEAP_CALLS

void countHeapCallsOnThisThread (bool shouldCount);

/** From now on, on this thread, a request for more than this many bytes fails as it does when
    memory runs out (SIZE_MAX: none fails). */
void failAllocationsLargerThan (std::size_t bytes);
HeapCalls heapCallsSoFar();

/** Runs work on this thread with every heap call and mutex lock counted. */
template <typename Work>
HeapCalls countHeapCalls (Work&& work)
{
    const auto before = heapCallsSoFar();
    countHeapCallsOnThisThread (true);
    work();
    countHeapCallsOnThisThread (false);
    const auto after = heapCallsSoFar();
    return { after.allocations - before.allocations, after.frees - before.frees, after.locks - before.locks };
}
#endif
} // namespace vorn::test
