#include "PluginHost.h"

#include "Failure.h"

namespace vorn
{
HostedPlugin::HostedPlugin (const juce::File& bundle)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        failRuntime ("the plug-in " + path + " does not exist");

    juce::OwnedArray<juce::PluginDescription> types;

    if (format.fileMightContainThisPluginType (path))
        format.findAllTypesForFile (types, path);

    if (types.isEmpty())
        failRuntime (path + " is not a VST3 module");

    type = *types[0];

    // The rate and block size are placeholders until a render prepares the plug-in.
    juce::String error;
    plugin = format.createInstanceFromDescription (type, 48000.0, 512, error);

    if (plugin == nullptr)
        failRuntime ("cannot open " + type.name + " from " + path + (error.isEmpty() ? juce::String() : ": " + error));

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        for (auto* candidate : plugin->getParameters())
            if (candidate->getName (64) == parameterTable[i].name)
                parameters[i] = candidate;

        if (parameters[i] == nullptr)
            failRuntime (type.name + " in " + path + " has no parameter named " + parameterTable[i].name);
    }
}

juce::AudioProcessorParameter& HostedPlugin::parameter (const ParameterInfo& info) const
{
    return *parameters[(size_t) (&info - parameterTable.data())];
}

juce::StringArray HostedPlugin::spaceNames() const
{
    auto& space = parameter (spaceParameter());
    juce::StringArray names;

    for (int i = 0; i < numSpaces; ++i)
        names.add (space.getText (spaceToNormalised (i), 64));

    return names;
}

juce::String HostedPlugin::currentSpaceName() const
{
    const auto& space = parameter (spaceParameter());
    return space.getText (space.getValue(), 64);
}

void HostedPlugin::apply (const std::vector<Setting>& settings) const
{
    juce::StringArray names;

    for (const auto& setting : settings)
    {
        const auto& info = *setting.parameter;
        auto normalised = toNormalised (info, setting.value);

        if (isSpace (info))
        {
            if (names.isEmpty())
                names = spaceNames();

            normalised = spaceToNormalised (resolveSpace (names, setting.text));
        }

        parameter (info).setValueNotifyingHost (normalised);
    }
}
} // namespace vorn
