#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace vorn
{
/** The built VST3 module, loaded through the framework's VST3 hosting the way a DAW loads
    it, with the tool's parameters matched to the module's by name. */
class HostedPlugin
{
public:
    /** Fails unless the bundle holds a VST3 effect that opens and has all our parameters. */
    explicit HostedPlugin (const juce::File& bundle);

    juce::AudioPluginInstance& instance() const { return *plugin; }
    const juce::PluginDescription& description() const { return type; }

    juce::AudioProcessorParameter& parameter (const ParameterInfo&) const;

    /** The space names, as the module's Space parameter spells them. */
    juce::StringArray spaceNames() const;

    juce::String currentSpaceName() const;

    /** Sets each value through the host, resolving a space against the module's names. */
    void apply (const std::vector<Setting>& settings) const;

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription type;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::array<juce::AudioProcessorParameter*, parameterTable.size()> parameters {};
};
} // namespace vorn
