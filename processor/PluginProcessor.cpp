/*
 * Joins the host's parameters to the engine. A change arrives either through the parameter
 * listener or through the applyHost... methods; both store it as a plain value in an atomic, and
 * each audio block hands the engine a fresh snapshot of those atomics. Space and length are not in
 * the snapshot: followInEngine() passes them on when their stored value changes. The parameter
 * index, the row of the parameter table and the place in each array are one and the same number
 * throughout.
 */
#include "PluginProcessor.h"
#include "ParameterTable.h"

#include "../editor/PluginEditor.h"
#include "../engine/ResponseBuilder.h"
#include "../engine/SpaceLibrary.h"

namespace
{
// The processor that createPluginFilter() last made on this thread, until takeLastCreated()
// collects it. Being per thread, it keeps instances made at the same time on different threads
// apart. It owns nothing.
thread_local VornLoFiConvolutionReverbAudioProcessor* lastCreated = nullptr;
}

// Starts from the table's defaults, because the listener hears changes only: without this, Reverb
// would not read 50 until somebody moved it.
VornLoFiConvolutionReverbAudioProcessor::ParameterValues::ParameterValues()
{
    for (size_t i = 0; i < values.size(); ++i)
        values[i].store (vorn::parameterTable[i].defaultValue);
}

// Relaxed loads are enough as each value stands alone; a block may see one control's new value
// beside another's old one. rowOf() runs at compile time, so an ID missing from the table stops
// the build.
vorn::SignalChain::Settings VornLoFiConvolutionReverbAudioProcessor::ParameterValues::chainSettings() const noexcept
{
    const auto value = [this] (size_t row) { return values[row].load (std::memory_order_relaxed); };
    using vorn::rowOf;

    vorn::SignalChain::Settings settings;
    settings.reverb = value (rowOf (vorn::parameterIds::reverb));
    settings.lofi = value (rowOf (vorn::parameterIds::lofi));
    settings.inputDb = value (rowOf (vorn::parameterIds::input));
    settings.predelayMs = value (rowOf (vorn::parameterIds::predelay));
    settings.width = value (rowOf (vorn::parameterIds::width));
    settings.preampDb = value (rowOf (vorn::parameterIds::preamp));
    settings.noise = value (rowOf (vorn::parameterIds::noise));
    settings.flutter = value (rowOf (vorn::parameterIds::flutter));
    settings.outputDb = value (rowOf (vorn::parameterIds::output));
    return settings;
}

VornLoFiConvolutionReverbAudioProcessor::VornLoFiConvolutionReverbAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (size_t i = 0; i < parameterObjects.size(); ++i)
    {
        parameterObjects[i] = apvts.getParameter (vorn::parameterTable[i].id);
        // parameterValueChanged() uses the index it is given as a table row, so the layout must
        // list the parameters in the table's order.
        jassert (parameterObjects[i] != nullptr && parameterObjects[i]->getParameterIndex() == (int) i);
        parameterObjects[i]->addListener (this);
    }

    // Reads every response's header once, here rather than on whatever thread a host first
    // asks for the tail.
    longestTailSeconds();
}

VornLoFiConvolutionReverbAudioProcessor::~VornLoFiConvolutionReverbAudioProcessor()
{
    // A processor destroyed before it was collected must not be handed out afterwards.
    if (lastCreated == this)
        lastCreated = nullptr;

    // The base class owns the parameters and outlives this part of the object, so a listener left
    // behind would be called after its destruction.
    for (auto* parameter : parameterObjects)
        parameter->removeListener (this);
}

void VornLoFiConvolutionReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A restored project plays its stored space and length from the first block.
    engine.prepare (sampleRate, samplesPerBlock, parameters.chainSettings(), isNonRealtime());
}

void VornLoFiConvolutionReverbAudioProcessor::releaseResources() { engine.release(); }

void VornLoFiConvolutionReverbAudioProcessor::reset() { engine.reset(); }

void VornLoFiConvolutionReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Channels beyond the inputs arrive with undefined content: with a mono input and stereo
    // output, channel 1 is cleared here.
    for (auto channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    engine.process (buffer, getTotalNumInputChannels(), parameters.chainSettings(), isNonRealtime());
}

// Converts the normalised value to the plain one by the parameter's own range: 0.5 on Input, which
// runs from -24 to 24, is 0 dB.
void VornLoFiConvolutionReverbAudioProcessor::parameterValueChanged (int parameterIndex, float normalisedValue)
{
    if (! juce::isPositiveAndBelow (parameterIndex, (int) parameterObjects.size()))
        return;

    const auto row = (size_t) parameterIndex;
    const auto moved = takePlainValue (row, parameterObjects[row]->convertFrom0to1 (normalisedValue));

    // After the value: a format layer that takes the bit reads the new one.
    parametersToReport.fetch_or (1u << row, std::memory_order_release);

    // A value that applyHostValue() has already stored does not count as moved, so the engine is
    // not told twice. During a restore the value is stored and its bit set, but the engine is not
    // told from here.
    if (moved && ! isRestoringState.load())
        followInEngine (row);
}

