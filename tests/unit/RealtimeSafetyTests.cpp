// Once warmed up, a block allocates nothing: every heap allocation on the audio thread is
// counted while the chain runs with every stage busy and a crossfade in progress.

#include "TestSupport.h"

#include <thread>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocations { 0 };

void noteAllocation()
{
    if (countingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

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

TEST (RealtimeSafety, WarmedUpBlocksAllocateNothing)
{
    Processor processor;
    setParameter (processor, "space", 27.0f);
    setParameter (processor, "lofi", 50.0f);
    setParameter (processor, "preamp", 6.0f);
    setParameter (processor, "noise", 20.0f);
    setParameter (processor, "flutter", 60.0f);
    setParameter (processor, "width", 40.0f);
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    auto delivered = processor.createConvolutionForSpace (26);
    int counted = -1;

    std::thread audio ([&]
    {
        auto signal = makeNoise (2, 256, 0.3f);
        juce::MidiBuffer midi;
        const auto runBlocks = [&] (int count)
        {
            for (int i = 0; i < count; ++i)
                processor.processBlock (signal, midi);
        };

        runBlocks (8);
        ProcessorTestAccess::deliver (processor, std::move (delivered));
        setParameter (processor, "output", -6.0f);
        setParameter (processor, "predelay", 150.0f);

        // The delivery's install, a gain ramp, a pre-delay jump and the crossfade all fall
        // inside the counted blocks.
        countingThisThread = true;
        runBlocks (500);
        countingThisThread = false;
        counted = allocations.load();
    });
    audio.join();

    EXPECT_EQ (counted, 0);
    EXPECT_TRUE (ProcessorTestAccess::crossfade (processor).isSmoothing());
    processor.releaseResources();
}

#endif
