// Two long-run properties, measured rather than asserted.
//
//  Denormals. The engine (chain and loader) plays the long spaces at 100 % wet; a second of
//  noise goes in, then either silence or the same noise fading out by 100 dB a second on and
//  down through the subnormal range, as an upstream plug-in's own tail would arrive. Every
//  block's time is kept with the level of its output, and the medians of each 20 dB band of
//  the tail, from -60 dB down past -200 dB, are set against the median of a steady block of
//  noise measured in the same run. The loop that drives the engine runs once with
//  flush-to-zero and denormals-are-zero set (juce::ScopedNoDenormals) and once with both
//  cleared. The engine sets them itself (vorn::SignalChain::process, vorn::PartitionedConvolution), so
//  the second run cannot take its protection away; what it would cost without it is shown on
//  the same FFTW transforms the convolution uses, fed with the same tail without the flags,
//  and on the framework's uniform convolution, which sets no flags, driven by the same input.
//
//  Memory. Thousands of changes of space and length through every path a host and a user
//  take: automation from a host thread (parked, handed to the loader's thread on a poll
//  tick, delivered through the mailbox, crossfaded, retired and collected), "length"
//  automation (parked by the audio thread), picks in the window (built on the message thread)
//  and state restores, with the window opened and closed. What the heap holds and the
//  resident size are compared before, after the first few hundred changes have warmed the
//  caches and the allocator's pools, and at the end (Linux and glibc only).
//
//   VornReliabilityBench [--switches 4000] [--window-every 10 (0: never)] [--only denormals|memory]

#include "BenchSupport.h"
#include "engine/FftwPlanner.h"
#include "engine/ResponseBuilder.h"
#include "engine/SignalChain.h"
#include "engine/SpaceLibrary.h"
#include "engine/SpaceLoader.h"
#include "processor/PluginProcessor.h"
#include "tests/MessageLoop.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>
#include <malloc.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

using bench::Clock;
using bench::median;
using bench::microsecondsSince;

//==============================================================================
/** The driving loop's floating-point mode: flush-to-zero and denormals-are-zero, set or cleared. */
class FloatMode
{
public:
    explicit FloatMode (bool protect)
        : saved (_mm_getcsr())
    {
        constexpr unsigned flags = 0x8040; // FTZ | DAZ
        _mm_setcsr (protect ? (saved | flags) : (saved & ~flags));
    }

    ~FloatMode() { _mm_setcsr (saved); }

private:
    unsigned saved;
};

bool isSubnormal (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }

/** Output level of a block: RMS of both channels, in dB relative to full scale; -1000 for silence. */
double levelDb (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * (double) buffer.getSample (c, i);

    const auto rms = std::sqrt (sum / (buffer.getNumChannels() * buffer.getNumSamples()));
    return rms > 0.0 ? 20.0 * std::log10 (rms) : -1000.0;
}

// The tail's bands, in dB; the last holds everything quieter, silence included.
const std::vector<std::pair<double, double>> bands { { -40, -60 },   { -60, -80 },   { -80, -100 },  { -100, -120 }, { -120, -140 },
                                                     { -140, -160 }, { -160, -180 }, { -180, -200 }, { -200, -1e9 } };

struct Tail
{
    double steadyUs = 0.0;
    std::vector<std::vector<double>> bandUs = std::vector<std::vector<double>> (bands.size());
    long subnormalOutputs = 0;
};

void addToBand (Tail& tail, double db, double us)
{
    for (size_t b = 0; b < bands.size(); ++b)
        if (db < bands[b].first && db >= bands[b].second)
            tail.bandUs[b].push_back (us);
}

/** The input: a second of noise, then silence or the same noise fading by 100 dB a second,
    past the smallest normal float (about -758 dB) and through the subnormal range. */
float inputSample (juce::Random& random, juce::int64 sample, bool fading)
{
    const auto noise = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    const auto seconds = (double) sample / rate - 1.0;

    if (seconds < 0.0)
        return noise;

    if (! fading)
        return 0.0f;

    return (float) ((double) noise * std::pow (10.0, -100.0 * seconds / 20.0));
}

