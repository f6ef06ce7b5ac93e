// What convolving with the longest space costs on the audio thread, at 48 kHz.
//
//  1. Steady: our convolution stage (one response in service) against zita-convolver set up
//     for zero latency (minpart = block size, maxpart 8192, its largest; its own worker threads) and the
//     framework's uniform engine, the one the plug-in used before. Stereo noise in, at 64,
//     256 and 1024-sample blocks: CPU seconds per 60 s of audio (every thread of the
//     process), per-block percentiles unpaced and paced at real time, and the worst block
//     against the median (the median over cycles of each block position of the 16384-sample
//     cycle, which is what the schedule costs there). Also the floor of the partition
//     scheme: its transforms and multiply-adds alone, on data in the cache.
//  2. Crossfading: blocks of the stage while a new response catches up and fades in (two
//     voices over the shared forward transforms), against its steady blocks in the same run,
//     at 64 and 256.
//  3. Switching every 250 ms, paced at real time: the whole engine (chain and loader, the
//     loader's background thread building while the audio runs), a new space every 250 ms
//     through the automation path, at 64 and 256, against a steady run of the same length:
//     the worst block and the 99.9th percentile against the block's duration, and the audio
//     from each request to the end of its fade.
//
//  4. Sixteen instances (--instances) of the whole engine at 64 samples, run one after another on one
//     thread as a DAW's bus runs its inserts, all started together, paced at real time: the
//     sum of their blocks against the block's duration, steady and while one of them switches
//     space every 250 ms.
//
//   VornConvolutionBench [--seconds 60] [--paced-seconds 10] [--juce-seconds 60]
//                        [--switches 40] [--switch-seconds 30] [--instances 16] [--instance-seconds 60]
//                        [--only steady|crossfade|switching|instances]

#include "BenchSupport.h"
#include "engine/ConvolutionStage.h"
#include "engine/Engine.h"
#include "engine/FftwPlanner.h"
#include "engine/ResponseBuilder.h"
#include "engine/SignalChain.h"
#include "engine/SpaceLibrary.h"
#include "engine/SpaceLoader.h"

#include <juce_dsp/juce_dsp.h>
#include <fftw3.h>
#include <zita-convolver.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int longest = 1; // Glacier Cathedral

using bench::Clock;
using bench::mean;
using bench::percentile;

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Run
{
    double cpuSeconds = 0.0, audioSeconds = 0.0;
    std::vector<double> blockMicroseconds;
    int late = 0;

    double percentile (double p) const { return bench::percentile (blockMicroseconds, p); }
    double cpuPerMinute() const { return cpuSeconds * 60.0 / audioSeconds; }
};

// processBlock (first sample, block) runs each block; paced runs sleep until each block's
// deadline, as an audio callback would be woken.
Run measure (int numSamples, int block, bool paced, const std::function<int (int, int)>& processBlock)
{
    Run run;
    run.audioSeconds = numSamples / rate;
    run.blockMicroseconds.reserve ((size_t) (numSamples / block + 1));

    const auto blockDuration = std::chrono::duration<double> (block / rate);
    const auto cpuStart = processCpuSeconds();
    const auto start = Clock::now();

    for (int first = 0, index = 1; first + block <= numSamples; first += block, ++index)
    {
        const auto before = Clock::now();
        run.late += processBlock (first, block);
        run.blockMicroseconds.push_back (bench::microsecondsSince (before));

        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (blockDuration * index));
    }

    run.cpuSeconds = processCpuSeconds() - cpuStart;
    return run;
}

void print (const char* engine, int block, const std::string& mode, const Run& run)
{
    std::printf ("%-6s %5d  %-20s cpu %7.3f s/60s  p50 %8.1f  p99 %8.1f  p99.9 %8.1f  max %8.1f us  (block %6.0f us)%s\n", engine, block,
                 mode.c_str(), run.cpuPerMinute(), run.percentile (50), run.percentile (99), run.percentile (99.9), run.percentile (100),
                 1.0e6 * block / rate, run.late > 0 ? "  LATE" : "");
}

