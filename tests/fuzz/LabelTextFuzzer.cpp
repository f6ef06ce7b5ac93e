// libFuzzer target: arbitrary text typed into a knob's value label (see FuzzTargets.h).

#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

// libFuzzer's entry points, declared for the warning flags the plug-in's code builds with.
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
    if (const auto problem = vorn::fuzz::fuzzLabelText (data, size); ! problem.empty())
    {
        std::fprintf (stderr, "LabelTextFuzzer: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
