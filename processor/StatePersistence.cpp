#include "PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <string_view>

// The state block is the framework's binary XML wrapper around the parameter tree: a magic
// number, a byte count, the XML text on one line and a terminating zero. Projects saved by
// every earlier version hold exactly this, so the format never changes.

void VornLoFiConvolutionReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
// Two kinds of block are refused before the framework sees them, like any other unreadable
// block: text that is not valid UTF-8, on which the framework's decoder reads past the end of
// the block, and a processing instruction after the XML declaration, on which its parser can
// loop for ever. A block this plug-in saved never holds either.
bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto count = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = (int) ::strnlen (text, (size_t) juce::jlimit (0, sizeInBytes - 8, count));

    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    const std::string_view xml (text, (size_t) length);
    const auto body = xml.rfind ("<?xml", 0) == 0 ? xml.find ("?>") : 0;

    return body == std::string_view::npos || xml.find ("<?", body) == std::string_view::npos;
}
} // namespace

void VornLoFiConvolutionReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // getXmlFromBinary applies the same checks a host-stored block needs: size, magic, a
    // positive count (clamped to the bytes present) and well-formed XML. Anything else is
    // ignored and leaves the parameters as they are.
    if (data == nullptr || ! isSafeToParse (data, sizeInBytes))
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
