#pragma once

#include "Parameters.h"

#include <vector>

namespace vorn
{
/** The factory preset a name picks: the whole name in any case, else the one preset whose name
    holds the text; otherwise a usage error naming the nearest presets. Its values come as one
    setting a control, in the parameter table's order. */
std::vector<Setting> presetSettings (const juce::String& name);

/** The preset's name as the table spells it. */
juce::String presetName (const juce::String& name);

/** Lists the factory presets by group. */
void runPresets();
} // namespace vorn
