// What a change of space costs, end to end.
//
//  1. Building a space: ResponseBuilder::build (decode, trim, normalise, resample, energy)
//     and the vorn::ConvolutionResponse (partition and transform), for the longest space at 48, 96
//     and 192 kHz, against decoding alone, the reference measured in the same run.
//  2. The whole switch a user makes in the window, on an engine running at 48 and 96 kHz,
//     once the loader has built what it builds ahead of need: the response obtained and
//     posted on the calling thread, then the blocks the audio thread runs until the fade has
//     ended, then collectRetired. The same switch by automation: the loader's own thread
//     takes the request up and posts while the blocks run.
//  3. Memory: the process's shared responses once every instance has built its spaces ahead
//     of need, at 48, 96 and 192 kHz, and the resident memory each further instance adds.
//
//   VornBench [--repeats 7] [--block 256] [--only builds|switches|memory]

#include "BenchSupport.h"
#include "engine/ConvolutionStage.h"
#include "engine/Resampler.h"
#include "engine/ResponseBuilder.h"
#include "engine/ResponseCache.h"
#include "engine/SignalChain.h"
#include "engine/SpaceLibrary.h"
#include "engine/SpaceLoader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int longest = 1; // Glacier Cathedral

using bench::Clock;
using bench::median;

double msSince (Clock::time_point start) { return bench::microsecondsSince (start) * 0.001; }

double largest (const std::vector<double>& values) { return bench::percentile (values, 100.0); }

void measureBuilds (int repeats, int block)
{
    double fileRate = 0.0;
    auto trimmed = vorn::decodeSpaceResponse (longest, &fileRate);
    vorn::ResponseBuilder::trimAndNormalise (trimmed, 1.0f);

    std::printf ("Building %s (index %d, a %.0f Hz file) at full length, layout for %d-sample blocks; ms, median (worst) of %d\n",
                 vorn::spaceLibrary[longest].name, longest, fileRate, block, repeats);
    std::printf ("%8s  %8s  %15s  %16s  %19s  %16s  %16s\n", "rate", "frames", "decode (ref)", "ResponseBuilder", "(of it: resampling)",
                 "ConvolutionResp.", "build total");

    for (const auto rate : { 48000.0, 96000.0, 192000.0 })
    {
        const auto layout = vorn::ConvolutionStage::layoutFor (rate, block);
        std::vector<double> decode, builder, resampling, partition, total;
        int frames = 0;

        // The first build also makes the convolution's FFT plans, once per process: kept out.
        {
            const auto warm = vorn::ResponseBuilder::build (longest, 1.0f, rate);
            const vorn::ConvolutionResponse spectra (layout, warm);
        }

        for (int r = 0; r < repeats; ++r)
        {
            auto start = Clock::now();
            const auto decoded = vorn::decodeSpaceResponse (longest);
            decode.push_back (msSince (start));

            start = Clock::now();
            const auto response = vorn::ResponseBuilder::build (longest, 1.0f, rate);
            builder.push_back (msSince (start));
            frames = response.getNumSamples();

            const auto partitionStart = Clock::now();
            {
                const vorn::ConvolutionResponse spectra (layout, response);
                partition.push_back (msSince (partitionStart));
            }

            // Its destruction is counted too: collectRetired does it after a switch.
            total.push_back (msSince (start));

            // After the build, so that both find the allocator in the same state.
            start = Clock::now();
            const auto resampled = vorn::Resampler::resample (trimmed, fileRate, rate);
            resampling.push_back (msSince (start));
        }

        std::printf ("%6.0f Hz  %8d  %6.2f (%6.2f)  %7.2f (%6.2f)  %8.2f (%7.2f)  %7.2f (%6.2f)  %7.2f (%6.2f) = %5.1fx decode\n", rate,
                     frames, median (decode), largest (decode), median (builder), largest (builder), median (resampling),
                     largest (resampling), median (partition), largest (partition), median (total), largest (total),
                     median (total) / median (decode));
    }

    std::printf ("\n");
}

/** An engine as the processor holds one: the chain, and a loader feeding its convolution. */
struct Engine
{
    /** switchesLikely: as with the window open, the other spaces are built ahead of need. */
    Engine (double sampleRate, int blockSize, bool switchesLikely = true)
        : rate (sampleRate),
          block (blockSize),
          buffer (2, blockSize)
    {
        if (switchesLikely)
            loader.expectSwitches();

        chain.prepare (rate, block, settings);
        loader.prepare (chain.getConvolutionStage().getLayout());
    }

