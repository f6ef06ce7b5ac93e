// What building a space's convolution costs the thread that builds it (the message thread
// for a change made in the window): the whole build, against the part of it that hands the
// response to the framework without waiting for it to be adopted.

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

    std::cout << "space, frames, handover only (ms), ready to play (ms), ratio\n";

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        const auto frames = vorn::decodeSpaceResponse (space).getNumSamples();

        const auto handover = millisecondsOf ([&]
        {
            auto response = vorn::decodeSpaceResponse (space);
            VornLoFiConvolutionReverbAudioProcessor::trimAndNormaliseIR (response, 1.0f);
            juce::dsp::Convolution convolution;
            convolution.prepare ({ rate, (juce::uint32) block, 2 });
            convolution.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::yes,
                                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
        });

        const auto ready = millisecondsOf ([&] { processor.createConvolutionForSpace (space); });

        std::cout << space << " " << vorn::spaceLibrary[space].name << ", " << frames << ", "
                  << handover << ", " << ready << ", " << ready / handover << "\n";
    }

    processor.releaseResources();
    return 0;
}
