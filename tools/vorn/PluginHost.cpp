/*
 * Opens a CLAP or VST3 module, ties each row of the parameter table to one of the module's
 * parameters, and converts between plain values and the normalised ones a host sets. The
 * constructor does all the loading and matching and fails on a gap, so the other methods use the
 * pointers unchecked. Plain values are read from the module's display text, and apply inverts that
 * with a range read the same way.
 */
#include "PluginHost.h"

#include "ClapInstance.h"
#include "Failure.h"

namespace vorn
{
namespace
{
// Choices are spread evenly over 0 to 1: index 3 of 5 gives 0.75, which plainValue turns back into
// 3. A single choice gives 0 instead of dividing by zero.
float indexToNormalised (int index, int numChoices) { return numChoices > 1 ? (float) index / (float) (numChoices - 1) : 0.0f; }
} // namespace

HostedPlugin::HostedPlugin (const juce::File& bundle)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        failRuntime ("the plug-in " + path + " does not exist");

    if (bundle.hasFileExtension ("clap"))
    {
        juce::String error;
        plugin = openClapModule (bundle, error);

        if (plugin == nullptr)
            failRuntime ("cannot open the CLAP module " + path + ": " + error);

        plugin->fillInPluginDescription (type);
        type.fileOrIdentifier = path;
    }
    else
    {
        openVst3 (bundle);
    }

    // The array follows the table's row order, which parameter() relies on. With no break in the
    // search, the last of several parameters sharing a name wins.
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        for (auto* candidate : plugin->getParameters())
            if (candidate->getName (64) == parameterTable[i].name)
                parameters[i] = candidate;

        if (parameters[i] == nullptr)
            failRuntime (type.name + " in " + path + " has no parameter named " + parameterTable[i].name);
    }
}

void HostedPlugin::openVst3 (const juce::File& bundle)
{
    const auto path = bundle.getFullPathName();
    juce::OwnedArray<juce::PluginDescription> types;

    if (format.fileMightContainThisPluginType (path))
        format.findAllTypesForFile (types, path);

    if (types.isEmpty())
        failRuntime (path + " is not a VST3 module");

    // Only the first type found is opened, even if the module holds several.
    type = *types[0];

    // The rate and block size are placeholders until a render prepares the plug-in.
    juce::String error;
    plugin = format.createInstanceFromDescription (type, 48000.0, 512, error);

    if (plugin == nullptr)
        failRuntime ("cannot open " + type.name + " from " + path + (error.isEmpty() ? juce::String() : ": " + error));
}

juce::AudioProcessorParameter& HostedPlugin::parameter (const ParameterRow& row) const
{
    // The index comes from the row's address, so the row must be an element of parameterTable
    // itself, not a copy.
    return *parameters[(size_t) (&row - parameterTable.data())];
}

double HostedPlugin::plainValue (const ParameterRow& row, float normalisedValue) const
{
    const auto& hosted = parameter (row);

    if (isChoice (row))
        return juce::roundToInt (normalisedValue * (float) (hosted.getNumSteps() - 1));

    // The CLAP module's text carries the unit after the number ("20.00 ms"); the VST3's has none.
    const auto text = hosted.getText (normalisedValue, 64);
    // "20.00 ms" is cut to "20.00"; text without a space stays whole.
    const auto value = parseNumber (text.upToFirstOccurrenceOf (" ", false, false));

    if (! value.has_value())
        failRuntime (type.name + " shows " + row.name + " as \"" + text + "\", which is not a number");

    return *value;
}

Range HostedPlugin::range (const ParameterRow& row) const { return { plainValue (row, 0.0f), plainValue (row, 1.0f) }; }

double HostedPlugin::defaultValue (const ParameterRow& row) const { return plainValue (row, parameter (row).getDefaultValue()); }

juce::StringArray HostedPlugin::spaceNames() const
{
    auto& space = parameter (*findParameter (parameterIds::space));
    const auto numChoices = space.getNumSteps();
    juce::StringArray names;

    for (int i = 0; i < numChoices; ++i)
        names.add (space.getText (indexToNormalised (i, numChoices), 64));

    return names;
}

juce::String HostedPlugin::currentSpaceName() const
{
    const auto& space = parameter (*findParameter (parameterIds::space));
    return space.getText (space.getValue(), 64);
}

void HostedPlugin::apply (const std::vector<Setting>& settings) const
{
    for (const auto& setting : settings)
    {
        const auto& row = *setting.parameter;
        auto& hosted = parameter (row);

        if (isChoice (row))
        {
            const auto names = spaceNames();
            hosted.setValueNotifyingHost (indexToNormalised (resolveSpace (names, setting.text), names.size()));
            continue;
        }

        // Continuous parameters map linearly onto their range.
        const auto [start, end] = range (row);

        // Both ends are allowed. Settings take effect one by one, so those before a failing one
        // are already set, and a later setting of the same parameter replaces an earlier one.
        if (setting.value < start || setting.value > end)
            failUsage (juce::String (row.id) + "=" + setting.text + " is outside " + describeRange (row, { start, end }));

        // In a range of -24 to 24, a value of 12 gives 36 / 48 = 0.75.
        hosted.setValueNotifyingHost ((float) ((setting.value - start) / (end - start)));
    }
}
} // namespace vorn