// The worst block of a steady run against the median. The schedule repeats every largest
// partition (16384 samples), so the median time of each block position in that cycle shows
// what the schedule costs where, apart from the odd block the system preempted: the raw
// maximum is printed too.
void printSchedule (int block, const Run& run)
{
    const auto cycle = juce::jmax (1, vorn::maxPartitionSize / block);
    std::vector<std::vector<double>> byPosition ((size_t) cycle);

    for (size_t b = 0; b < run.blockMicroseconds.size(); ++b)
        byPosition[b % (size_t) cycle].push_back (run.blockMicroseconds[b]);

    auto worst = 0.0;
    auto worstPosition = 0;

    for (int position = 0; position < cycle; ++position)
    {
        const auto median = percentile (byPosition[(size_t) position], 50);

        if (median > worst)
        {
            worst = median;
            worstPosition = position;
        }
    }

    const auto median = run.percentile (50);
    std::printf ("ours   %5d  steady, worst against median: the costliest block position of the %d-sample cycle %.1f us "
                 "(position %d of %d) = %.2fx the median %.1f us; raw max/p50 %.1fx, p99.9/p50 %.1fx\n",
                 block, vorn::maxPartitionSize, worst, worstPosition + 1, cycle, worst / median, median, run.percentile (100) / median,
                 run.percentile (99.9) / median);
}

// The framework adopts a response asynchronously: wait for it and its 50 ms fade.
bool waitForFramework (juce::dsp::Convolution& convolution, int block, int length)
{
    juce::AudioBuffer<float> silence (2, block);
    juce::dsp::AudioBlock<float> silentBlock (silence);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (convolution.getCurrentIRSize() != length)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (1);
        silence.clear();
        convolution.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    }

    for (int done = 0; done <= (int) (0.05 * rate) + block; done += block)
    {
        silence.clear();
        convolution.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    }

    return true;
}

std::shared_ptr<const vorn::ConvolutionResponse> responseFor (const vorn::ConvolutionLayout& layout, int space, float length)
{
    auto response = std::make_shared<vorn::ConvolutionResponse> (layout, vorn::ResponseBuilder::build (space, length, layout.sampleRate));
    response->spaceIndex = space;
    return response;
}

// The least the partition scheme can cost: each level's transforms (one forward per channel
// and one inverse per channel for every cycle, by FFTW's whole plans; the head once a block)
// and its multiply-adds (every partition's bins, once a cycle), timed back to back on data
// in the cache, with no scheduling, copying or cache misses, in CPU seconds per 60 s.
double floorCpuPerMinute (const vorn::ConvolutionLayout& layout, int block, int length)
{
    const auto largest = vorn::maxPartitionSize;
    std::unique_ptr<float, void (*) (void*)> time (fftwf_alloc_real ((size_t) (2 * largest)), fftwf_free);
    std::unique_ptr<fftwf_complex, void (*) (void*)> freq (fftwf_alloc_complex ((size_t) largest + 1), fftwf_free);
    std::vector<float> x (4 * ((size_t) largest + 1), 0.25f), sum (2 * ((size_t) largest + 1));
    std::fill_n (time.get(), 2 * largest, 0.5f);

    // Microseconds for one run of work, the best of a few.
    const auto timeOf = [] (const std::function<void()>& work)
    {
        auto best = 1.0e9;

        for (int round = 0; round < 5; ++round)
        {
            const auto start = Clock::now();

            for (int i = 0; i < 20; ++i)
                work();

            best = std::min (best, bench::microsecondsSince (start) / 20.0);
        }

        return best;
    };

    auto total = 0.0;

    for (const auto& shape : vorn::planLevels (layout.headSize, length))
    {
        const auto plans = vorn::fftwPlansFor (2 * shape.size);
        const auto bins = (size_t) shape.size + 1;
        const auto transforms = timeOf (
            [&]
            {
                fftwf_execute_dft_r2c ((fftwf_plan) plans.forward, time.get(), freq.get());
                fftwf_execute_dft_c2r ((fftwf_plan) plans.inverse, freq.get(), time.get());
            });
        const auto multiplyAdd = timeOf (
            [&]
            {
                const auto *xRe = x.data(), *xIm = xRe + bins, *hRe = xIm + bins, *hIm = hRe + bins;
                auto *sRe = sum.data(), *sIm = sRe + bins;

                for (size_t b = 0; b < bins; ++b)
                {
                    sRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
                    sIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
                }
            });

        // The head transforms once a block, every other level once a cycle.
        const auto cyclesPerMinute = 60.0 * rate / (shape.offset == 0 ? block : shape.size);
        total += cyclesPerMinute * layout.numChannels * (transforms + shape.numPartitions * multiplyAdd) * 1.0e-6;
    }

    return total;
}