Tail runEngineTail (int space, bool protect, bool fading, double seconds, std::vector<float>* capturedInput)
{
    const FloatMode mode (protect);

    vorn::SignalChain chain;
    vorn::SignalChain::Settings settings;
    settings.reverb = 100.0f;
    const vorn::DesiredSpace desired (space, 1.0f);
    vorn::SpaceLoader loader (chain.getConvolutionStage(), desired);
    chain.prepare (rate, block, settings);
    loader.prepare (chain.getConvolutionStage().getLayout());
    loader.release();

    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (7);
    Tail tail;

    // The reference: steady noise, in the same run.
    tail.steadyUs =
        median (bench::timeNoiseBlocks (buffer, random, 0.5f, (int) (4.0 * rate / block), [&] { chain.process (buffer, 2, settings); }));

    chain.reset();

    for (juce::int64 first = 0; first < (juce::int64) (seconds * rate); first += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto x = inputSample (random, first + i, fading);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);

            if (capturedInput != nullptr)
                capturedInput->push_back (x);
        }

        const auto start = Clock::now();
        chain.process (buffer, 2, settings);
        const auto us = microsecondsSince (start);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                tail.subnormalOutputs += isSubnormal (buffer.getSample (c, i)) ? 1 : 0;

        if (first >= (juce::int64) rate)
            addToBand (tail, levelDb (buffer), us);
    }

    return tail;
}

/** The framework's uniform convolution, which sets no flags of its own, on the same input. */
Tail runFrameworkTail (int space, bool protect, const std::vector<float>& input)
{
    const FloatMode mode (protect);
    juce::dsp::Convolution convolution;
    convolution.prepare ({ rate, (juce::uint32) block, 2 });
    const auto response = vorn::ResponseBuilder::build (space, 1.0f, rate);
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> buffer (2, block);
    juce::dsp::AudioBlock<float> audioBlock (buffer);
    juce::Random random (8);
    Tail tail;

    // Adopted on the framework's own thread, then its fade: silence until the response plays.
    for (int waited = 0; convolution.getCurrentIRSize() != response.getNumSamples() && waited < 10000; ++waited)
    {
        juce::Thread::sleep (1);
        buffer.clear();
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
    }

    tail.steadyUs = median (bench::timeNoiseBlocks (buffer, random, 0.5f, (int) (2.0 * rate / block),
                                                    [&] { convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock)); }));
    convolution.reset();

    for (size_t first = 0; first + block <= input.size(); first += block)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n (input.data() + first, block, buffer.getWritePointer (c));

        const auto start = Clock::now();
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
        const auto us = microsecondsSince (start);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                tail.subnormalOutputs += isSubnormal (buffer.getSample (c, i)) ? 1 : 0;

        if (first >= (size_t) rate)
            addToBand (tail, levelDb (buffer), us);
    }

    return tail;
}

void printTail (const char* what, const Tail& tail)
{
    std::printf ("  %-44s steady %6.1f us |", what, tail.steadyUs);

    for (const auto& band : tail.bandUs)
    {
        if (band.empty())
            std::printf ("      -     ");
        else
            std::printf (" %5.2fx (%3zu)", median (band) / tail.steadyUs, band.size());
    }

    std::printf (" | %ld subnormal output samples\n", tail.subnormalOutputs);
}

void printBandHeader()
{
    std::printf ("  %-44s %16s|", "output level band (dB):", "");

    for (const auto& band : bands)
    {
        if (band.second < -1000)
            std::printf (" below %4.0f  ", band.first);
        else
            std::printf (" %4.0f..%4.0f ", band.first, band.second);
    }

    std::printf ("\n  %-44s %16s   median block time in the band / steady median (blocks in it)\n", "", "");
}

/** One block's worth of the convolution's transforms (FFTW, the engine's own plans) on input at
    a given level, with and without the flags: where the slowdown the flags prevent begins. */
