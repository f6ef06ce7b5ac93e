#include "PluginProcessor.h"

#include <cmath>

// The state block is the framework's binary XML wrapper around the parameter tree: a magic
// number, a byte count, the XML text on one line and a terminating zero. Projects saved by
// every earlier version hold exactly this, so the format never changes.

void VornLoFiConvolutionReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VornLoFiConvolutionReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // getXmlFromBinary applies the same checks a host-stored block needs: size, magic, a
    // positive count (clamped to the bytes present) and well-formed XML. Anything else is
    // ignored and leaves the parameters as they are.
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // A stored value that is not a number would pass every range check and reach the audio
    // path as NaN: that parameter keeps its current value instead.
    for (auto* child : xml->getChildIterator())
    {
        if (auto* parameter = apvts.getParameter (child->getStringAttribute ("id")))
        {
            if (std::isnan (child->getDoubleAttribute ("value")))
                child->setAttribute ("value", parameter->convertFrom0to1 (parameter->getValue()));
        }
    }

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
}
