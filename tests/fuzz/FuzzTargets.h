#pragma once

// The checks behind the fuzzers in this folder, shared with the corpus replay of the unit
// tests so that every committed or found input keeps being checked in the ordinary build.
// Each returns an empty string when the input was handled well, otherwise what went wrong.
// The caller must be on the message thread of an initialised framework.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorn::fuzz
{
using Processor = VornLoFiConvolutionReverbAudioProcessor;

/** Every parameter's normalised value in 0..1 and its plain value finite and in its range. */
inline std::string checkParameterRanges (Processor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        const auto normalised = ranged->getValue();
        const auto plain = processor.apvts.getRawParameterValue (ranged->paramID)->load();

        // Written so that NaN fails every comparison.
        if (! (normalised >= 0.0f && normalised <= 1.0f) || ! std::isfinite (plain) || ! (plain >= range.start && plain <= range.end))
        {
            return ranged->paramID.toStdString() + " is out of range: plain " + std::to_string (plain) + ", normalised "
                   + std::to_string (normalised);
        }
    }

    return {};
}

/** Whether a state block passes the framework's binary XML framing (size, magic, a positive
    count, clamped to the bytes present) with text that is UTF-8. A block that does not can only
    be refused: the framework decodes the text unchecked, and on malformed UTF-8 its parser reads
    past the end of the buffer. The XML itself is left to the processor, as the framework's
    parser can hang on some malformed text and must not be run here. */
inline bool isWellFramedStateBlock (const uint8_t* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return false;

    const auto count = (int) juce::ByteOrder::littleEndianInt (data + 4);

    if (count <= 0)
        return false;

    const auto* text = reinterpret_cast<const char*> (data + 8);
    const auto length = (int) ::strnlen (text, (size_t) juce::jmin (sizeInBytes - 8, count));

    return juce::CharPointer_UTF8::isValidString (text, length);
}

inline juce::MemoryBlock savedState (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Arbitrary bytes as a host-stored state block. A block that is not well framed must change
    nothing; after any block every parameter must be in range, and the state saved afterwards
    must load into a fresh processor with the same values. */
inline std::string fuzzStateRestore (const uint8_t* data, size_t size)
{
    const auto sizeInBytes = (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max());

    // A fresh processor keeps inputs independent; a few values away from the defaults tell
    // "left alone" apart from "reset".
    Processor processor;

    for (const auto& [id, value] : { std::pair { "reverb", 12.0f }, { "predelay", 77.0f }, { "output", -6.0f } })
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    const auto before = savedState (processor);
    const auto wellFramed = isWellFramedStateBlock (data, sizeInBytes);

    processor.setStateInformation (data, sizeInBytes);

    if (auto problem = checkParameterRanges (processor); ! problem.empty())
        return "after restore: " + problem;

    const auto after = savedState (processor);

    if (! wellFramed && after != before)
        return "a block that had to be refused changed the saved state";

    Processor reloaded;
    reloaded.setStateInformation (after.getData(), (int) after.getSize());

    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        const auto original = processor.getParameters()[i]->getValue();
        const auto again = reloaded.getParameters()[i]->getValue();

        if (original != again)
            return "the saved state does not load back: parameter " + std::to_string (i) + " was " + std::to_string (original)
                   + ", reloads as " + std::to_string (again) + "; saved "
                   + juce::String::fromUTF8 (static_cast<const char*> (after.getData()) + 8, (int) after.getSize() - 9).toStdString();
    }

    return {};
}

/** The window the label target types into, kept between inputs: building one per input
    would leave little time for the inputs themselves. */
struct LabelRig
{
    LabelRig()
    {
        editor.reset (processor.createEditorIfNeeded());

        if (editor == nullptr)
            return;

        // The window's one child is what the controls sit on: the knobs, then their labels in
        // the same order.
        if (editor->getNumChildComponents() != 1)
            return;

        for (auto* child : editor->getChildComponent (0)->getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                knobs.push_back (slider);
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                labels.push_back (label);
        }
    }

    ~LabelRig()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
    }

    Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<juce::Slider*> knobs;
    std::vector<juce::Label*> labels;
};

inline std::unique_ptr<LabelRig>& labelRig()
{
    static std::unique_ptr<LabelRig> rig;
    return rig;
}

/** Closes the label target's window; call before the framework shuts down. */
inline void releaseFuzzTargets() { labelRig().reset(); }

/** Typing arbitrary text into a knob's value label. The first byte picks the label ('0' the
    first, '9' the tenth, other bytes wrap around), the rest is the text; text that is not UTF-8 is read byte by byte, as a text editor never hands
    over malformed text. Every parameter must stay finite and in range. */
inline std::string fuzzLabelText (const uint8_t* data, size_t size)
{
    auto& rig = labelRig();

    if (rig == nullptr)
        rig = std::make_unique<LabelRig>();

    if (rig->labels.empty() || rig->labels.size() != rig->knobs.size())
        return "the window has no matching knobs and labels";

    if (size == 0)
        return {};

    const auto index = (size_t) (uint8_t) (data[0] - '0') % rig->labels.size();
    const auto* textBytes = reinterpret_cast<const char*> (data + 1);
    const auto numTextBytes = (int) juce::jmin (size - 1, (size_t) 4096);

    juce::String text;

    if (juce::CharPointer_UTF8::isValidString (textBytes, numTextBytes))
        text = juce::String::fromUTF8 (textBytes, numTextBytes);
    else
        for (int i = 0; i < numTextBytes && textBytes[i] != 0; ++i)
            text += juce::String::charToString ((juce::juce_wchar) (uint8_t) textBytes[i]);

    // Every input starts from the defaults, each label showing what the window would show.
    // "space" has no label, and each change of it would queue a picture update.
    for (auto* parameter : rig->processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID != "space")
            ranged->setValueNotifyingHost (ranged->getDefaultValue());

    for (size_t i = 0; i < rig->knobs.size(); ++i)
    {
        auto* knob = rig->knobs[i];
        const auto shown =
            knob->textFromValueFunction != nullptr ? knob->textFromValueFunction (knob->getValue()) : juce::String (knob->getValue());
        rig->labels[i]->setText (shown, juce::dontSendNotification);
    }

    rig->labels[index]->setText (text, juce::sendNotificationSync);

    if (auto problem = checkParameterRanges (rig->processor); ! problem.empty())
        return "after typing \"" + text.toStdString() + "\" into label " + std::to_string (index) + ": " + problem;

    return {};
}
} // namespace vorn::fuzz
