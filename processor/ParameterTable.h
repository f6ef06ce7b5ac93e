#pragma once

// The plug-in's parameters, in the order hosts list them: the one table that the processor's
// layout, the window, the tests and the command-line host all read. Hosts store and automate a
// parameter by its ID (the VST3 layer hashes the ID into its parameter number), and saved
// projects hold each value as a fraction of its range and "space" as a row of the space
// table: never rename, reorder or re-range a row. Plain C++ only, so that programs which
// never link the plug-in can read it too.

#include <array>
#include <string_view>

namespace vorn
{
namespace parameterIds
{
inline constexpr const char* reverb = "reverb";
inline constexpr const char* lofi = "lofi";
inline constexpr const char* input = "input";
inline constexpr const char* predelay = "predelay";
inline constexpr const char* length = "length";
inline constexpr const char* width = "width";
inline constexpr const char* preamp = "preamp";
inline constexpr const char* noise = "noise";
inline constexpr const char* flutter = "flutter";
inline constexpr const char* space = "space";
inline constexpr const char* output = "output";
} // namespace parameterIds

/** One parameter. Continuous ones map linearly between start and end; "space" is a choice
    whose value is the index of a space, from start to end. */
struct ParameterRow
{
    const char* id;
    const char* name;
    float start;
    float end;
    float defaultValue;
    const char* unit; // as the window shows it; hosts see plain numbers
};

inline constexpr std::array<ParameterRow, 11> parameterTable { {
    { parameterIds::reverb, "Reverb", 0.0f, 100.0f, 50.0f, "%" },
    { parameterIds::lofi, "Lo-Fi", 0.0f, 100.0f, 0.0f, "%" },
    { parameterIds::input, "Input", -24.0f, 24.0f, 0.0f, "dB" },
    { parameterIds::predelay, "PreDelay", 1.0f, 200.0f, 20.0f, "ms" },
    { parameterIds::length, "Length", 1.0f, 100.0f, 100.0f, "%" },
    { parameterIds::width, "Width", 0.0f, 100.0f, 100.0f, "%" },
    { parameterIds::preamp, "Preamp", 0.0f, 24.0f, 0.0f, "dB" },
    { parameterIds::noise, "Noise", 0.0f, 100.0f, 0.0f, "%" },
    { parameterIds::flutter, "Flutter", 0.0f, 100.0f, 0.0f, "%" },
    { parameterIds::space, "Space", 0.0f, 29.0f, 0.0f, "" },
    { parameterIds::output, "Output", -24.0f, 24.0f, 0.0f, "dB" },
} };

/** The row of an ID, or -1 for an ID outside the table. */
constexpr int parameterIndex (std::string_view id)
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (id == parameterTable[i].id)
            return (int) i;

    return -1;
}

/** The row of an ID known when compiling. */
consteval size_t rowOf (std::string_view id)
{
    const auto row = parameterIndex (id);
    return row >= 0 ? (size_t) row : throw "no such parameter";
}

constexpr bool isChoice (const ParameterRow& row) { return std::string_view (row.id) == parameterIds::space; }

/** The row of an ID, or nullptr for an ID outside the table. */
constexpr const ParameterRow* findParameter (std::string_view id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;

    return nullptr;
}
} // namespace vorn
