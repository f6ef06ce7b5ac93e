/*
 * Prints what a loaded plug-in says about itself: its identity, a table of parameters and a
 * numbered list of spaces. One HostedPlugin answers the queries, while parameterTable supplies the
 * order of the rows, the IDs and the units.
 */
#include "Info.h"

#include "PluginHost.h"

#include <iostream>

namespace vorn
{
namespace
{
// Padding sets a least width and cuts nothing, so a longer text pushes the later columns right.
// The heading and the rows share this function to stay aligned, and trimEnd removes the blanks
// left by an empty unit.
juce::String tableLine (const juce::String& id, const juce::String& name, const juce::String& range, const juce::String& defaultValue,
                        const juce::String& unit)
{
    return ("  " + id.paddedRight (' ', 10) + name.paddedRight (' ', 10) + range.paddedRight (' ', 14) + defaultValue.paddedRight (' ', 9)
            + unit)
        .trimEnd();
}
} // namespace

void runInfo (const Arguments& arguments)
{
    const HostedPlugin host (arguments.plugin);
    const auto& type = host.description();

    std::cout << type.name << "\n"
              << "  manufacturer  " << type.manufacturerName << "\n"
              << "  version       " << type.version << "\n"
              << "  format        " << type.pluginFormatName << " " << type.category << "\n"
              << "  module        " << type.fileOrIdentifier << "\n"
              << "\n"
              << "Parameters\n"
              << tableLine ("id", "name", "range", "default", "unit") << "\n";

    // All but the unit comes from the module, so the table is right for whichever build is
    // loaded; the window shows the units, hosts see plain numbers.
    for (const auto& row : parameterTable)
    {
        const auto [start, end] = host.range (row);
        std::cout << tableLine (row.id, host.parameter (row).getName (64), formatValue (start) + " to " + formatValue (end),
                                formatValue (host.defaultValue (row)), row.unit)
                  << "\n";
    }

    const auto names = host.spaceNames();
    std::cout << "\nSpaces\n";

    // Numbered from 0; these are the indexes that --space takes.
    for (int i = 0; i < names.size(); ++i)
        std::cout << juce::String (i).paddedLeft (' ', 4) << "  " << names[i] << "\n";

    std::cout << std::flush;
}
} // namespace vorn
