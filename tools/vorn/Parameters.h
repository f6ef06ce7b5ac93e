#pragma once

#include "../../processor/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vorn
{
/** A parameter's plain range as the hosted module reports it: for the space, its first and
    last index. */
struct Range
{
    double start;
    double end;
};

/** The whole text as a finite number, or nothing. */
std::optional<double> parseNumber (const juce::String&);

/** A number without trailing zeros: "35", "-24", "0.5". */
juce::String formatValue (double);

/** "0 to 100 %", "-24 to 24 dB", "0 to 29". */
juce::String describeRange (const ParameterRow&, Range);

/** The IDs in the plug-in's order, joined with ", ". */
juce::String listIds();

/** A --set of a known parameter to a number, or for the space to a name or index; the
    module, once loaded, checks the number against its range and resolves the space. */
struct Setting
{
    const ParameterRow* parameter = nullptr;
    double value = 0.0;
    juce::String text;
};

/** Parses "id=value"; anything malformed or unknown fails as a usage error. */
Setting parseSetting (const juce::String& assignment);

Setting spaceSetting (const juce::String& nameOrIndex);

/** Up to three names nearest the text: one that holds it (or is held in it) first, then the
    fewest edits away. */
juce::StringArray nearestNames (const juce::StringArray& names, const juce::String& text);

/** "a", "a" or "b", "a", "b" or "c". */
juce::String quotedList (const juce::StringArray& names);

/** The index of a space given by index or by name in any case; an unknown name fails with up
    to three of the nearest names. */
int resolveSpace (const juce::StringArray& names, const juce::String& nameOrIndex);
} // namespace vorn
