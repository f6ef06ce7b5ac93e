// What convolving with the longest space costs: our partitioned engine, the framework's
// uniform engine the plug-in used before, and zita-convolver set up for zero latency
// (minpart = block size, maxpart 8192, its own worker threads). Stereo noise in, at 64,
// 256 and 1024-sample blocks: CPU seconds per 60 s of audio (every thread of the process),
// per-block time percentiles unpaced and paced at real time, and the build time per space.
//
//   VornConvolutionBench [--seconds 60] [--paced-seconds 10] [--juce-seconds 10]

#include "engine/PartitionedConvolution.h"
#include "engine/SpaceLibrary.h"
#include "processor/PluginProcessor.h"

#include <zita-convolver.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
using Clock = std::chrono::steady_clock;

double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double processCpuSeconds() { return cpuSeconds (CLOCK_PROCESS_CPUTIME_ID); }

struct Run
{
    double cpuSeconds = 0.0, audioSeconds = 0.0;
    std::vector<double> blockMicroseconds;
    int late = 0;

    double percentile (double p) const
    {
        if (blockMicroseconds.empty())
            return 0.0;

        auto sorted = blockMicroseconds;
        std::sort (sorted.begin(), sorted.end());
        return sorted[(size_t) std::min ((double) sorted.size() - 1, p / 100.0 * (double) sorted.size())];
    }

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
        run.blockMicroseconds.push_back (std::chrono::duration<double, std::micro> (Clock::now() - before).count());

        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (blockDuration * index));
    }

    run.cpuSeconds = processCpuSeconds() - cpuStart;
    return run;
}

