// The audio thread allocates nothing, frees nothing and takes no mutex, whatever the host
// does: every heap call and every mutex lock on that thread is counted while blocks of every
// size, parameter moves, switches, deliveries and whole crossfades run.

#include "TestSupport.h"

#include <dlfcn.h>
#include <pthread.h>
#include <thread>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocations { 0 }, frees { 0 }, locks { 0 };

void noteAllocation()
{
    if (countingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using LockFunction = int (*) (pthread_mutex_t*);
const auto realLock = next<LockFunction> ("pthread_mutex_lock");
const auto realTryLock = next<LockFunction> ("pthread_mutex_trylock");
} // namespace

extern "C" void __libc_free (void*);

extern "C" void free (void* pointer)
{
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
    if (countingThisThread)
        locks.fetch_add (1, std::memory_order_relaxed);

    return realTryLock (mutex);
}

extern "C" void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

extern "C" void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12;
}

extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

namespace
{
struct Counts
{
    int allocations = 0, frees = 0, locks = 0;
};

// Runs one block on this thread with every heap call and mutex lock counted.
Counts countedBlock (Processor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    const auto before = Counts { allocations.load(), frees.load(), locks.load() };
    countingThisThread = true;
    processor.processBlock (block, midi);
    countingThisThread = false;
    return { allocations.load() - before.allocations, frees.load() - before.frees, locks.load() - before.locks };
}
} // namespace

TEST (RealtimeSafety, TheCountersSeeWhatTheyCount)
{
    const auto before = Counts { allocations.load(), frees.load(), locks.load() };
    std::mutex mutex;
    countingThisThread = true;
    auto* memory = std::malloc (64);
    std::free (memory);
    mutex.lock();
    mutex.unlock();
    countingThisThread = false;

    EXPECT_EQ (allocations.load() - before.allocations, 1);
    EXPECT_EQ (frees.load() - before.frees, 1);
    EXPECT_EQ (locks.load() - before.locks, 1);
}

// Host behaviours an audio thread meets, in one run per rate: blocks smaller and larger
// than prepared, every control moving, space switches from the window and by automation,
// "length" ramps, deliveries from the loader thread while fades run, and fades run to the end.
TEST (RealtimeSafety, NothingOnTheAudioThreadAllocatesFreesOrLocks)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Processor processor;
        setParameter (processor, "space", 27.0f);
        processor.setRateAndBufferSizeDetails (rate, 256);
        processor.prepareToPlay (rate, 256);

        auto& loader = processor.getSpaceLoader();
        const std::vector<int> blockSizes { 256, 64, 1000, 13, 4096, 256, 2048, 1 };
        const auto noise = makeNoise (2, 4096, 0.3f);
        juce::AudioBuffer<float> signal (2, 4096);
        Counts total;
        int blocks = 0, switchesSeen = 0;

        for (int round = 0; round < 40; ++round)
        {
            // Off the audio thread, between blocks: what hosts, windows and loaders do.
            setParameter (processor, "reverb", (float) (round * 37 % 101));
            setParameter (processor, "lofi", (float) (round * 53 % 101));
            setParameter (processor, "preamp", (float) (round % 3) * 9.0f);
            setParameter (processor, "noise", (float) (round % 2) * 30.0f);
            setParameter (processor, "flutter", (float) (round * 17 % 101));
            setParameter (processor, "width", (float) (round * 29 % 101));
            setParameter (processor, "predelay", (float) (1 + round * 41 % 200));
            setParameter (processor, "input", (float) (round % 5) - 2.0f);
            setParameter (processor, "output", (float) (round % 7) - 3.0f);

            if (round % 8 == 3)
                setParameter (processor, "space", (float) (round % 30)); // as from the window
            if (round % 8 == 5)
                loader.startLoad ((round + 11) % 30); // a delivery from the loader
            if (round % 8 == 7)
                setParameter (processor, "length", (float) (100 - round)); // parked, then polled
            processor.servePendingSpaceRequest();

            for (int i = 0; i < 20; ++i, ++blocks)
            {
                signal.makeCopyOf (noise, true);
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, 0, blockSizes[(size_t) blocks % blockSizes.size()]);
                const auto counts = countedBlock (processor, block);
                total.allocations += counts.allocations;
                total.frees += counts.frees;
                total.locks += counts.locks;
                switchesSeen += processor.getSignalChain().getConvolutionStage().isSwitching() ? 1 : 0;
            }

            juce::Thread::sleep (5);
        }

        EXPECT_EQ (total.allocations, 0);
        EXPECT_EQ (total.frees, 0);
        EXPECT_EQ (total.locks, 0);
        EXPECT_GT (switchesSeen, 20) << "the run never crossfaded";
        EXPECT_TRUE (allFinite (signal));
        processor.releaseResources();
    }
}

#endif
