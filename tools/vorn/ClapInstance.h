#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorn
{
/** A CLAP module, loaded through its own entry point and driven through the format's
    interface (builds/clap/ClapInterface.h), as a plug-in instance the rest of vorn renders
    with as it does with the VST3: parameters by name with the module's own value text, the
    port configuration for a mono input, the offline mode, the tail. Values set between blocks
    reach the plug-in as events at the next block's start. Fails with a message. */
std::unique_ptr<juce::AudioPluginInstance> openClapModule (const juce::File& module, juce::String& error);
} // namespace vorn