void measureTransforms()
{
    std::printf ("\nThe convolution's own FFTW transforms (plans from vorn::fftwPlansFor), forward, a multiply-add with a response "
                 "partition at -60 dB, inverse, on noise at each level;\nmicroseconds per transform pair, flags set / cleared "
                 "in this loop (nothing else sets them here)\n");
    std::printf ("  %10s", "level (dB)");

    const std::vector<double> levels { 0, -60, -120, -200, -400, -700, -740, -760, -800, -850, -900 };

    for (const auto level : levels)
        std::printf (" %9.0f", level);

    std::printf ("\n");

    for (const auto size : { 512, 16384 })
    {
        const auto plans = vorn::fftwPlansFor (size);
        auto* time = fftwf_alloc_real ((size_t) size);
        auto* freq = fftwf_alloc_complex ((size_t) size / 2 + 1);
        std::vector<float> partition ((size_t) size + 2);
        juce::Random random (3);

        for (auto& x : partition)
            x = 1.0e-3f * (random.nextFloat() * 2.0f - 1.0f);

        std::vector<std::vector<float>> inputs;

        for (const auto level : levels)
        {
            std::vector<float> samples ((size_t) size);
            const auto gain = std::pow (10.0, level / 20.0);

            for (auto& x : samples)
                x = (float) (gain * (random.nextFloat() * 2.0f - 1.0f));

            inputs.push_back (std::move (samples));
        }

        for (const auto protect : { true, false })
        {
            std::printf ("  %5d %-4s", size, protect ? "set" : "off");

            for (const auto& samples : inputs)
            {
                const FloatMode mode (protect);
                const auto repeats = juce::jmax (20, 400000 / size);
                std::vector<double> times;

                for (int r = 0; r < repeats; ++r)
                {
                    std::copy (samples.begin(), samples.end(), time);
                    const auto start = Clock::now();
                    fftwf_execute_dft_r2c ((fftwf_plan) plans.forward, time, freq);

                    for (int b = 0; b <= size / 2; ++b)
                    {
                        const auto re = freq[b][0], im = freq[b][1];
                        const auto at = 2 * (size_t) b;
                        freq[b][0] = re * partition[at] - im * partition[at + 1];
                        freq[b][1] = re * partition[at + 1] + im * partition[at];
                    }

                    fftwf_execute_dft_c2r ((fftwf_plan) plans.inverse, freq, time);
                    times.push_back (microsecondsSince (start));
                }

                std::printf (" %9.2f", median (times));
            }

            std::printf ("\n");
        }

        fftwf_free (time);
        fftwf_free (freq);
    }
}

void measureDenormals()
{
    // The three longest spaces.
    std::vector<std::pair<double, int>> lengths;

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        double fileRate = 0.0;
        const auto frames = vorn::decodeSpaceResponse (space, &fileRate).getNumSamples();
        lengths.push_back ({ frames / fileRate, space });
    }

    std::sort (lengths.rbegin(), lengths.rend());

    std::printf ("DENORMALS: %.0f Hz, %d-sample blocks, reverb 100 %%, other controls at their defaults; a second of noise, "
                 "then the tail; per block, its time against the median steady block of the same run\n",
                 rate, block);

    for (int n = 0; n < 3; ++n)
    {
        const auto space = lengths[(size_t) n].second;
        const auto seconds = lengths[(size_t) n].first + 9.0;
        std::printf ("\n%s (%.1f s), %.1f s run\n", vorn::spaceLibrary[space].name, lengths[(size_t) n].first, seconds);
        printBandHeader();

        std::vector<float> fadingInput;
        printTail ("engine, silence after; flags set here", runEngineTail (space, true, false, seconds, nullptr));
        printTail ("engine, silence after; flags cleared here", runEngineTail (space, false, false, seconds, nullptr));
        printTail ("engine, input fading out; flags set here", runEngineTail (space, true, true, seconds, &fadingInput));
        printTail ("engine, input fading out; flags cleared here", runEngineTail (space, false, true, seconds, nullptr));

        if (n == 0)
        {
            printTail ("framework, input fading out; flags set", runFrameworkTail (space, true, fadingInput));
            printTail ("framework, input fading out; flags cleared", runFrameworkTail (space, false, fadingInput));
        }
    }

    measureTransforms();
}

//==============================================================================
/** What the program holds on the heap: the resident size also counts memory the allocator
    keeps for reuse after a free, which rises and falls with fragmentation. */