void measureSteady (double seconds, double pacedSeconds, double juceSeconds)
{
    // The same response, resampled and scaled by the engine's own builder, for all three.
    const auto response = vorn::ResponseBuilder::build (longest, 1.0f, rate);
    const auto length = response.getNumSamples();
    const auto total = (int) (seconds * rate);
    const auto juceTotal = (int) (juceSeconds * rate);
    juce::AudioBuffer<float> input (2, juce::jmax (total, juceTotal)), output (2, input.getNumSamples());
    juce::Random random (1);

    // The output's pages are touched here: their first writes would otherwise fault in the first
    // run measured, every few blocks.
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        std::fill_n (output.getWritePointer (c), output.getNumSamples(), 0.0f);
    }

    std::printf ("STEADY: %s, %d frames, %d channels at %.0f Hz; ours and zita unpaced on %.0f s of stereo noise, paced on %.1f s, "
                 "the framework on %.1f s\n",
                 vorn::spaceLibrary[longest].name, length, response.getNumChannels(), rate, seconds, pacedSeconds, juceSeconds);

    const auto blockOf = [&] (const juce::AudioBuffer<float>& buffer, int first, int block)
    { return juce::dsp::AudioBlock<float> (const_cast<juce::AudioBuffer<float>&> (buffer)).getSubBlock ((size_t) first, (size_t) block); };

    for (const auto block : { 64, 256, 1024 })
    {
        double oursCpu = 0.0, zitaCpu = 0.0, juceCpu = 0.0;

        for (const auto paced : { false, true })
        {
            vorn::ConvolutionStage stage;
            const auto layout = vorn::ConvolutionStage::layoutFor (rate, block);
            stage.prepare (layout, block);
            stage.post (responseFor (layout, longest, 1.0f), 1, true);

            const auto run = measure (paced ? (int) (pacedSeconds * rate) : total, block, paced,
                                      [&] (int first, int n)
                                      {
                                          float* channels[2];

                                          for (int c = 0; c < 2; ++c)
                                          {
                                              channels[c] = output.getWritePointer (c, first);
                                              std::copy_n (input.getReadPointer (c, first), n, channels[c]);
                                          }

                                          stage.process (channels, n);
                                          return 0;
                                      });

            print ("ours", block, paced ? "steady, paced" : "steady, unpaced", run);

            if (! paced)
            {
                oursCpu = run.cpuPerMinute();
                printSchedule (block, run);
            }
        }

        // zita-convolver, zero latency: the first partition is the block, done in process().
        for (const auto paced : { false, true })
        {
            Convproc zita;
            zita.set_options (0);

            if (zita.configure (2, 2, (uint32_t) length, (uint32_t) block, (uint32_t) block, 8192, 0.5f) != 0)
            {
                std::printf ("zita   %5d  configure failed\n", block);
                break;
            }

            for (int c = 0; c < 2; ++c)
                zita.impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (response.getReadPointer (c)), 0, length);

            zita.start_process (0, SCHED_OTHER);

            // Unpaced, process (true) waits for late levels, so none of their work is skipped.
            const auto run = measure (paced ? (int) (pacedSeconds * rate) : total, block, paced,
                                      [&] (int first, int n)
                                      {
                                          for (int c = 0; c < 2; ++c)
                                              std::copy_n (input.getReadPointer (c, first), n, zita.inpdata ((uint32_t) c));

                                          const auto flags = zita.process (! paced);

                                          for (int c = 0; c < 2; ++c)
                                              std::copy_n (zita.outdata ((uint32_t) c), n, output.getWritePointer (c, first));

                                          return (flags & Convproc::FL_LATE) != 0 ? 1 : 0;
                                      });

            zita.stop_process();

            while (! zita.check_stop())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            zita.cleanup();
            print ("zita", block, paced ? "steady, paced" : "steady, unpaced", run);

            if (! paced)
                zitaCpu = run.cpuPerMinute();
        }

        {
            juce::dsp::Convolution convolution;
            convolution.prepare ({ rate, (juce::uint32) block, 2 });
            convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

            if (waitForFramework (convolution, block, length))
            {
                const auto run = measure (juceTotal, block, false,
                                          [&] (int first, int n)
                                          {
                                              auto out = blockOf (output, first, n);
                                              convolution.process (juce::dsp::ProcessContextNonReplacing<float> (
                                                  juce::dsp::AudioBlock<const float> (blockOf (input, first, n)), out));
                                              return 0;
                                          });

                print ("juce", block, "steady, unpaced", run);
                juceCpu = run.cpuPerMinute();
            }
        }

        const auto floorCpu = floorCpuPerMinute (vorn::ConvolutionStage::layoutFor (rate, block), block, length);
        std::printf ("block %4d: CPU per 60 s of audio: ours %.3f s (%.2f %% of a core), zita %.3f s, framework %.2f s "
                     "(run on %.1f s), the scheme's floor %.3f s; ours/zita %.2f, ours/framework %.3f, ours/floor %.2f\n\n",
                     block, oursCpu, 100.0 * oursCpu / 60.0, zitaCpu, juceCpu, juceSeconds, floorCpu, oursCpu / zitaCpu, oursCpu / juceCpu,
                     oursCpu / floorCpu);
    }
}

