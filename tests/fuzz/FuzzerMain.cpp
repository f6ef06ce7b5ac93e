// libFuzzer's entry points around one target of FuzzTargets.h, chosen at build time:
// VORN_FUZZ_TARGET names the function and VORN_FUZZER_NAME the program (tests/CMakeLists.txt).

#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

// Declared for the warning flags the plug-in's code builds with.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t*, size_t);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: the processors and windows need a message thread, this one, until exit.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (const auto problem = vorn::fuzz::VORN_FUZZ_TARGET (data, size); ! problem.empty())
    {
        std::fprintf (stderr, "%s: %s\n", VORN_FUZZER_NAME, problem.c_str());
        std::abort();
    }

    return 0;
}