double heapInUseMegabytes()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void setParameter (VornLoFiConvolutionReverbAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A host's automation: set from a thread that is not the message thread. */
void automate (VornLoFiConvolutionReverbAudioProcessor& processor, const char* id, float value)
{
    std::thread host ([&] { setParameter (processor, id, value); });
    host.join();
}

void measureMemory (int numSwitches, int windowEvery)
{
    constexpr int warmUp = 500;

    const auto before = residentMegabytes();
    const auto beforeHeap = heapInUseMegabytes();

    VornLoFiConvolutionReverbAudioProcessor processor;
    setParameter (processor, "reverb", 100.0f);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (11);
    const auto& engine = processor.getEngine();
    std::map<std::string, int> paths;
    auto unsettled = 0, blocksRun = 0;

    // Runs blocks of quiet noise until nothing is parked, building, waiting in the mailbox or
    // fading.
    const auto settle = [&]
    {
        for (int b = 0; b < 20000; ++b)
        {
            bench::fillNoise (buffer, random, 0.01f);
            processor.processBlock (buffer, midi);
            ++blocksRun;

            if (engine.isLoading())
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            const auto* inService = engine.getResponseInService();
            const auto idle = ! engine.isLoading() && ! engine.isSwitching();

            if (idle && b > 4 && inService != nullptr
                && inService->spaceIndex == (int) processor.apvts.getRawParameterValue ("space")->load())
                return;
        }

        ++unsettled;
    };

    const auto snapshot = [&]
    {
        // The same small space at full length each time, so that the figures compare.
        automate (processor, "length", 100.0f);
        automate (processor, "space", 27.0f);
        settle();
        return std::pair { residentMegabytes(), heapInUseMegabytes() };
    };

    const auto start = snapshot();
    double warm = 0.0, warmHeap = 0.0;
    auto lowest = std::numeric_limits<double>::max(), highest = 0.0;
    auto lowestHeap = std::numeric_limits<double>::max(), highestHeap = 0.0;
    juce::MemoryBlock state;

    for (int n = 1; n <= numSwitches; ++n)
    {
        switch (n % 8)
        {
            case 0:
            case 1:
            case 2:
            case 3:
                automate (processor, "space", (float) random.nextInt (vorn::numSpaces));
                ++paths["space by automation"];
                break;
            case 4:
            case 5:
                automate (processor, "length", (float) (30 + random.nextInt (71)));
                ++paths["length by automation"];
                break;
            case 6:
                setParameter (processor, "space", (float) random.nextInt (vorn::numSpaces));
                ++paths["space picked in the window"];
                break;
            default:
                processor.getStateInformation (state);
                setParameter (processor, "space", (float) random.nextInt (vorn::numSpaces));
                processor.setStateInformation (state.getData(), (int) state.getSize());
                ++paths["state restore"];
                break;
        }

        settle();

        if (windowEvery > 0 && n % windowEvery == 0)
        {
            std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded()).reset();

            // Whatever the window posted to the message thread is delivered, as a host's loop would.
            vorn::test::runMessageLoopFor (1);
        }

        if (n >= warmUp && n % 250 == 0)
        {
            const auto [resident, heap] = snapshot();

            if (n == warmUp)
            {
                warm = resident;
                warmHeap = heap;
            }

            lowest = std::min (lowest, resident);
            highest = std::max (highest, resident);
            lowestHeap = std::min (lowestHeap, heap);
            highestHeap = std::max (highestHeap, heap);

            if (n % 1000 == 0)
                std::printf ("  after %5d changes: %.2f MB resident, %.3f MB in use on the heap\n", n, resident, heap);
        }
    }

    const auto [end, endHeap] = snapshot();
    processor.releaseResources();

    std::printf ("MEMORY: %d changes at %.0f Hz, %d-sample blocks (%d blocks run, %d changes that did not settle):", numSwitches, rate,
                 block, blocksRun, unsettled);

    for (const auto& [path, count] : paths)
        std::printf (" %s %d,", path.c_str(), count);

    std::printf (" window opened %d times\n", windowEvery > 0 ? numSwitches / windowEvery : 0);
    std::printf ("  before the processor: %.2f MB resident, %.3f MB heap; prepared: %.2f MB resident, %.3f MB heap\n", before, beforeHeap,
                 start.first, start.second);
    std::printf ("  after %d changes: %.2f MB resident, %.3f MB heap; at the end: %.2f MB resident, %.3f MB heap\n", warmUp, warm, warmHeap,
                 end, endHeap);
    // Diagnostic: how much of what the heap holds is FFTW's planner memory (every new
    // transform size planned leaves an entry there).
    const auto heapBeforeForgetting = heapInUseMegabytes();
    {
        const std::scoped_lock lock (vorn::fftwPlannerLock());
        fftwf_forget_wisdom();
    }
    std::printf ("  FFTW's planner memory (freed by fftwf_forget_wisdom after the run): %.1f kB\n",
                 (heapBeforeForgetting - heapInUseMegabytes()) * 1024.0);

    std::printf ("  from %d changes on: resident between %.2f and %.2f MB, heap between %.3f and %.3f MB; heap growth from %d to "
                 "the end %+.1f kB, from prepared to the end %+.1f kB\n",
                 warmUp, lowest, highest, lowestHeap, highestHeap, warmUp, (endHeap - warmHeap) * 1024.0,
                 (endHeap - start.second) * 1024.0);
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv, "VornReliabilityBench [--switches 4000] [--window-every 10 (0: never)] [--only denormals|memory]",
                            { "--switches", "--window-every", "--only" }, { "denormals", "memory" });
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto only = bench::textArgument (argc, argv, "--only");
    const auto switches = juce::jmax (1000, (int) bench::argument (argc, argv, "--switches", 4000));
    const auto windowEvery = (int) bench::argument (argc, argv, "--window-every", 10);

    if (only.empty() || only == "denormals")
        measureDenormals();

    if (only.empty() || only == "memory")
        measureMemory (switches, windowEvery);

    return 0;
}
