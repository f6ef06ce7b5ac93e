#pragma once

// What saved projects, automation and users rely on, written out by hand rather than read from
// the code that builds it: the parameters' IDs, names, ranges, defaults and order, and the
// spaces' names in order. A test that compared the plug-in with its own table could not see
// a changed range or a renamed space, which no saved project would survive.

#include "../processor/ParameterTable.h"

#include <array>

namespace vorn::golden
{
inline constexpr std::array<ParameterRow, 11> parameters { {
    { "reverb", "Reverb", 0.0f, 100.0f, 50.0f, "%" },
    { "lofi", "Lo-Fi", 0.0f, 100.0f, 0.0f, "%" },
    { "input", "Input", -24.0f, 24.0f, 0.0f, "dB" },
    { "predelay", "PreDelay", 1.0f, 200.0f, 20.0f, "ms" },
    { "length", "Length", 1.0f, 100.0f, 100.0f, "%" },
    { "width", "Width", 0.0f, 100.0f, 100.0f, "%" },
    { "preamp", "Preamp", 0.0f, 24.0f, 0.0f, "dB" },
    { "noise", "Noise", 0.0f, 100.0f, 0.0f, "%" },
    { "flutter", "Flutter", 0.0f, 100.0f, 0.0f, "%" },
    { "space", "Space", 0.0f, 29.0f, 0.0f, "" },
    { "output", "Output", -24.0f, 24.0f, 0.0f, "dB" },
} };

inline constexpr std::array<const char*, 30> spaceNames { {
    "Shallow Cave",          "Glacier Cathedral",     "Abandoned Shipyard",
    "Airship Hangar",        "Desert Church Hall",    "Flooded Subway Platform",
    "Empty Grain Silo",      "Old Water Reservoir",   "Concrete Stadium Tunnel",
    "Graffiti Skate Bowl",   "Brick Alleyway",        "Rooftop Atrium",
    "Railway Car Interior",  "Cargo Container",       "Boiler Room",
    "Maintenance Shaft",     "Vinyl Listening Booth", "Motel Bathroom",
    "Carpeted Closet",       "Foam Whisper Room",     "Cardboard Box Fort",
    "Shoe Box Practice Amp", "Coffee Can Echo",       "Metal Lunch Pail",
    "Plastic Bucket",        "Ceramic Pitcher",       "Glass Vase",
    "Tin Can Telephone",     "Altoids Tin",           "Matchbox Chamber",
} };
} // namespace vorn::golden
