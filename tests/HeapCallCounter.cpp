/*
 * Replaces the C library's allocation functions and the mutex lock calls for the test program,
 * noting each call before passing it on. Counting and the size limit are switched per thread,
 * while the totals are shared by every counting thread, so a caller compares readings taken before
 * and after its work.
 */
#include "HeapCallCounter.h"

#if VORN_COUNTS_HEAP_CALLS
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The C library's own entry points: calling malloc or free from their replacements here would
// recurse without end.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool countingThisThread = false;
thread_local size_t largestGranted = SIZE_MAX;
std::atomic<int> allocations { 0 }, frees { 0 }, locks { 0 };

// False for a request that is to fail.
bool noteAllocation (size_t size)
{
    // Counted before the limit is checked, so a refused request still adds one.
    if (countingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);

    return size <= largestGranted;
}

using LockFunction = int (*) (pthread_mutex_t*);
// RTLD_NEXT looks past this program's definition, which would otherwise find itself and call
// itself for ever.
const auto realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
const auto realTryLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
} // namespace

namespace vorn::test
{
void countHeapCallsOnThisThread (bool shouldCount) { countingThisThread = shouldCount; }
void failAllocationsLargerThan (std::size_t bytes) { largestGranted = bytes; }
HeapCalls heapCallsSoFar() { return { allocations.load(), frees.load(), locks.load() }; }
} // namespace vorn::test

extern "C" void free (void* pointer)
{
    // Freeing null releases nothing, so it is not counted.
    if (countingThisThread && pointer != nullptr)
        frees.fetch_add (1, std::memory_order_relaxed);

    __libc_free (pointer);
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingThisThread)
        locks.fetch_add (1, std::memory_order_relaxed);

    return realLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    // An attempt counts even if the mutex is already held.
    if (countingThisThread)
        locks.fetch_add (1, std::memory_order_relaxed);

    return realTryLock (mutex);
}

extern "C" void* malloc (size_t size) { return noteAllocation (size) ? __libc_malloc (size) : nullptr; }

// The limit applies to the product: 1000 items of 8 bytes are checked as 8000.
extern "C" void* calloc (size_t count, size_t size) { return noteAllocation (count * size) ? __libc_calloc (count, size) : nullptr; }

// A refused request leaves the old block allocated and still the caller's, as realloc promises.
extern "C" void* realloc (void* pointer, size_t size) { return noteAllocation (size) ? __libc_realloc (pointer, size) : nullptr; }

extern "C" void* memalign (size_t alignment, size_t size) { return noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr; }

extern "C" int posix_memalign (void** result, size_t alignment, size_t size)
{
    *result = noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr;
    return *result != nullptr ? 0 : 12;
}

extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    return noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr;
}
#endif
