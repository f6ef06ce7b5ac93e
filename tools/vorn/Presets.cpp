/*
 * Turns typed text into one entry of the factory table, and that entry into settings of the kind
 * HostedPlugin::apply takes. Both lookups go through findPreset, so the settings and the
 * spelled-out name agree for the same text. The listing walks the table on its own.
 */
#include "Presets.h"

#include "Failure.h"

#include <FactoryPresets.h>

#include <iostream>

namespace vorn
{
namespace
{
juce::StringArray allNames()
{
    juce::StringArray names;

    for (const auto& preset : factoryPresets)
        names.add (preset.name);

    return names;
}

const FactoryPreset& findPreset (const juce::String& name)
{
    const auto text = name.trim();
    const auto names = allNames();

    // A whole name wins first, so a preset stays reachable even when a longer name contains its
    // own. allNames keeps the table's order, so the index fits both.
    if (const auto exact = names.indexOf (text, true); exact >= 0)
        return factoryPresets[(size_t) exact];

    juce::StringArray holding;

    for (const auto& candidate : names)
        if (candidate.containsIgnoreCase (text))
            holding.add (candidate);

    if (holding.size() == 1 && text.isNotEmpty())
        return factoryPresets[(size_t) names.indexOf (holding[0])];

    // With six matches, four are quoted and " or 2 more" follows. Empty text skips this and fails
    // below as unknown.
    if (holding.size() > 1 && text.isNotEmpty())
        failUsage (
            "the preset \"" + text + "\" could be " + quotedList (holding.size() > 4 ? juce::StringArray (holding.begin(), 4) : holding)
            + (holding.size() > 4 ? " or " + juce::String (holding.size() - 4) + " more" : juce::String()) + "; give more of its name");

    const auto nearest = nearestNames (names, text);
    failUsage ("unknown preset \"" + text + "\"" + (nearest.isEmpty() ? juce::String ("") : "; did you mean " + quotedList (nearest) + "?")
               + " (vorn presets lists them all)");
}
} // namespace

std::vector<Setting> presetSettings (const juce::String& name)
{
    const auto& preset = findPreset (name);
    std::vector<Setting> settings;

    // The text matters as well as the number: apply resolves the space from the text alone, so its
    // index travels there.
    for (size_t i = 0; i < parameterTable.size(); ++i)
        settings.push_back ({ &parameterTable[i], preset.values[i], formatValue (preset.values[i]) });

    return settings;
}

juce::String presetName (const juce::String& name) { return findPreset (name).name; }

void runPresets()
{
    juce::StringArray groups;

    // Groups keep the order of their first appearance, and a group's presets need not be adjacent
    // in the table.
    for (const auto& preset : factoryPresets)
        groups.addIfNotAlreadyThere (preset.group);

    for (const auto& group : groups)
    {
        std::cout << group << "\n";

        for (const auto& preset : factoryPresets)
            if (group == preset.group)
                std::cout << "  " << preset.name << "\n";

        std::cout << "\n";
    }

    std::cout << factoryPresets.size() << " presets. vorn render --preset NAME renders with one; a --set after it changes one control."
              << std::endl;
}
} // namespace vorn
