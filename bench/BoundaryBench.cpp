// What the host boundary costs: the built VST3 module driven through IAudioProcessor::process,
// as a DAW drives it, playing stereo noise at 48 kHz through Glacier Cathedral.
//
//  1. Automation. The same render with no automation; with each of the nine continuous controls
//     moved at two points inside every block (the module plays the block in pieces that start
//     at each point); and with the same moves at the start of each block, as the framework's
//     wrapper applied them (one piece a block): CPU seconds of the whole process per 60 s of
//     audio, at 64, 256 and 1024-sample blocks. The ratio of the last two is what playing each
//     point at its sample costs; the controls' glides cost the same in both.
//  2. The input guard. The check every input sample passes before the chain (InputGuard), timed
//     alone over the same audio, against the plain render's figure from 1.
//
//   VornBoundaryBench [--seconds 20] [--runs 3]

#include "../engine/InputGuard.h"
#include "../tests/host/Vst3Hosting.h"
#include "BenchSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string_view>
#include <thread>

namespace
{
constexpr Steinberg::Vst::ParamID spaceNumber = 109637894;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

enum class Automation
{
    none,
    insideBlocks,
    atBlockStarts
};

/** CPU seconds of the whole process per 60 s of audio for one render. */
double render (vorn::test::PlayingPlugin& player, int blockSize, double seconds, Automation automation)
{
    player.start (blockSize, false);
    const auto automated = automation != Automation::none;

    const auto numBlocks = (int) (seconds * 48000.0 / blockSize);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize), outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
    float* in[] = { left.data(), right.data() };
    float* out[] = { outLeft.data(), outRight.data() };
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f), value (0.2f, 0.8f);

    // A bank of blocks' worth of automation, built before the render.
    std::vector<vorn::test::BlockChanges> bank (automated ? 32 : 1);

    for (size_t b = 0; automated && b < bank.size(); ++b)
    {
        for (const auto& row : vorn::test::hostNumbers)
        {
            if (std::string_view (row.id) == "space" || std::string_view (row.id) == "length")
                continue;

            const auto first = value (random), second = value (random);
            const auto middle = (Steinberg::int32) (blockSize / 2 + (int) b % 3);

            if (automation == Automation::insideBlocks)
                bank[b].queues.push_back ({ row.number, { { (Steinberg::int32) (b % 5), first }, { middle, second } } });
            else
                bank[b].queues.push_back ({ row.number, { { 0, first } } });
        }
    }

    // Glacier Cathedral, the longest space, built on the loader's thread and in service before
    // the render is timed.
    vorn::test::BlockChanges glacier;
    glacier.queues.push_back ({ spaceNumber, { { 0, 1.0 / 29.0 } } });
    player.processBlock (in, out, blockSize, &glacier);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    for (int i = 0; i < (int) (48000 / blockSize); ++i)
        player.processBlock (in, out, blockSize, nullptr);

    const auto before = processCpuSeconds();

    for (int i = 0; i < numBlocks; ++i)
    {
        for (int s = 0; s < blockSize; ++s)
        {
            left[(size_t) s] = noise (random);
            right[(size_t) s] = noise (random);
        }

        player.processBlock (in, out, blockSize, automated ? &bank[(size_t) i % bank.size()] : nullptr);
    }

    const auto used = processCpuSeconds() - before;
    player.stop();
    return used * 60.0 / seconds;
}

/** CPU seconds per 60 s of stereo audio of the input guard alone. */
double guardOnly (double seconds)
{
    std::vector<float> samples (48000);
    std::minstd_rand random (5);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);

    for (auto& sample : samples)
        sample = noise (random);

    const auto passes = (int) (2.0 * seconds);
    int replaced = 0;
    const auto before = processCpuSeconds();

    for (int pass = 0; pass < passes; ++pass)
        replaced += vorn::InputGuard::clean (samples.data(), (int) samples.size());

    const auto used = processCpuSeconds() - before;
    return replaced == 0 ? used * 60.0 / seconds : -1.0;
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv,
                            "VornBoundaryBench [--seconds 20] [--runs 3]: the VST3 module's process with and without automation "
                            "inside every block, and the input guard alone, in CPU seconds per 60 s of audio",
                            { "--seconds", "--runs" });

    const auto seconds = bench::argument (argc, argv, "--seconds", 20.0);
    const auto runs = juce::jmax (1, (int) bench::argument (argc, argv, "--runs", 3));

    vorn::test::LoadedModule module;

    if (module.factory == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", VORN_VST3_MODULE);
        return 1;
    }

    vorn::test::PlayingPlugin player (*module.factory);

    std::printf ("The host boundary: CPU seconds of the whole process per 60 s of stereo audio at 48 kHz, median of %d runs of %.0f s\n\n",
                 runs, seconds);
    std::printf ("%-6s %14s %20s %20s %8s\n", "block", "no automation", "2 points in blocks", "1 point at starts", "ratio");
    double plainAt256 = 0.0;

    for (const auto blockSize : { 64, 256, 1024 })
    {
        std::vector<double> plain, inside, atStarts;

        for (int run = 0; run < runs; ++run)
        {
            plain.push_back (render (player, blockSize, seconds, Automation::none));
            inside.push_back (render (player, blockSize, seconds, Automation::insideBlocks));
            atStarts.push_back (render (player, blockSize, seconds, Automation::atBlockStarts));
        }

        const auto plainMedian = bench::median (plain), insideMedian = bench::median (inside), atStartsMedian = bench::median (atStarts);

        if (blockSize == 256)
            plainAt256 = plainMedian;

        std::printf ("%-6d %14.3f %20.3f %20.3f %7.2fx\n", blockSize, plainMedian, insideMedian, atStartsMedian,
                     insideMedian / atStartsMedian);
    }

    std::vector<double> guard;

    for (int run = 0; run < runs; ++run)
        guard.push_back (guardOnly (seconds));

    std::printf ("\nThe input guard alone: %.4f s per 60 s of stereo, %.2f %% of the plain render at 256\n", bench::median (guard),
                 100.0 * bench::median (guard) / plainAt256);
    return 0;
}
