// What a loaded module costs while no window is open: every thread of the process and how
// often it wakes. The built VST3 module, or the LV2 bundle's binary, is loaded through its entry
// point as a host loads it; N instances are made, prepared (an LV2 instance with every port
// connected and activated) and played in real time at 48 kHz in 256-sample blocks by a thread
// of the bench's, and then each thread's voluntary context switches are counted over a few
// seconds (/proc/self/task/*/status). The bench's own threads (the one playing, and the main
// thread, asleep) are shown but left out of the total. For the VST3 it also times a teardown
// that waits on the message thread three times, which shows how soon messages are taken.
//
//   build/bench/VornMessageThreadBench [--format vst3|lv2] [--seconds 5] [--instances 1]

#include "../tests/host/Lv2Hosting.h"
#include "../tests/host/ThreadWakeups.h"
#include "../tests/host/Vst3Hosting.h"
#include "BenchSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void report (const std::map<int, vorn::test::ThreadSwitches>& made, double seconds, int audioThread)
{
    std::vector<std::pair<int, vorn::test::ThreadSwitches>> rows (made.begin(), made.end());
    std::sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.second.voluntary > b.second.voluntary; });
    const auto mainThread = vorn::test::currentThreadId();
    double total = 0.0;

    std::printf ("%-8s %-20s %12s\n", "thread", "name", "wakes/s");

    for (const auto& [id, thread] : rows)
    {
        const auto perSecond = (double) thread.voluntary / seconds;
        const auto ours = id == audioThread || id == mainThread;
        std::printf ("%-8d %-20s %12.1f%s\n", id, thread.name.c_str(), perSecond,
                     id == audioThread  ? "  (the bench's audio thread, left out)"
                     : id == mainThread ? "  (the bench's main thread, left out)"
                                        : "");

        if (! ours)
            total += perSecond;
    }

    std::printf ("\nall threads but the bench's own: %.1f wake-ups a second\n", total);
}

/** After a second to settle, each thread's wake-ups over the time asked for. */
void measure (const char* module, int instances, double seconds, int audioThread)
{
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto before = vorn::test::readThreadSwitches();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto after = vorn::test::readThreadSwitches();

    std::printf ("\n%s, %d instance(s) prepared and playing, no window, over %.0f s:\n\n", module, instances, seconds);
    report (vorn::test::switchesBetween (before, after), seconds, audioThread);
}

int measureVst3 (int instances, double seconds)
{
    vorn::test::LoadedModule module;

    if (module.factory == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", VORN_VST3_MODULE);
        return 1;
    }

    // A component's teardown takes the framework's message-manager lock three times from
    // this thread, each a message its message thread must run before the teardown goes on.
    {
        auto probe = std::make_unique<vorn::test::ConnectedPlugin> (*module.factory);
        const auto start = std::chrono::steady_clock::now();
        probe.reset();
        std::printf (
            "a component and controller torn down (three messages through the message thread) in %.2f ms\n",
            1.0e-3 * (double) std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start).count());
    }

    std::vector<std::unique_ptr<vorn::test::PlayingPlugin>> players;

    for (int i = 0; i < instances; ++i)
    {
        players.push_back (std::make_unique<vorn::test::PlayingPlugin> (*module.factory));
        players.back()->start (block, false);
    }

    std::vector<float> silence (block), output (block);
    float* in[] = { silence.data(), silence.data() };
    float* out[] = { output.data(), output.data() };
    vorn::test::PlayingThread audio (block / rate,
                                     [&]
                                     {
                                         for (auto& player : players)
                                             player->processBlock (in, out, block, nullptr);
                                     });

    measure ("VST3 module", instances, seconds, audio.id);
    return 0;
}

int measureLv2 (int instances, double seconds)
{
    vorn::test::LoadedLv2 module;

    if (module.descriptor == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", VORN_LV2_MODULE);
        return 1;
    }

    vorn::test::HostFeatures features;
    std::vector<std::unique_ptr<vorn::test::ConnectedLv2>> plugins;

    for (int i = 0; i < instances; ++i)
    {
        plugins.push_back (std::make_unique<vorn::test::ConnectedLv2> (*module.descriptor, features));

        if (plugins.back()->instance == nullptr)
        {
            std::fprintf (stderr, "%s makes no instance\n", VORN_LV2_MODULE);
            return 1;
        }
    }

    vorn::test::PlayingThread audio (block / rate,
                                     [&]
                                     {
                                         for (auto& plugin : plugins)
                                             plugin->run (block);
                                     });

    measure ("LV2 module", instances, seconds, audio.id);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    const auto* usage = "VornMessageThreadBench [--format vst3|lv2] [--seconds 5] [--instances 1]: how often each thread of a "
                        "process wakes with the VST3 or the LV2 module loaded and playing and no window open";
    bench::takeCommandLine (argc, argv, usage, { "--format", "--seconds", "--instances" });

    const auto format = bench::textArgument (argc, argv, "--format");
    const auto seconds = juce::jmax (1.0, bench::argument (argc, argv, "--seconds", 5.0));
    const auto instances = juce::jmax (1, (int) bench::argument (argc, argv, "--instances", 1.0));

    if (format == "lv2")
        return measureLv2 (instances, seconds);

    if (! format.empty() && format != "vst3")
    {
        std::fprintf (stderr, "--format takes vst3 or lv2\nusage: %s\n", usage);
        return 2;
    }

    return measureVst3 (instances, seconds);
}
