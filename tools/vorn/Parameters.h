#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace vorn
{
/** One of the plug-in's parameters as the tool knows it. A hosted VST3 reports neither our
    IDs nor plain values, so the name is the link to the module's parameter and the range
    turns plain values into normalised ones. */
struct ParameterInfo
{
    const char* id;
    const char* name;
    double start;
    double end;
    const char* unit;
};

inline constexpr std::array<ParameterInfo, 11> parameterTable { {
    { "reverb", "Reverb", 0.0, 100.0, "%" },
    { "lofi", "Lo-Fi", 0.0, 100.0, "%" },
    { "input", "Input", -24.0, 24.0, "dB" },
    { "predelay", "PreDelay", 1.0, 200.0, "ms" },
    { "length", "Length", 1.0, 100.0, "%" },
    { "width", "Width", 0.0, 100.0, "%" },
    { "preamp", "Preamp", 0.0, 24.0, "dB" },
    { "noise", "Noise", 0.0, 100.0, "%" },
    { "flutter", "Flutter", 0.0, 100.0, "%" },
    { "space", "Space", 0.0, 29.0, "" },
    { "output", "Output", -24.0, 24.0, "dB" },
} };

inline constexpr int numSpaces = 30;

const ParameterInfo& spaceParameter();
bool isSpace (const ParameterInfo&);

float toNormalised (const ParameterInfo&, double plainValue);
double toPlain (const ParameterInfo&, float normalisedValue);
float spaceToNormalised (int index);
int spaceFromNormalised (float normalisedValue);

/** The whole text as a finite number, or nothing. */
std::optional<double> parseNumber (const juce::String&);

/** A number without trailing zeros: "35", "-24", "0.5". */
juce::String formatValue (double);

/** "0 to 100 %", "-24 to 24 dB", "0 to 29". */
juce::String describeRange (const ParameterInfo&);

/** The IDs in the plug-in's order, joined with ", ". */
juce::String listIds();

/** A checked --set: a value inside its range, or for the space a name or index that is
    resolved once the module's space names are known. */
struct Setting
{
    const ParameterInfo* parameter = nullptr;
    double value = 0.0;
    juce::String text;
};

/** Parses "id=value"; anything malformed, unknown or out of range fails as a usage error. */
Setting parseSetting (const juce::String& assignment);

Setting spaceSetting (const juce::String& nameOrIndex);

/** The index of a space given by index or by name in any case; an unknown name fails with up
    to three of the nearest names. */
int resolveSpace (const juce::StringArray& names, const juce::String& nameOrIndex);
} // namespace vorn