    ~Engine() { loader.release(); }

    /** Runs one block of noise; returns its time in microseconds. */
    double runBlock()
    {
        return bench::timeNoiseBlocks (buffer, random, 0.25f, 1, [this] { chain.process (buffer, 2, settings); })[0];
    }

    vorn::ConvolutionStage& stage() { return chain.getConvolutionStage(); }

    double rate;
    int block;
    vorn::SignalChain::Settings settings;
    vorn::SignalChain chain;
    vorn::DesiredSpace desired { longest, 1.0f };
    vorn::SpaceLoader loader { chain.getConvolutionStage(), desired };
    juce::AudioBuffer<float> buffer;
    juce::Random random { 3 };
};

/** The process's resident memory, from /proc. */
double residentMegabytes()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (statm);
    }

    return (double) resident * 4096.0 / (1 << 20);
}

/** Waits for building ahead of need to start, then until the shared responses have stopped
    growing for a second. */
double settledCacheMegabytes()
{
    std::this_thread::sleep_for (vorn::SpaceLoader::prebuildDelay + std::chrono::milliseconds (100));
    auto bytes = vorn::ResponseCache::getInstance().getBytesInUse();

    for (auto still = 0; still < 10;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        const auto now = vorn::ResponseCache::getInstance().getBytesInUse();
        still = now == bytes ? still + 1 : 0;
        bytes = now;
    }

    return (double) bytes / (1 << 20);
}

struct SwitchFigures
{
    std::vector<double> callerMs, buildMs, audioMs, blockCount, audioCpuMs, collectMs, totalMs;
};

/** Runs blocks until the stage has taken the delivery and finished its fade; returns how many. */
int runUntilFaded (Engine& engine, double& audioCpuMicroseconds)
{
    int blocks = 0;
    bool taken = false;

    for (; blocks < 100000; ++blocks)
    {
        audioCpuMicroseconds += engine.runBlock();
        taken = taken || engine.stage().isSwitching();

        if (taken && ! engine.stage().isSwitching())
            return blocks + 1;
    }

    return blocks;
}

void printSwitches (const char* what, const Engine& engine, const SwitchFigures& f, double steadyBlockUs)
{
    std::printf (
        "  %-10s caller %6.2f ms (worst %6.2f)  built and posted after %6.2f ms  audio to fade end %6.1f ms = %4.0f blocks (worst %6.1f ms)"
        "  audio CPU %6.2f ms = %4.2fx as many steady blocks  collectRetired %5.3f ms  whole switch %6.1f ms (worst %6.1f)\n",
        what, median (f.callerMs), largest (f.callerMs), median (f.buildMs), median (f.audioMs), median (f.blockCount), largest (f.audioMs),
        median (f.audioCpuMs), median (f.audioCpuMs) / (median (f.blockCount) * steadyBlockUs * 0.001), median (f.collectMs),
        median (f.totalMs), largest (f.totalMs));
    juce::ignoreUnused (engine);
}

