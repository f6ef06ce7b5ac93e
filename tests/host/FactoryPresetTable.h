#pragma once

// The factory presets' table (resources/presets/factory.csv) as the tests read it, on their
// own: the values every format's preset files must restore.

#include "../../processor/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace vorn::test
{
struct TablePreset
{
    juce::String name, group;
    std::array<double, parameterTable.size()> values {}; // in the parameter table's order
};

inline std::vector<TablePreset> readPresetTable()
{
    juce::StringArray lines;
    juce::File (VORN_PRESET_TABLE).readLines (lines);
    lines.removeEmptyStrings();

    if (lines.isEmpty())
        return {};

    const auto header = juce::StringArray::fromTokens (lines[0], ",", "");
    std::vector<TablePreset> presets;

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        TablePreset preset { cells[header.indexOf ("name")], cells[header.indexOf ("group")] };

        for (size_t row = 0; row < parameterTable.size(); ++row)
            preset.values[row] = cells[header.indexOf (parameterTable[row].id)].getDoubleValue();

        presets.push_back (preset);
    }

    return presets;
}
} // namespace vorn::test
