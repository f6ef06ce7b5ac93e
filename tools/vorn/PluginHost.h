#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace vorn
{
/** The built VST3 module, loaded through the framework's VST3 hosting the way a DAW loads
    it, or the CLAP module (a .clap file) through its own entry point, with the plug-in's
    parameters matched to the module's by name. Ranges, defaults and space names come from the
    module itself, so they are right for whichever build is loaded. */
class HostedPlugin
{
public:
    /** Fails unless the bundle holds a VST3 effect, or the file a CLAP one, that opens and has
        all our parameters. */
    explicit HostedPlugin (const juce::File& bundle);

    juce::AudioPluginInstance& instance() const { return *plugin; }
    const juce::PluginDescription& description() const { return type; }

    juce::AudioProcessorParameter& parameter (const ParameterRow&) const;

    /** The plain values at the two ends of the parameter; for the space, its first and last index. */
    Range range (const ParameterRow&) const;

    /** The plain value the module starts with. */
    double defaultValue (const ParameterRow&) const;

    /** The space names, as the module's Space parameter spells them. */
    juce::StringArray spaceNames() const;

    juce::String currentSpaceName() const;

    /** Sets each value through the host, checking it against the module's range and
        resolving a space against the module's names; a value outside fails as a usage error. */
    void apply (const std::vector<Setting>& settings) const;

private:
    void openVst3 (const juce::File& bundle);

    // A hosted parameter reports normalised values only; its own text for a value is
    // the way to its plain value.
    double plainValue (const ParameterRow&, float normalisedValue) const;

    juce::VST3PluginFormat format;
    juce::PluginDescription type;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::array<juce::AudioProcessorParameter*, parameterTable.size()> parameters {};
};
} // namespace vorn