// Takes a value in the parameter's own units, such as 200 ms of PreDelay, which becomes 1.0.
// Values that are not finite are dropped before the conversion.
void VornLoFiConvolutionReverbAudioProcessor::applyHostPlainValue (int parameterIndex, float plainValue) noexcept
{
    if (juce::isPositiveAndBelow (parameterIndex, (int) parameterObjects.size()) && std::isfinite (plainValue))
        applyHostValue (parameterIndex, parameterObjects[(size_t) parameterIndex]->convertTo0to1 (plainValue));
}

void VornLoFiConvolutionReverbAudioProcessor::applyHostValue (int parameterIndex, float normalisedValue) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, (int) parameterObjects.size()) || ! std::isfinite (normalisedValue))
        return;

    const auto row = (size_t) parameterIndex;
    auto& parameter = *parameterObjects[row];
    // setValue() does not call the listeners, so parameterValueChanged() will not run for this
    // change; the lines below store the value and tell the engine instead. An input of 1.2 is
    // taken as 1.
    parameter.setValue (juce::jlimit (0.0f, 1.0f, normalisedValue));

    // Reads the value back from the parameter, so that the stored one agrees with what the
    // parameter kept.
    if (takePlainValue (row, parameter.convertFrom0to1 (parameter.getValue())))
        followInEngine (row);
}

// Rows other than space and length need nothing here, as processBlock() reads them for every
// block.
void VornLoFiConvolutionReverbAudioProcessor::followInEngine (size_t row) noexcept
{
    // Only a word changes hands: the loader's thread builds the space.
    if (row == spaceRow)
        engine.setSpace ((int) parameters.values[row].load());
    else if (row == lengthRow)
        engine.setLength (parameters.values[row].load());
}

// Stores and compares in one atomic step: if two threads bring the same new value, only the first
// is told that it changed.
bool VornLoFiConvolutionReverbAudioProcessor::takePlainValue (size_t row, float plainValue) noexcept
{
    return parameters.values[row].exchange (plainValue) != plainValue;
}

// Adds up the longest response, the longest predelay (200 ms, so 0.2 s) and the flutter's depth.
// It uses the limits and not the current settings, so the tail told to the host stays the same
// when a control moves.
double VornLoFiConvolutionReverbAudioProcessor::longestTailSeconds()
{
    const auto longestPredelaySeconds = vorn::findParameter (vorn::parameterIds::predelay)->end * 0.001;
    return vorn::ResponseBuilder::longestResponseSeconds() + longestPredelaySeconds + (double) vorn::PreDelayFlutter::flutterDepthSeconds;
}

const juce::String VornLoFiConvolutionReverbAudioProcessor::getName() const { return "Vorn Lo-Fi Convolution Reverb Free Demo"; }

// The output must be stereo and the input mono or stereo, so a layout with its main input disabled
// is refused.
bool VornLoFiConvolutionReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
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
    // Someone who opens the window may well try another space: have them ready.
    engine.expectSwitches();
    return new VornLoFiConvolutionReverbAudioProcessorEditor (*this, apvts);
}

bool VornLoFiConvolutionReverbAudioProcessor::hasEditor() const { return true; }

// Reports one program though there are none to choose from, since some hosts cope badly with a
// count of zero.
int VornLoFiConvolutionReverbAudioProcessor::getNumPrograms() { return 1; }
int VornLoFiConvolutionReverbAudioProcessor::getCurrentProgram() { return 0; }
void VornLoFiConvolutionReverbAudioProcessor::setCurrentProgram (int) {}
const juce::String VornLoFiConvolutionReverbAudioProcessor::getProgramName (int) { return {}; }
void VornLoFiConvolutionReverbAudioProcessor::changeProgramName (int, const juce::String&) {}

// Clears the pointer as it hands it over, so a second call returns nullptr until another processor
// is made on this thread.
VornLoFiConvolutionReverbAudioProcessor* VornLoFiConvolutionReverbAudioProcessor::takeLastCreated() noexcept
{
    return std::exchange (lastCreated, nullptr);
}

// The caller owns the returned processor; lastCreated merely remembers it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    lastCreated = new VornLoFiConvolutionReverbAudioProcessor();
    return lastCreated;
}
