// Two long-run properties, measured rather than asserted:
//  - denormals: processing the decaying tail and the silence after a loud burst costs no more
//    than processing a steady signal, the reference measured in the same run;
//  - memory: what the heap holds stays flat over thousands of space switches and window
//    openings, once the first few have warmed the caches (Linux and glibc only).

#include "processor/PluginProcessor.h"

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <iostream>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** What the program actually holds on the heap: RSS also counts memory the allocator keeps
    for reuse after a free, which rises and falls with fragmentation. */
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

/** CPU seconds spent processing `seconds` of audio made by `fill`, block by block. */
template <typename Fill>
double processSeconds (VornLoFiConvolutionReverbAudioProcessor& processor, double seconds, Fill&& fill)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto numBlocks = (int) (seconds * rate / block);
    double spent = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        fill (buffer);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        spent += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    return spent;
}

void measureDenormals()
{
    VornLoFiConvolutionReverbAudioProcessor processor;
    setParameter (processor, "space", 0.0f);
    setParameter (processor, "reverb", 100.0f);
    setParameter (processor, "lofi", 50.0f);
    setParameter (processor, "flutter", 40.0f);
    setParameter (processor, "preamp", 6.0f);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::Random random (7);
    const auto noise = [&random] (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    };
    const auto silence = [] (juce::AudioBuffer<float>& buffer) { buffer.clear(); };

    processSeconds (processor, 2.0, noise);
    const auto steady = processSeconds (processor, 20.0, noise);
    const auto afterBurst = processSeconds (processor, 20.0, silence);
    processor.releaseResources();

    const auto numBlocks = 20.0 * rate / block;
    std::cout << "denormals: per " << block << "-sample block, steady noise " << steady / numBlocks * 1.0e6
              << " us, the tail and silence after it " << afterBurst / numBlocks * 1.0e6 << " us, ratio "
              << afterBurst / steady << "\n";
}

void measureMemory()
{
    constexpr int numSwitches = 6000;
    constexpr int windowEvery = 10;

    VornLoFiConvolutionReverbAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (11);
    const auto start = residentMegabytes();
    double warm = 0.0, warmHeap = 0.0;
    auto lowest = std::numeric_limits<double>::max(), highest = 0.0;
    auto lowestHeap = std::numeric_limits<double>::max(), highestHeap = 0.0;

    // Lets the crossfade finish and the retired convolution be collected.
    const auto switchTo = [&] (int space)
    {
        setParameter (processor, "space", (float) space);

        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }

        processor.servePendingSpaceRequest();
    };

    for (int n = 1; n <= numSwitches; ++n)
    {
        switchTo (random.nextInt (30));

        if (n % windowEvery == 0)
        {
            std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded()).reset();

            // Whatever the window posted to the message thread is delivered, as a host's loop would.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        // The first few hundred switches fill the caches and the allocator's pools.
        // Measured with the same small space loaded each time, so that the figures compare.
        if (n >= 500 && n % 250 == 0)
        {
            switchTo (27);
            const auto resident = residentMegabytes();
            const auto heap = heapInUseMegabytes();

            if (n == 500)
            {
                warm = resident;
                warmHeap = heap;
            }

            lowest = std::min (lowest, resident);
            highest = std::max (highest, resident);
            lowestHeap = std::min (lowestHeap, heap);
            highestHeap = std::max (highestHeap, heap);

            if (n % 1000 == 0)
                std::cout << "memory: after " << n << " switches " << resident << " MB resident, " << heap << " MB in use on the heap\n";
        }
    }

    const auto end = residentMegabytes();
    const auto endHeap = heapInUseMegabytes();
    processor.releaseResources();

    std::cout << "memory: resident " << start << " MB at the start, " << warm << " MB after 500 switches, " << end
              << " MB at the end; heap in use " << warmHeap << " MB after 500 switches, " << endHeap << " MB at the end\n";
    std::cout << "memory: from 500 to " << numSwitches << " switches ("
              << numSwitches / windowEvery << " window openings) between " << lowest << " and " << highest
              << " MB resident, and between " << lowestHeap << " and " << highestHeap << " MB in use on the heap\n";
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    measureDenormals();
    measureMemory();
    return 0;
}
