// What the host boundary costs: the built VST3 module driven through IAudioProcessor::process,
// as a DAW drives it, playing stereo noise at 48 kHz through Glacier Cathedral.
//
//  1. Automation. The same render with no automation, and with each of the nine continuous
//     controls moved at two points inside every block (the module plays the block in pieces
//     that start at each point): CPU seconds of the whole process per 60 s of audio, and the
//     ratio of the two, at 64, 256 and 1024-sample blocks.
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

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/** CPU seconds of the whole process per 60 s of audio for one render. */
double render (vorn::test::PlayingPlugin& player, int blockSize, double seconds, bool automated)
{
    player.start (blockSize, false);

    const auto numBlocks = (int) (seconds * 48000.0 / blockSize);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize), outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
    float* in[] = { left.data(), right.data() };
    float* out[] = { outLeft.data(), outRight.data() };
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f), value (0.2f, 0.8f);

    // A bank of blocks' worth of automation, built before the render.
    std::vector<vorn::test::BlockChanges> bank (automated ? 32 : 1);

    for (size_t b = 0; automated && b < bank.size(); ++b)
        for (const auto& row : vorn::test::hostNumbers)
            if (std::string_view (row.id) != "space" && std::string_view (row.id) != "length")
                bank[b].queues.push_back (
                    vorn::test::PointQueue { row.number,
                                             { { (Steinberg::int32) (b % 5), value (random) },
                                               { (Steinberg::int32) (blockSize / 2 + (int) b % 3), value (random) } } });

    // A second of playing first: the space is built and in service.
    for (int i = 0; i < (int) (48000 / blockSize); ++i)
        player.processBlock (in, out, blockSize, &bank[0]);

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
    if (argc > 1 && std::string_view (argv[1]) == "--help")
    {
        std::puts ("VornBoundaryBench [--seconds 20] [--runs 3]: the VST3 module's process with and without automation "
                   "inside every block, and the input guard alone, in CPU seconds per 60 s of audio");
        return 0;
    }

    const auto seconds = bench::argument (argc, argv, "--seconds", 20.0);
    const auto runs = juce::jmax (1, (int) bench::argument (argc, argv, "--runs", 3));

    vorn::test::LoadedModule module;

    if (module.factory == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", VORN_VST3_MODULE);
        return 1;
    }

    vorn::test::PlayingPlugin player (*module.factory);

    // Glacier Cathedral, the longest space.
    vorn::test::BlockChanges glacier;
    glacier.queues.push_back (vorn::test::PointQueue { 109637894, { { 0, 1.0 / 29.0 } } });
    player.start (256, false);
    float silence[256] {}, sink[2][256] {};
    float* in[] = { silence, silence };
    float* out[] = { sink[0], sink[1] };
    player.processBlock (in, out, 256, &glacier);
    player.stop();

    std::printf ("The host boundary: CPU seconds of the whole process per 60 s of stereo audio at 48 kHz, median of %d runs of %.0f s\n\n",
                 runs, seconds);
    std::printf ("%-8s %14s %22s %8s\n", "block", "no automation", "9 controls x 2 points", "ratio");
    double plainAt256 = 0.0;

    for (const auto blockSize : { 64, 256, 1024 })
    {
        std::vector<double> plain, automated;

        for (int run = 0; run < runs; ++run)
        {
            plain.push_back (render (player, blockSize, seconds, false));
            automated.push_back (render (player, blockSize, seconds, true));
        }

        const auto plainMedian = bench::median (plain), automatedMedian = bench::median (automated);

        if (blockSize == 256)
            plainAt256 = plainMedian;

        std::printf ("%-8d %14.3f %22.3f %7.2fx\n", blockSize, plainMedian, automatedMedian, automatedMedian / plainMedian);
    }

    std::vector<double> guard;

    for (int run = 0; run < runs; ++run)
        guard.push_back (guardOnly (seconds));

    std::printf ("\nThe input guard alone: %.4f s per 60 s of stereo, %.2f %% of the plain render at 256\n", bench::median (guard),
                 100.0 * bench::median (guard) / plainAt256);
    return 0;
}