void measureCrossfades (int numSwitches)
{
    // The second-longest space, so both voices are long while they run together.
    auto second = 0;
    auto secondFrames = 0;

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        double fileRate = 0.0;
        const auto frames = (int) (vorn::decodeSpaceResponse (space, &fileRate).getNumSamples() * rate / fileRate);

        if (space != longest && frames > secondFrames)
        {
            second = space;
            secondFrames = frames;
        }
    }

    std::printf ("CROSSFADE: the convolution stage alternating %s and %s at %.0f Hz, %d switches, each landing at a random point "
                 "of the largest partition's cycle; stereo noise in, unpaced\n"
                 "  crossfading block: from the one that takes the delivery to the one that ends the fade (the catch-up, spread "
                 "until exact, then 20 ms)\n",
                 vorn::spaceLibrary[longest].name, vorn::spaceLibrary[second].name, rate, numSwitches);

    for (const auto block : { 64, 256 })
    {
        vorn::ConvolutionStage stage;
        const auto layout = vorn::ConvolutionStage::layoutFor (rate, block);
        stage.prepare (layout, block);
        stage.post (responseFor (layout, longest, 1.0f), 1, true);

        juce::AudioBuffer<float> buffer (2, block);
        juce::Random random (5);
        std::vector<double> steady, fading;
        std::vector<int> blocksPerSwitch;

        const auto runBlock = [&]
        { return bench::timeNoiseBlocks (buffer, random, 1.0f, 1, [&] { stage.process (buffer.getArrayOfWritePointers(), block); })[0]; };

        for (int b = 0; b < (int) (rate / block); ++b)
            runBlock();

        for (int n = 0; n < numSwitches; ++n)
        {
            for (int b = random.nextInt (2 * vorn::maxPartitionSize / block) + 8; --b >= 0;)
                steady.push_back (runBlock());

            stage.post (responseFor (layout, n % 2 == 0 ? second : longest, 1.0f), (std::uint64_t) n + 2);
            int blocks = 0;

            for (bool taken = false;;)
            {
                const auto us = runBlock();
                fading.push_back (us);
                ++blocks;
                taken = taken || stage.isSwitching();

                if (taken && ! stage.isSwitching())
                    break;
            }

            blocksPerSwitch.push_back (blocks);
            stage.collectRetired();
        }

        const auto steadyMedian = percentile (steady, 50);
        std::printf ("ours   %5d  steady      p50 %7.1f  p99 %7.1f  max %7.1f us  mean %7.1f us  (%zu blocks, the reference)\n", block,
                     steadyMedian, percentile (steady, 99), percentile (steady, 100), mean (steady), steady.size());
        std::printf ("ours   %5d  crossfading p50 %7.1f  p99 %7.1f  max %7.1f us  mean %7.1f us  (%zu blocks, %.0f per switch = %.0f ms)\n",
                     block, percentile (fading, 50), percentile (fading, 99), percentile (fading, 100), mean (fading), fading.size(),
                     (double) fading.size() / numSwitches, 1000.0 * fading.size() * block / numSwitches / rate);
        std::printf (
            "ours   %5d  crossfading / steady: mean %.2fx, p50 %.2fx, p99 %.2fx, max %.2fx; max = %.1f %% of the block's %.0f us\n\n",
            block, mean (fading) / mean (steady), percentile (fading, 50) / steadyMedian, percentile (fading, 99) / percentile (steady, 99),
            percentile (fading, 100) / percentile (steady, 100), 100.0 * percentile (fading, 100) * rate / (1.0e6 * block),
            1.0e6 * block / rate);
    }
}