void print (const char* engine, int block, const char* mode, const Run& run)
{
    std::printf ("%-8s %5d  %-8s  cpu %7.3f s/60s  p50 %8.1f  p99 %8.1f  p99.9 %8.1f  max %8.1f us  (half block %6.1f us)%s\n",
                 engine, block, mode, run.cpuPerMinute(), run.percentile (50), run.percentile (99), run.percentile (99.9),
                 run.percentile (100), 0.5e6 * block / rate, run.late > 0 ? "  LATE" : "");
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

double argument (int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atof (argv[i + 1]);

    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto seconds = argument (argc, argv, "--seconds", 60.0);
    const auto pacedSeconds = argument (argc, argv, "--paced-seconds", 10.0);
    const auto juceSeconds = argument (argc, argv, "--juce-seconds", 10.0);
    const auto buildOnly = argument (argc, argv, "--build-only", 0.0) != 0.0;

    constexpr int longest = 1; // Glacier Cathedral
    auto response = vorn::decodeSpaceResponse (longest);
    VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (response, 1.0f);
    const auto length = response.getNumSamples();

    // zita gets the response scaled the way the other two scale it.
    juce::AudioBuffer<float> scaled (response);
    {
        auto largest = 0.0f;

        for (int c = 0; c < scaled.getNumChannels(); ++c)
            largest = std::max (largest, scaled.getRMSLevel (c, 0, length) * scaled.getRMSLevel (c, 0, length) * (float) length);

        scaled.applyGain (0.125f / std::sqrt (largest));
    }

    const auto total = (int) (seconds * rate);
    juce::AudioBuffer<float> input (2, total), output (2, total);
    juce::Random random (1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    std::printf ("%s, %d frames, %d channels; %.0f s of stereo noise at %.0f Hz; %u cores\n",
                 vorn::spaceLibrary[longest].name, length, response.getNumChannels(), seconds, rate,
                 std::thread::hardware_concurrency());

    const auto blockOf = [&] (const juce::AudioBuffer<float>& buffer, int first, int block)
    {
        return juce::dsp::AudioBlock<float> (const_cast<juce::AudioBuffer<float>&> (buffer)).getSubBlock ((size_t) first, (size_t) block);
    };

    for (const auto block : { 64, 256, 1024 })
    {
        if (buildOnly)
            break;

        double oursCpu = 0.0, zitaCpu = 0.0;

        // Ours
        for (const auto paced : { false, true })
        {
            PartitionedConvolution convolution;
            convolution.prepare ({ rate, (juce::uint32) block, 2 });
            convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), true);

            const auto run = measure (paced ? (int) (pacedSeconds * rate) : total, block, paced, [&] (int first, int n)
            {
                auto out = blockOf (output, first, n);
                convolution.process (juce::dsp::ProcessContextNonReplacing<float> (juce::dsp::AudioBlock<const float> (blockOf (input, first, n)), out));
                return 0;
            });

            print ("ours", block, paced ? "paced" : "unpaced", run);

            if (! paced)
                oursCpu = run.cpuPerMinute();
        }

        // zita-convolver, zero latency: the first partition is the block, done in process().
        for (const auto paced : { false, true })
        {
            Convproc zita;
            zita.set_options (0);

            if (zita.configure (2, 2, (uint32_t) length, (uint32_t) block, (uint32_t) block, 8192, 0.5f) != 0)
            {
                std::printf ("zita    %5d  configure failed\n", block);
                break;
            }

            for (int c = 0; c < 2; ++c)
                zita.impdata_create ((uint32_t) c, (uint32_t) c, 1, scaled.getWritePointer (c), 0, length);

            zita.start_process (0, SCHED_OTHER);

            // Unpaced, process (true) waits for late levels, so none of their work is skipped.
            const auto run = measure (paced ? (int) (pacedSeconds * rate) : total, block, paced, [&] (int first, int n)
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
            print ("zita", block, paced ? "paced" : "unpaced", run);

            if (! paced)
                zitaCpu = run.cpuPerMinute();
        }

        // The framework's uniform engine, on a shorter stretch (slower than real time at 64).
        {
            juce::dsp::Convolution convolution;
            convolution.prepare ({ rate, (juce::uint32) block, 2 });
            convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);

            if (waitForFramework (convolution, block, length))
            {
                const auto run = measure ((int) (std::min (juceSeconds, seconds) * rate), block, false, [&] (int first, int n)
                {
                    auto out = blockOf (output, first, n);
                    convolution.process (juce::dsp::ProcessContextNonReplacing<float> (juce::dsp::AudioBlock<const float> (blockOf (input, first, n)), out));
                    return 0;
                });

                print ("juce", block, "unpaced", run);
            }
        }

        std::printf ("block %4d: ours %.3f s, zita %.3f s of CPU per 60 s: ours/zita %.2f, %.1f %% of a core\n\n",
                     block, oursCpu, zitaCpu, oursCpu / zitaCpu, 100.0 * oursCpu / 60.0);
    }

    // Build: partition and transform on the building thread, from a decoded response.
    std::printf ("build times (load + partition + transform, ms; first build includes the FFT plans)\n");

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        auto spaceResponse = vorn::decodeSpaceResponse (space);
        VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (spaceResponse, 1.0f);
        double worst = 0.0, first = 0.0, worstCpu = 0.0;

        for (int repeat = 0; repeat < 5; ++repeat)
        {
            PartitionedConvolution convolution;
            convolution.prepare ({ rate, 512, 2 });
            juce::AudioBuffer<float> copy (spaceResponse);

            const auto before = Clock::now();
            const auto cpuBefore = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            convolution.loadImpulseResponse (std::move (copy), true);
            const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - before).count();
            worstCpu = std::max (worstCpu, 1000.0 * (cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - cpuBefore));

            if (repeat == 0)
                first = ms;

            worst = std::max (worst, ms);
        }

        std::printf ("%2d %-26s %7d frames  first %6.2f  worst of 5 %6.2f  (thread CPU, worst %6.2f)\n", space,
                     vorn::spaceLibrary[space].name, spaceResponse.getNumSamples(), first, worst, worstCpu);
    }

    return 0;
}
