// What idle instances cost beside the audio: the engine's threads and how often they wake.
// N engines (1, 16 and 64 by default) are prepared at 48 kHz and left idle once they have
// built their spaces ahead of need; then every thread of the process is counted, with its
// voluntary context switches over a few seconds (/proc/self/task/*/status), and a change of
// space is timed from the request to the moment the loader has taken and built it.
//
//   build/bench/VornIdleBench [--seconds 5] [--instances 64]
//
// Linux only. The framework's own message thread is not part of this: a plug-in module adds
// it (see docs/engine.md, "Idle instances").

#include "BenchSupport.h"

#include "engine/Engine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct ThreadCount
{
    int threads = 0;
    long long voluntarySwitches = 0;
};

ThreadCount countThreads()
{
    ThreadCount count;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        ++count.threads;

        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                count.voluntarySwitches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }

    return count;
}

void measure (int numInstances, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int shortSpace = 27; // a short response, so that the timed changes time the hand-over

    const auto before = countThreads();
    std::vector<std::unique_ptr<vorn::Engine>> engines;
    juce::AudioBuffer<float> buffer (2, block);
    vorn::SignalChain::Settings settings;

    for (int i = 0; i < numInstances; ++i)
    {
        engines.push_back (std::make_unique<vorn::Engine> (shortSpace, 100.0f));
        engines.back()->expectSwitches(); // as with the windows open: the spaces are built ahead of need
        engines.back()->prepare (rate, block, settings);
        buffer.clear();
        engines.back()->process (buffer, 2, settings, false);
    }

    // Past the delay before building ahead of need, and until the last of it is done.
    std::this_thread::sleep_for (vorn::SpaceLoader::prebuildDelay + std::chrono::seconds (2));

    // Threads that wake on a clock never settle: at most 15 s more.
    for (auto [last, tries] = std::pair { countThreads().voluntarySwitches, 0 }; tries < 30; ++tries)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto now = countThreads().voluntarySwitches;

        if (now - last < 20)
            break;

        last = now;
    }

    const auto start = countThreads();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto end = countThreads();

    // Changes of space, each from a host's thread as automation makes it, until the loader
    // has taken it: the largest of ten, in milliseconds.
    std::vector<double> takeUp;

    for (int change = 0; change < 10; ++change)
    {
        auto& engine = *engines[(size_t) change % engines.size()];
        const auto requested = bench::Clock::now();
        engine.setSpace (change % 2 == 0 ? shortSpace - 1 : shortSpace);

        while (engine.isLoading())
            std::this_thread::yield();

        takeUp.push_back (bench::microsecondsSince (requested) / 1000.0);
        buffer.clear();
        engine.process (buffer, 2, settings, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    std::printf ("%10d %10d %18.1f %22.2f\n", numInstances, end.threads - before.threads,
                 (double) (end.voluntarySwitches - start.voluntarySwitches) / seconds, *std::max_element (takeUp.begin(), takeUp.end()));

    for (auto& engine : engines)
        engine->release();
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv, "VornIdleBench [--seconds 5] [--instances 64]", { "--seconds", "--instances" });
    const auto seconds = bench::argument (argc, argv, "--seconds", 5.0);
    const auto most = juce::jmax (1, (int) bench::argument (argc, argv, "--instances", 64));

    std::printf ("idle engines at 48 kHz: their threads, the wake-ups of every thread of the process a second,\n"
                 "and the slowest of ten changes of space from the request until the loader has built it\n\n");
    std::printf ("%10s %10s %18s %22s\n", "instances", "threads", "wake-ups a second", "slowest change, ms");

    for (const auto instances : { 1, 16, most })
        if (instances <= most)
            measure (instances, seconds);

    return 0;
}
