// How long an immediate space switch blocks the message thread, per space: the whole switch
// on a prepared processor (decode, trim, normalise, partition, transform, install), against
// decoding and trimming alone as the reference measured in the same run.

#include "engine/SpaceLibrary.h"
#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
double millisecondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    VornLoFiConvolutionReverbAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    auto* space = processor.apvts.getParameter ("space");
    space->setValueNotifyingHost (1.0f);

    std::cout << "space, frames, decode and trim (ms), immediate switch (ms), ratio\n";
    double worst = 0.0;
    int worstSpace = 0;

    for (int index = 0; index < vorn::numSpaces; ++index)
    {
        int frames = 0;
        const auto reference = millisecondsOf ([&]
        {
            auto response = vorn::decodeSpaceResponse (index);
            frames = response.getNumSamples();
            VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (response, 1.0f);
        });

        const auto target = space->convertTo0to1 ((float) index);
        const auto switchTime = millisecondsOf ([&] { space->setValueNotifyingHost (target); });

        if (switchTime > worst)
        {
            worst = switchTime;
            worstSpace = index;
        }

        std::cout << index << " " << vorn::spaceLibrary[index].name << ", " << frames << ", "
                  << reference << ", " << switchTime << ", " << switchTime / reference << "\n";
    }

    std::cout << "worst: " << vorn::spaceLibrary[worstSpace].name << ", " << worst << " ms\n";
    processor.releaseResources();
    return 0;
}
