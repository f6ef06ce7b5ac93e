#include "PluginProcessor.h"
#include "WindowScale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

// The state block is the framework's binary XML wrapper around the parameter tree: a magic
// number, a byte count, the XML text on one line and a terminating zero. Projects saved by
// every earlier version hold exactly this, so the format never changes. A window the user
// made larger adds one attribute to the root element, which earlier versions pass over as
// they read only the parameters' elements; at 100 % the block is exactly as before. A state
// without it (a preset, an earlier project) leaves the window's size as it is.

namespace
{
constexpr auto windowScaleAttribute = "windowScale";
} // namespace

void VornLoFiConvolutionReverbAudioProcessor::setWindowScale (float scale) noexcept
{
    windowScale.store (vorn::windowScale::limit (scale));
}

void VornLoFiConvolutionReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The tree may lag behind a host's latest values: the stored values are the ones played.
    auto state = apvts.copyState();

    for (auto child : state)
    {
        const auto row = vorn::parameterIndex (child.getProperty ("id").toString().toRawUTF8());

        if (row >= 0)
            child.setProperty ("value", parameters.values[(size_t) row].load(), nullptr);
    }

    if (const auto scale = windowScale.load(); scale != vorn::windowScale::smallest)
        state.setProperty (windowScaleAttribute, (double) scale, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VornLoFiConvolutionReverbAudioProcessor::tellTreeOfHostValues()
{
    for (size_t row = 0; row < parameterObjects.size(); ++row)
        if (apvts.getRawParameterValue (vorn::parameterTable[row].id)->load() != parameters.values[row].load())
            parameterObjects[row]->sendValueChangedMessageToListeners (parameterObjects[row]->getValue());
}

namespace
{
// The framework's parser recurses once per nesting level; a stored tree is two levels deep.
constexpr int maxNestingDepth = 64;

int nestingDepth (std::string_view xml)
{
    int depth = 0, deepest = 0;

    for (size_t i = 0; i + 1 < xml.size(); ++i)
    {
        if (xml[i] == '<')
        {
            const auto next = xml[i + 1];

            if (next == '/')
                --depth;
            else if (next != '!' && next != '?')
                deepest = std::max (deepest, ++depth);
        }
        else if (xml[i] == '/' && xml[i + 1] == '>')
        {
            --depth;
        }
    }

    return deepest;
}

// UTF-8 as the standard defines it. The framework's own check lets overlong forms, surrogates
// and code points past U+10FFFF through; it decodes them into text that it then saves as bytes
// that are not UTF-8, so a state restored from such a block would not load back.
bool isStrictUtf8 (std::string_view text)
{
    size_t i = 0;

    while (i < text.size())
    {
        const auto lead = (unsigned char) text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const auto length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;

        if (length == 0 || i + (size_t) length > text.size())
            return false;

        for (int k = 1; k < length; ++k)
            if (((unsigned char) text[i + (size_t) k] & 0xc0) != 0x80)
                return false;

        const auto second = (unsigned char) text[i + 1];

        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90)
            || (lead == 0xf4 && second > 0x8f))
            return false;

        i += (size_t) length;
    }

    return true;
}

// A character reference must be complete: on "&#x" at the very end of the text the framework's
// parser steps past the terminating zero and reads on beyond the block.
bool hasMalformedCharacterReference (std::string_view xml)
{
    for (auto at = xml.find ("&#"); at != std::string_view::npos; at = xml.find ("&#", at + 2))
    {
        auto i = at + 2;
        const auto hex = i < xml.size() && (xml[i] == 'x' || xml[i] == 'X');
        i += hex ? 1 : 0;
        const auto digitsStart = i;

        while (i < xml.size() && (hex ? std::isxdigit ((unsigned char) xml[i]) : std::isdigit ((unsigned char) xml[i])))
            ++i;

        if (i == digitsStart || i == xml.size() || xml[i] != ';')
            return true;
    }

    return false;
}

// Some blocks are refused before the framework sees them, like any other unreadable block:
// text that is not valid UTF-8, on which the framework's decoder can read past the end of the
// block; a processing instruction after the XML declaration, on which its parser can loop for
// ever; a document type, whose entities it expands recursively without limit; a malformed
// character reference; and nesting deep enough to exhaust the stack. A block this plug-in
// saved never holds any of them.
bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto count = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = (int) ::strnlen (text, (size_t) juce::jlimit (0, sizeInBytes - 8, count));

    const std::string_view xml (text, (size_t) length);

    if (! isStrictUtf8 (xml))
        return false;
    const auto body = xml.rfind ("<?xml", 0) == 0 ? xml.find ("?>") : 0;

    if (body != std::string_view::npos && xml.find ("<?", body) != std::string_view::npos)
        return false;

    return xml.find ("<!DOCTYPE") == std::string_view::npos && ! hasMalformedCharacterReference (xml)
           && nestingDepth (xml) <= maxNestingDepth;
}

// An element naming an attribute twice is not well-formed XML, and the framework would read
// the first "value" into the parameter but keep the last in the stored tree.
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.addIfNotAlreadyThere (element.getAttributeName (i)))
            return true;

    return false;
}

bool hasRepeatedAttributes (const juce::XmlElement& root)
{
    if (hasRepeatedAttribute (root))
        return true;

    for (auto* child : root.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;

    return false;
}
} // namespace

void VornLoFiConvolutionReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes) { restoreState (data, sizeInBytes); }

bool VornLoFiConvolutionReverbAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // getXmlFromBinary applies the same checks a host-stored block needs: size, magic, a
    // positive count (clamped to the bytes present) and well-formed XML. Anything else is
    // ignored and leaves the parameters as they are.
    if (data == nullptr || ! isSafeToParse (data, sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || hasRepeatedAttributes (*xml))
        return false;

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

    if (xml->hasAttribute (windowScaleAttribute))
    {
        setWindowScale ((float) xml->getDoubleAttribute (windowScaleAttribute));
        xml->removeAttribute (windowScaleAttribute);
    }

    isRestoringState.store (true);
    tellTreeOfHostValues();
    apvts.replaceState (juce::ValueTree::fromXml (*xml));
    isRestoringState.store (false);

    // The next block already plays the restored space and length: a project exported right
    // after it is opened bounces what it holds.
    engine.restore ((int) parameters.values[spaceRow].load(), parameters.values[lengthRow].load());

    return true;
}
