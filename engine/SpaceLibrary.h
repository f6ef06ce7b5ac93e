#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

namespace vorn
{
/** One built-in space: its display name and the embedded WAV bytes of its response. */
struct SpaceEntry
{
    const char* name;
    const void* data;
    std::size_t size;
};

constexpr int numSpaces = 30;

/** The list holds the rooms first, then the small objects, from this index on. */
constexpr int firstSmallObject = 20;

/** The thirty spaces in "space" parameter order. Saved projects store the row index, so a
    row may never move. */
extern const SpaceEntry spaceLibrary[numSpaces];

/** The space's embedded response, decoded from memory at its recorded rate (given back
    through recordedRate when asked); a buffer with no channels for an index outside the
    table or data that cannot be read. */
juce::AudioBuffer<float> decodeSpaceResponse (int spaceIndex, double* recordedRate = nullptr);

/** How long the space's embedded response lasts, in seconds, read from its header alone (no
    sample is decoded, so the response's data stays untouched); 0 where decodeSpaceResponse
    would give nothing for want of a header. */
double spaceResponseSeconds (int spaceIndex);

/** Bundle identifier of a space's picture: the display name with spaces turned into "_",
    followed by "_png". */
juce::String pictureResourceName (const juce::String& spaceName);
} // namespace vorn

/** The display names of the spaces in row order: the choices of "space" and the items of the
    window's selector. Filled during static initialisation and never changed afterwards. */
extern const juce::StringArray spaceNames;
