#pragma once

// What the benchmarks share: their command line, their statistics, their noise.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench
{
using Clock = std::chrono::steady_clock;

/** A benchmark's command line: --help prints the usage and ends the program; an option it
    does not take, one without its value, or an --only it does not offer ends it with status 2,
    rather than running the whole suite. Every option takes a value. */
inline void takeCommandLine (int argc, char** argv, const char* usage, std::initializer_list<const char*> options,
                             std::initializer_list<const char*> onlyChoices = {})
{
    const auto fail = [usage] (const std::string& message)
    {
        std::fprintf (stderr, "%s\nusage: %s\n", message.c_str(), usage);
        std::exit (2);
    };

    for (int i = 1; i < argc; ++i)
    {
        const std::string name (argv[i]);

        if (name == "--help" || name == "-h")
        {
            std::printf ("usage: %s\n", usage);
            std::exit (0);
        }

        const auto known = std::find_if (options.begin(), options.end(), [&name] (const char* o) { return name == o; }) != options.end();

        if (! known)
            fail ("unknown option " + name);

        if (i + 1 >= argc)
            fail (name + " needs a value");

        const std::string value (argv[++i]);

        if (name == "--only"
            && std::find_if (onlyChoices.begin(), onlyChoices.end(), [&value] (const char* c) { return value == c; }) == onlyChoices.end())
            fail ("--only takes no part named \"" + value + "\"");
    }
}

// The first match wins. A name in last place has no value after it and counts as absent. The
// result points into argv.
inline const char* option (int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return argv[i + 1];

    return nullptr;
}

inline double argument (int argc, char** argv, const char* name, double fallback)
{
    const auto* value = option (argc, argv, name);
    // The fallback covers only an absent flag: atof turns text that is not a number into 0.
    return value != nullptr ? std::atof (value) : fallback;
}

inline std::string textArgument (int argc, char** argv, const char* name)
{
    const auto* value = option (argc, argv, name);
    return value != nullptr ? value : "";
}

inline double microsecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
}

/** CPU time of the calling thread: a block's own work, without the time the system gave the
    core to something else meanwhile. */
inline double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * (double) t.tv_sec + 1.0e-3 * (double) t.tv_nsec;
}

// Takes its own copy, because sorting would lose the block order callers may still need.
inline double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    // The index is truncated and capped at the last element: of 4 values, p 50 picks index 2, and
    // p 100 gives 4, capped to 3.
    return values[(size_t) std::min ((double) values.size() - 1, p / 100.0 * (double) values.size())];
}

inline double median (const std::vector<double>& values) { return percentile (values, 50.0); }

inline double mean (const std::vector<double>& values)
{
    double sum = 0.0;

    for (auto v : values)
        sum += v;

    return values.empty() ? 0.0 : sum / (double) values.size();
}

inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float gain)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f));
}

/** Times `blocks` blocks of noise through `process`; returns each block's microseconds. */
inline std::vector<double> timeNoiseBlocks (juce::AudioBuffer<float>& buffer, juce::Random& random, float gain, int blocks,
                                            const std::function<void()>& process)
{
    std::vector<double> times;
    // A negative count cast straight to size_t would ask for an enormous reservation.
    times.reserve ((size_t) juce::jmax (0, blocks));

    for (int b = 0; b < blocks; ++b)
    {
        // Filled before the clock starts, so making the noise is not timed.
        fillNoise (buffer, random, gain);
        const auto start = Clock::now();
        process();
        times.push_back (microsecondsSince (start));
    }

    return times;
}
} // namespace bench
