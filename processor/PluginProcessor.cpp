/*
 * Connects the host's calls to the reverb engine. Each audio block passes a fresh snapshot of most
 * parameters along with the audio, while the engine reads space and length through references it
 * received at construction. A change of space also reaches the engine through the parameter
 * listener, which stays quiet while a stored state is being restored.
 */
#include "PluginProcessor.h"
#include "ParameterTable.h"

#include "../editor/PluginEditor.h"
#include "../engine/ResponseBuilder.h"
#include "../engine/SpaceLibrary.h"

// Looks each ID up once and keeps a reference to its atomic, so later reads need no string search.
// The pointers are dereferenced unchecked: every ID must be in the layout, and apvts must be
// constructed before this object and outlive it.
VornLoFiConvolutionReverbAudioProcessor::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : reverb (*state.getRawParameterValue (vorn::parameterIds::reverb)),
      lofi (*state.getRawParameterValue (vorn::parameterIds::lofi)),
      input (*state.getRawParameterValue (vorn::parameterIds::input)),
      predelay (*state.getRawParameterValue (vorn::parameterIds::predelay)),
      length (*state.getRawParameterValue (vorn::parameterIds::length)),
      width (*state.getRawParameterValue (vorn::parameterIds::width)),
      preamp (*state.getRawParameterValue (vorn::parameterIds::preamp)),
      noise (*state.getRawParameterValue (vorn::parameterIds::noise)),
      flutter (*state.getRawParameterValue (vorn::parameterIds::flutter)),
      space (*state.getRawParameterValue (vorn::parameterIds::space)),
      output (*state.getRawParameterValue (vorn::parameterIds::output))
{}

// Leaves out space and length, whose atomics the engine holds itself. Each value is loaded
// separately, so a snapshot taken while several parameters change can mix old and new ones.
vorn::SignalChain::Settings VornLoFiConvolutionReverbAudioProcessor::ParameterValues::chainSettings() const noexcept
{
    vorn::SignalChain::Settings settings;
    settings.reverb = reverb.load();
    settings.lofi = lofi.load();
    settings.inputDb = input.load();
    settings.predelayMs = predelay.load();
    settings.width = width.load();
    settings.preampDb = preamp.load();
    settings.noise = noise.load();
    settings.flutter = flutter.load();
    settings.outputDb = output.load();
    return settings;
}

VornLoFiConvolutionReverbAudioProcessor::VornLoFiConvolutionReverbAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    // Registered in the constructor's body, when the engine that the callback uses already exists.
    apvts.addParameterListener (vorn::parameterIds::space, this);

    // Reads every response's header once, here rather than on whatever thread a host first
    // asks for the tail.
    longestTailSeconds();
}

VornLoFiConvolutionReverbAudioProcessor::~VornLoFiConvolutionReverbAudioProcessor() = default;

void VornLoFiConvolutionReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A restored project plays its stored space and length from the first block.
    engine.prepare (sampleRate, samplesPerBlock, parameters.chainSettings());
}

void VornLoFiConvolutionReverbAudioProcessor::releaseResources() { engine.release(); }

void VornLoFiConvolutionReverbAudioProcessor::reset() { engine.reset(); }

void VornLoFiConvolutionReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // With mono in and stereo out, channel 1 may hold leftovers from the host, so the loop clears
    // it. With stereo in, a stereo buffer leaves nothing to clear.
    for (auto channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    engine.process (buffer, getTotalNumInputChannels(), parameters.chainSettings(), isNonRealtime());
}

void VornLoFiConvolutionReverbAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // newValue is the plain value, not the 0..1 fraction, so the cast yields the space's index:
    // 29.0 selects the last one. During a restore, setStateInformation calls engine.restore()
    // afterwards instead.
    if (parameterID == vorn::parameterIds::space && ! isRestoringState.load())
        engine.selectSpace ((int) newValue);
}

// Adds up upper limits rather than current settings, so turning a knob never changes the tail
// reported to the host.
double VornLoFiConvolutionReverbAudioProcessor::longestTailSeconds()
{
    // The range is in milliseconds, so its end of 200 becomes 0.2 s. The row is in the table, so
    // the lookup cannot return nullptr here.
    const auto longestPredelaySeconds = vorn::findParameter (vorn::parameterIds::predelay)->end * 0.001;
    return vorn::ResponseBuilder::longestResponseSeconds() + longestPredelaySeconds + (double) vorn::PreDelayFlutter::flutterDepthSeconds;
}

const juce::String VornLoFiConvolutionReverbAudioProcessor::getName() const { return "Vorn Lo-Fi Convolution Reverb Free Demo"; }

bool VornLoFiConvolutionReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Output must be stereo and input mono or stereo. A disabled input matches neither set and is
    // refused as well.
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

double VornLoFiConvolutionReverbAudioProcessor::getTailLengthSeconds() const { return longestTailSeconds(); }
bool VornLoFiConvolutionReverbAudioProcessor::acceptsMidi() const { return false; }
bool VornLoFiConvolutionReverbAudioProcessor::producesMidi() const { return false; }
bool VornLoFiConvolutionReverbAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VornLoFiConvolutionReverbAudioProcessor::createEditor()
{
    // The caller takes ownership of the returned editor, which refers to this processor and its
    // apvts and so must be deleted first.
    return new VornLoFiConvolutionReverbAudioProcessorEditor (*this, apvts);
}

bool VornLoFiConvolutionReverbAudioProcessor::hasEditor() const { return true; }

// Reports one program although none are used, because some hosts cope badly with zero.
int VornLoFiConvolutionReverbAudioProcessor::getNumPrograms() { return 1; }
int VornLoFiConvolutionReverbAudioProcessor::getCurrentProgram() { return 0; }
void VornLoFiConvolutionReverbAudioProcessor::setCurrentProgram (int) {}
const juce::String VornLoFiConvolutionReverbAudioProcessor::getProgramName (int) { return {}; }
void VornLoFiConvolutionReverbAudioProcessor::changeProgramName (int, const juce::String&) {}

// JUCE's plug-in wrappers call this for each new instance and own the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VornLoFiConvolutionReverbAudioProcessor(); }
