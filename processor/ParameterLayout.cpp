#include "PluginProcessor.h"

#include "../engine/SpaceLibrary.h"

juce::AudioProcessorValueTreeState::ParameterLayout VornLoFiConvolutionReverbAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    // Hosts list parameters in this order, and JUCE hashes each ID into the host's parameter
    // number: never reorder or rename them.
    const auto addFloat = [&parameters] (const char* id, const char* name, float start, float end, float defaultValue)
    {
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                                           name,
                                                                           juce::NormalisableRange<float> (start, end),
                                                                           defaultValue));
    };

    addFloat ("reverb", "Reverb", 0.0f, 100.0f, 50.0f);
    addFloat ("lofi", "Lo-Fi", 0.0f, 100.0f, 0.0f);
    addFloat ("input", "Input", -24.0f, 24.0f, 0.0f);
    addFloat ("predelay", "PreDelay", 1.0f, 200.0f, 20.0f);
    addFloat ("length", "Length", 1.0f, 100.0f, 100.0f);
    addFloat ("width", "Width", 0.0f, 100.0f, 100.0f);
    addFloat ("preamp", "Preamp", 0.0f, 24.0f, 0.0f);
    addFloat ("noise", "Noise", 0.0f, 100.0f, 0.0f);
    addFloat ("flutter", "Flutter", 0.0f, 100.0f, 0.0f);
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "space", 1 }, "Space", spaceNames, 0));
    addFloat ("output", "Output", -24.0f, 24.0f, 0.0f);

    return { parameters.begin(), parameters.end() };
}
