/*
 * Turns the text of parameter settings into values, and formats names and ranges for messages.
 * parseSetting looks the id up in the parameter table, then parses a number or hands the text of a
 * choice to spaceSetting, which stores it unresolved. resolveSpace matches such text against a
 * list of names and, when nothing fits, takes its suggestions from nearestNames. Malformed text
 * ends in failUsage, but a number is not compared with its parameter's range here.
 */
#include "Parameters.h"

#include "Failure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

namespace vorn
{
namespace
{
// Levenshtein distance, keeping just two rows of the table. Before each pass previous[j] is the
// cost of turning the first i characters of from into the first j of to; the first row is 0, 1, 2
// and so on, as an empty text needs j insertions.
int editDistance (const juce::String& from, const juce::String& to)
{
    const auto toLength = (size_t) to.length();
    std::vector<int> previous (toLength + 1), current (toLength + 1);
    std::iota (previous.begin(), previous.end(), 0);

    for (int i = 0; i < from.length(); ++i)
    {
        current[0] = i + 1;

        for (size_t j = 0; j < toLength; ++j)
        {
            // The three choices are to drop from[i], to insert to[j], or to keep or replace the
            // character, which costs nothing on a match.
            const auto substitution = previous[j] + (from[i] == to[(int) j] ? 0 : 1);
            current[j + 1] = std::min ({ previous[j + 1] + 1, current[j] + 1, substitution });
        }

        // The finished row becomes previous, which is why the result is read from there and not
        // from current.
        std::swap (previous, current);
    }

    return previous[toLength];
}

} // namespace

juce::StringArray nearestNames (const juce::StringArray& names, const juce::String& text)
{
    const auto wanted = text.toLowerCase();
    std::vector<std::pair<int, juce::String>> ranked;

    for (const auto& candidate : names)
    {
        const auto lower = candidate.toLowerCase();
        const auto overlaps = lower.contains (wanted) || wanted.contains (lower);
        // A part of a name counts as a perfect match: "hall" against "Large Hall" ranks 0, where
        // the edit distance would be 6 and put it out of reach.
        ranked.emplace_back (overlaps ? 0 : editDistance (wanted, lower), candidate);
    }

    // Stable, so names with equal distances keep the order of the list.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // Beyond this many edits a name is no longer a plausible misspelling.
    const auto furthest = juce::jmax (3, wanted.length() / 2);
    juce::StringArray nearest;

    // A text of 4 characters allows 3 edits and one of 10 allows 5.
    for (const auto& entry : ranked)
        if (entry.first <= furthest && nearest.size() < 3)
            nearest.add (entry.second);

    return nearest;
}

// Three names read "a", "b" or "c"; a single name is just quoted.
juce::String quotedList (const juce::StringArray& names)
{
    juce::String list;

    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            list << (i == names.size() - 1 ? " or " : ", ");

        list << "\"" << names[i] << "\"";
    }

    return list;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto digits = text.trim().toStdString();

    // Without this, strtod would stop where it began, which is also the end of an empty text, and
    // 0 would be accepted.
    if (digits.empty())
        return {};

    char* end = nullptr;
    const auto value = std::strtod (digits.c_str(), &end);

    // The whole text must be used, so "12x" is refused; so are "nan", "inf" and an overflow such
    // as "1e999".
    if (end != digits.c_str() + digits.size() || ! std::isfinite (value))
        return {};

    return value;
}

juce::String formatValue (double value)
{
    auto text = juce::String (value, 2);

    // Zeros go first and the point after them, so 2.50 becomes "2.5" and 100.00 becomes "100"
    // without losing its own zeros.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    // A small negative such as -0.001 rounds to "-0.00" and is trimmed to "-0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::String describeRange (const ParameterRow& row, Range range)
{
    auto text = formatValue (range.start) + " to " + formatValue (range.end);

    if (*row.unit != 0)
        text << " " << row.unit;

    return text;
}

juce::String listIds()
{
    juce::StringArray ids;

    for (const auto& row : parameterTable)
        ids.add (row.id);

    return ids.joinIntoString (", ");
}

Setting parseSetting (const juce::String& assignment)
{
    if (! assignment.containsChar ('='))
        failUsage ("--set needs id=value, got \"" + assignment + "\"");

    // Only the first equals sign splits, so any later one stays in the value.
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    const auto* row = findParameter (id.toStdString());

    if (row == nullptr)
        failUsage ("unknown parameter \"" + id + "\" (the parameters are " + listIds() + ")");

    if (isChoice (*row))
        return spaceSetting (text);

    // The parameter's own unit may follow the number, as the window takes it: 35ms, -6 dB.
    const juce::String unit (row->unit);
    // "-6 dB" leaves "-6 " with its space, which parseNumber trims.
    const auto number = unit.isNotEmpty() && text.endsWithIgnoreCase (unit) ? text.dropLastCharacters (unit.length()) : text;
    const auto value = parseNumber (number);

    if (! value.has_value())
        failUsage (id + "=" + text + ": \"" + text + "\" is not a number" + (unit.isEmpty() ? juce::String() : " of " + unit));

    return { row, *value, text };
}

Setting spaceSetting (const juce::String& nameOrIndex)
{
    if (nameOrIndex.trim().isEmpty())
        failUsage ("the space needs a name or an index");

    // The value stays 0.0 because a name cannot become an index without the list that resolveSpace
    // takes.
    return { findParameter (parameterIds::space), 0.0, nameOrIndex.trim() };
}

// Digits are tried as an index before any name is compared. With 12 names, "11" is the last index
// and "12" fails with the range 0 to 11; names match whatever their case.
int resolveSpace (const juce::StringArray& names, const juce::String& nameOrIndex)
{
    const auto text = nameOrIndex.trim();

    // An index, signed or not, is an index: "-1" is outside the range, not a name.
    if (text.isNotEmpty() && text.substring (text[0] == '-' ? 1 : 0).containsOnly ("0123456789") && text != "-")
    {
        // More digits than any index has would overflow the conversion.
        if (text[0] != '-' && text.length() <= 3 && text.getIntValue() < names.size())
            return text.getIntValue();

        failUsage ("space " + text + " is outside 0 to " + juce::String (names.size() - 1));
    }

    const auto exact = names.indexOf (text, true);

    if (exact >= 0)
        return exact;

    const auto nearest = nearestNames (names, text);

    if (nearest.isEmpty())
        failUsage ("unknown space \"" + text + "\" (vorn info lists them all)");

    failUsage ("unknown space \"" + text + "\"; did you mean " + quotedList (nearest) + "?");
}
} // namespace vorn
