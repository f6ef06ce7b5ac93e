#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"

VornLoFiConvolutionReverbAudioProcessor::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : reverb (*state.getRawParameterValue ("reverb")),
      lofi (*state.getRawParameterValue ("lofi")),
      input (*state.getRawParameterValue ("input")),
      predelay (*state.getRawParameterValue ("predelay")),
      length (*state.getRawParameterValue ("length")),
      width (*state.getRawParameterValue ("width")),
      preamp (*state.getRawParameterValue ("preamp")),
      noise (*state.getRawParameterValue ("noise")),
      flutter (*state.getRawParameterValue ("flutter")),
      space (*state.getRawParameterValue ("space")),
      output (*state.getRawParameterValue ("output"))
{
}

VornLoFiConvolutionReverbAudioProcessor::VornLoFiConvolutionReverbAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    apvts.addParameterListener ("space", this);
}

VornLoFiConvolutionReverbAudioProcessor::~VornLoFiConvolutionReverbAudioProcessor()
{
    backgroundPoller.stop();
    stopIRLoader();
}

const juce::String VornLoFiConvolutionReverbAudioProcessor::getName() const
{
    return "Vorn Lo-Fi Convolution Reverb Free Demo";
}

bool VornLoFiConvolutionReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

double VornLoFiConvolutionReverbAudioProcessor::getTailLengthSeconds() const { return 2.0; }
bool VornLoFiConvolutionReverbAudioProcessor::acceptsMidi() const { return false; }
bool VornLoFiConvolutionReverbAudioProcessor::producesMidi() const { return false; }
bool VornLoFiConvolutionReverbAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VornLoFiConvolutionReverbAudioProcessor::createEditor()
{
    return new VornLoFiConvolutionReverbAudioProcessorEditor (*this, apvts);
}

bool VornLoFiConvolutionReverbAudioProcessor::hasEditor() const { return true; }

int VornLoFiConvolutionReverbAudioProcessor::getNumPrograms() { return 1; }
int VornLoFiConvolutionReverbAudioProcessor::getCurrentProgram() { return 0; }
void VornLoFiConvolutionReverbAudioProcessor::setCurrentProgram (int) {}
const juce::String VornLoFiConvolutionReverbAudioProcessor::getProgramName (int) { return {}; }
void VornLoFiConvolutionReverbAudioProcessor::changeProgramName (int, const juce::String&) {}

void VornLoFiConvolutionReverbAudioProcessor::BackgroundPoller::timerCallback()
{
    // An open window polls through its own poller.
    if (processor.getActiveEditor() == nullptr)
        processor.servePendingSpaceRequest();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VornLoFiConvolutionReverbAudioProcessor();
}