// The switching runs alternate a random other space with the longest.
int switchTarget (int switchesSoFar, juce::Random& choice)
{
    return switchesSoFar % 2 == 0 ? (longest + 1 + choice.nextInt (vorn::numSpaces - 1)) % vorn::numSpaces : longest;
}

void measureSwitching (double seconds)
{
    std::printf ("SWITCHING: the whole engine (chain, loader and its background thread) at %.0f Hz, paced at real time for %.0f s, "
                 "a new space every 250 ms requested on the audio thread as automation is (taken up by the loader's thread, built "
                 "there), alternating the longest space with a random one; reverb 100 %%, lo-fi 30 %%, flutter 20 %%; stereo noise in; "
                 "against a steady run of the longest space of the same length\n",
                 rate, seconds);

    for (const auto block : { 64, 256 })
    {
        for (const auto switchingRun : { false, true })
        {
            vorn::SignalChain chain;
            vorn::SignalChain::Settings settings;
            settings.reverb = 100.0f;
            settings.lofi = 30.0f;
            settings.flutter = 20.0f;
            vorn::DesiredSpace desired (longest, 1.0f);
            vorn::SpaceLoader loader (chain.getConvolutionStage(), desired);
            chain.prepare (rate, block, settings);
            loader.expectSwitches(); // as with the window open: the spaces are built ahead of need
            loader.prepare (chain.getConvolutionStage().getLayout());
            auto& stage = chain.getConvolutionStage();

            juce::AudioBuffer<float> buffer (2, block);
            juce::Random random (9), choice (13);
            const auto duration = std::chrono::duration<double> (block / rate);
            const auto total = (int) (seconds * rate / block);
            const auto switchEvery = (int) (0.25 * rate / block);
            std::vector<double> all, allCpu, latencies;
            auto late = 0, switches = 0;
            juce::int64 requestedAt = -1;
            auto fadeSeen = false;
            const auto start = Clock::now();

            for (int b = 1; b <= total; ++b)
            {
                if (switchingRun && b % switchEvery == 0)
                {
                    const auto target = switchTarget (switches, choice);
                    desired.setSpace (target);
                    loader.changed();
                    ++switches;

                    if (requestedAt < 0)
                    {
                        requestedAt = (juce::int64) (b - 1) * block;
                        fadeSeen = false;
                    }
                }

                const auto cpuBefore = bench::threadCpuMicroseconds();
                const auto us = bench::timeNoiseBlocks (buffer, random, 0.25f, 1, [&] { chain.process (buffer, 2, settings); })[0];
                all.push_back (us);
                allCpu.push_back (bench::threadCpuMicroseconds() - cpuBefore);
                late += us > duration.count() * 1.0e6 ? 1 : 0;

                // From the request to the end of the fade it started (a request made during a
                // switch waits for it, and is timed from its own request on).
                if (requestedAt >= 0)
                {
                    if (stage.isSwitching())
                    {
                        fadeSeen = true;
                    }
                    else if (fadeSeen)
                    {
                        latencies.push_back ((double) ((juce::int64) b * block - requestedAt) / rate * 1000.0);
                        requestedAt = -1;
                    }
                }

                std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (duration * b));
            }

            loader.release();

            const auto blockUs = duration.count() * 1.0e6;
            const auto* name = switchingRun ? "switching" : "steady   ";
            std::printf ("%s %5d  %3d switches  blocks p50 %6.1f  p99.9 %6.1f  max %7.1f us: p99.9 %.3f, worst %.3f of the block's %.0f "
                         "us; %d over it\n",
                         name, block, switches, percentile (all, 50), percentile (all, 99.9), percentile (all, 100),
                         percentile (all, 99.9) / blockUs, percentile (all, 100) / blockUs, blockUs, late);
            std::printf ("%s %5d  the audio thread's own CPU time per block: p50 %.1f  p99.9 %.1f  max %.1f us: p99.9 %.3f, worst %.3f "
                         "of the block\n",
                         name, block, percentile (allCpu, 50), percentile (allCpu, 99.9), percentile (allCpu, 100),
                         percentile (allCpu, 99.9) / blockUs, percentile (allCpu, 100) / blockUs);

            if (switchingRun)
                std::printf ("%s %5d  request to the end of the fade: %zu timed, median %.1f ms, worst %.1f ms of audio\n", name, block,
                             latencies.size(), percentile (latencies, 50), percentile (latencies, 100));
        }

        std::printf ("\n");
    }
}
// Sixteen instances of the whole engine in one process, processed one after another on one
// thread as a DAW's bus runs its inserts, all started together so that their cycles line up:
// what each block costs them together, against the block's duration.
void measureInstances (int numInstances, double seconds)
{
    constexpr int block = 64;
    const auto blockUs = 1.0e6 * block / rate;

    std::printf ("INSTANCES: %d instances of the whole engine (chain, loader), the longest space, at %.0f Hz and %d samples, one after "
                 "another on one thread, all started together, paced at real time for %.0f s; reverb 100 %%, lo-fi 30 %%, flutter "
                 "20 %%; stereo noise in; the blocks' sums over the instances, against the block's %.0f us\n",
                 numInstances, rate, block, seconds, blockUs);

    for (const auto switchingRun : { false, true })
    {
        vorn::SignalChain::Settings settings;
        settings.reverb = 100.0f;
        settings.lofi = 30.0f;
        settings.flutter = 20.0f;

        std::vector<std::unique_ptr<vorn::Engine>> engines;
        std::vector<juce::AudioBuffer<float>> buffers;

        for (int i = 0; i < numInstances; ++i)
        {
            engines.push_back (std::make_unique<vorn::Engine> (longest, 100.0f));
            engines.back()->expectSwitches(); // as with the window open
            engines.back()->expectSwitches(); // as with the windows open: the spaces are built ahead of need
            engines.back()->prepare (rate, block, settings);
            buffers.emplace_back (2, block);
        }

        // The loaders build the other spaces from a second after preparation: let them finish,
        // as they would while a session opens, then start every instance from the same sample.
        std::this_thread::sleep_for (std::chrono::seconds (4));

        for (auto& engine : engines)
            engine->reset();

        juce::Random random (21), choice (23);
        const auto duration = std::chrono::duration<double> (block / rate);
        const auto total = (int) (seconds * rate / block);
        const auto switchEvery = (int) (0.25 * rate / block);
        std::vector<double> wall, cpu;
        wall.reserve ((size_t) total);
        cpu.reserve ((size_t) total);
        auto switches = 0;
        const auto start = Clock::now();

        for (int b = 1; b <= total; ++b)
        {
            if (switchingRun && b % switchEvery == 0)
            {
                const auto target = switchTarget (switches++, choice);
                engines.front()->setSpace (target);
            }

            for (auto& buffer : buffers)
                bench::fillNoise (buffer, random, 0.25f);

            const auto cpuBefore = bench::threadCpuMicroseconds();
            const auto before = Clock::now();

            for (size_t i = 0; i < engines.size(); ++i)
                engines[i]->process (buffers[i], 2, settings, false);

            wall.push_back (bench::microsecondsSince (before));
            cpu.push_back (bench::threadCpuMicroseconds() - cpuBefore);
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (duration * b));
        }

        for (auto& engine : engines)
            engine->release();

        // The median of each position of the largest partition's cycle: what the schedule costs there.
        const auto cycle = vorn::maxPartitionSize / block;
        std::vector<std::vector<double>> byPosition ((size_t) cycle);

        for (size_t b = 0; b < cpu.size(); ++b)
            byPosition[b % (size_t) cycle].push_back (cpu[b]);

        auto worstPosition = 0.0;

        for (const auto& times : byPosition)
            worstPosition = std::max (worstPosition, percentile (times, 50));

        const auto over = [&] (const std::vector<double>& times, double fraction)
        { return std::count_if (times.begin(), times.end(), [&] (double t) { return t > fraction * blockUs; }); };

        const auto* name = switchingRun ? "switching" : "steady   ";
        std::printf ("%s %3d switches  thread CPU per block: p50 %.3f  p99 %.3f  p99.9 %.3f  max %.3f of the block; the costliest "
                     "position of the cycle %.3f (median %.3f); %ld blocks of %zu over half the block, %ld over it\n",
                     name, switches, percentile (cpu, 50) / blockUs, percentile (cpu, 99) / blockUs, percentile (cpu, 99.9) / blockUs,
                     percentile (cpu, 100) / blockUs, worstPosition / blockUs, percentile (cpu, 50) / blockUs, (long) over (cpu, 0.5),
                     cpu.size(), (long) over (cpu, 1.0));
        std::printf ("%s               wall clock per block: p50 %.3f  p99 %.3f  p99.9 %.3f  max %.3f of the block; %ld over half the "
                     "block, %ld over it\n",
                     name, percentile (wall, 50) / blockUs, percentile (wall, 99) / blockUs, percentile (wall, 99.9) / blockUs,
                     percentile (wall, 100) / blockUs, (long) over (wall, 0.5), (long) over (wall, 1.0));
    }

    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv,
                            "VornConvolutionBench [--seconds 60] [--paced-seconds 10] [--juce-seconds 60] [--switches 40] "
                            "[--switch-seconds 30] [--instances 16] [--instance-seconds 60] [--only steady|crossfade|switching|instances]",
                            { "--seconds", "--paced-seconds", "--juce-seconds", "--switches", "--switch-seconds", "--instances",
                              "--instance-seconds", "--only" },
                            { "steady", "crossfade", "switching", "instances" });
    const auto seconds = bench::argument (argc, argv, "--seconds", 60.0);
    const auto pacedSeconds = bench::argument (argc, argv, "--paced-seconds", 10.0);
    const auto juceSeconds = bench::argument (argc, argv, "--juce-seconds", 60.0);
    const auto numSwitches = juce::jmax (2, (int) bench::argument (argc, argv, "--switches", 40));
    const auto switchSeconds = bench::argument (argc, argv, "--switch-seconds", 30.0);
    const auto instanceSeconds = bench::argument (argc, argv, "--instance-seconds", 60.0);
    const auto numInstances = juce::jmax (1, (int) bench::argument (argc, argv, "--instances", 16));
    const auto only = bench::textArgument (argc, argv, "--only");

    std::printf ("%u cores\n\n", std::thread::hardware_concurrency());

    if (only.empty() || only == "steady")
        measureSteady (seconds, pacedSeconds, juceSeconds);

    if (only.empty() || only == "crossfade")
        measureCrossfades (numSwitches);

    if (only.empty() || only == "switching")
        measureSwitching (switchSeconds);

    if (only.empty() || only == "instances")
        measureInstances (numInstances, instanceSeconds);

    return 0;
}