void measureSwitches (int block, bool builtAhead)
{
    std::printf ("The whole switch, on an engine at %d-sample blocks, through every space in turn from %s, %s; "
                 "medians (worst) over 30 switches\n"
                 "  caller: the thread that asks (the window or automation alike: the wish stored and the loader's thread woken)\n"
                 "  audio to fade end: audio time from the post until the fade has ended (the catch-up, then the 20 ms fade)\n"
                 "  whole switch: wall time from the request to the end of collectRetired, blocks run as fast as they go\n",
                 block, vorn::spaceLibrary[longest].name,
                 builtAhead ? "the spaces built ahead of need" : "each built on demand (no window open, no switch before)");

    for (const auto rate : { 48000.0, 96000.0 })
    {
        Engine engine (rate, block, builtAhead);
        settledCacheMegabytes();

        // The reference: a steady block, measured in the same run.
        std::vector<double> steady;

        for (int b = 0; b < (int) (2.0 * rate / block); ++b)
            steady.push_back (engine.runBlock());

        const auto steadyUs = median (steady);
        std::printf ("%.0f Hz: steady block %.1f us median (the reference)\n", rate, steadyUs);

        {
            SwitchFigures figures;

            for (int n = 1; n <= vorn::numSpaces; ++n)
            {
                // Lands each switch at a random point of the largest partition's cycle: what
                // the new response must catch up on depends on it.
                for (int b = engine.random.nextInt (2 * vorn::maxPartitionSize / block + 1); --b >= 0;)
                    engine.runBlock();

                const auto target = (longest + n) % vorn::numSpaces;
                const auto start = Clock::now();
                auto audioCpu = 0.0;

                // As the engine hands over every change, from the window or a host's
                // automation alike; the loader's thread takes it up.
                engine.desired.setSpace (target);
                engine.loader.changed();

                figures.callerMs.push_back (msSince (start));

                // The loader's thread takes the request up and posts the response before
                // it is no longer loading, while the host's blocks would go on.
                while (engine.loader.isLoading())
                    std::this_thread::sleep_for (std::chrono::microseconds (100));

                figures.buildMs.push_back (msSince (start));
                const auto blocks = runUntilFaded (engine, audioCpu);

                const auto collectStart = Clock::now();
                engine.stage().collectRetired();
                figures.collectMs.push_back (msSince (collectStart));
                figures.totalMs.push_back (msSince (start));
                figures.blockCount.push_back (blocks);
                figures.audioMs.push_back (1000.0 * blocks * block / rate);
                figures.audioCpuMs.push_back (audioCpu * 0.001);

                if (target == longest)
                    std::printf ("  to %s: caller %.2f ms, built and posted after %.2f ms, audio to fade end %.1f ms\n",
                                 vorn::spaceLibrary[longest].name, figures.callerMs.back(), figures.buildMs.back(), figures.audioMs.back());

                if (engine.stage().getResponseInService() == nullptr || engine.stage().getResponseInService()->spaceIndex != target)
                    std::printf ("  switch to %d did not arrive\n", target);
            }

            printSwitches ("switch", engine, figures, steadyUs);
        }
    }

    std::printf ("  (audio to fade end counts from the first block after the post; the catch-up's work, and so its length,\n"
                 "   varies with where in the largest partition's cycle the switch lands)\n");
}
void measureMemory (int block)
{
    std::printf ("Memory: the shared responses once the spaces are built ahead of need (budget %.0f MB), %d-sample blocks, "
                 "%s selected, and the resident memory of further instances\n",
                 (double) vorn::ResponseCache::prebuildBudgetBytes / (1 << 20), block, vorn::spaceLibrary[longest].name);

    for (const auto rate : { 48000.0, 96000.0, 192000.0 })
    {
        // A project that never switches: the instance holds the one space it plays.
        {
            const auto before = residentMegabytes();
            Engine alone (rate, block, false);
            const auto shared = settledCacheMegabytes();
            std::printf ("%6.0f Hz: never switched: shared responses %6.1f MB; resident %6.1f MB for the instance\n", rate, shared,
                         residentMegabytes() - before);
        }

        const auto before = residentMegabytes();
        std::vector<std::unique_ptr<Engine>> engines;
        engines.push_back (std::make_unique<Engine> (rate, block));
        const auto shared = settledCacheMegabytes();
        const auto one = residentMegabytes();

        for (int i = 1; i < 16; ++i)
            engines.push_back (std::make_unique<Engine> (rate, block));

        const auto sharedBySixteen = settledCacheMegabytes();
        const auto sixteen = residentMegabytes();
        std::printf ("%6.0f Hz: shared responses %6.1f MB with one instance, %6.1f MB with sixteen; resident %6.1f MB for the first "
                     "instance, %5.1f MB for each further one\n",
                     rate, shared, sharedBySixteen, one - before, (sixteen - one) / 15.0);
    }

    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv, "VornBench [--repeats 7] [--block 256] [--built-ahead 1|0] [--only builds|switches|memory]",
                            { "--repeats", "--block", "--built-ahead", "--only" }, { "builds", "switches", "memory" });
    const auto repeats = juce::jmax (1, (int) bench::argument (argc, argv, "--repeats", 7));
    const auto block = juce::jmax (16, (int) bench::argument (argc, argv, "--block", 256));

    const auto only = bench::textArgument (argc, argv, "--only");

    std::printf ("%u cores\n\n", std::thread::hardware_concurrency());

    if (only.empty() || only == "builds")
        measureBuilds (repeats, block);

    if (only.empty() || only == "switches")
        measureSwitches (block, bench::argument (argc, argv, "--built-ahead", 1.0) != 0.0);

    if (only.empty() || only == "memory")
        measureMemory (block);
    return 0;
}
