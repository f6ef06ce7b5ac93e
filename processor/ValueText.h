#pragma once

// How a value reads as text, and how typed text reads as a value: the window's labels and the
// format layers that show values to a host use the same words.

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace vorn
{
/** A row's unit as it follows a number: " %", " dB", " ms", or nothing. */
inline juce::String unitSuffix (const ParameterRow& row) { return *row.unit != 0 ? juce::String (" ") + row.unit : juce::String(); }

/** "50.00 %", "-3.50 dB", "20.00 ms". */
inline juce::String valueText (double value, const juce::String& suffix) { return juce::String (value, 2) + suffix; }

/** Typed text is cut at the unit and read as a number, so "12.5 %", "12.5" and "12.5 dB" all
    mean 12.5 on a percent control. Text with no number reads as 0, and so does "nan", which
    reads as a number but is none. The caller limits the result to the control's range. */
inline double valueFromText (const juce::String& text, const juce::String& suffix)
{
    const auto cut = suffix.isNotEmpty() ? text.lastIndexOf (suffix) : -1;
    const auto value = (cut >= 0 ? text.substring (0, cut) : text).getDoubleValue();
    return std::isnan (value) ? 0.0 : value;
}
} // namespace vorn
