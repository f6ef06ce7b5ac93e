/*
 * Holds the table of embedded responses and reads them from memory. The length query and the full
 * decode open a response through the same helper, so they refuse the same indices and headers. The
 * display names are copied out of the table once, at static initialisation, and keep its row
 * order.
 */
#include "SpaceLibrary.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vorn
{
// Token pasting derives the size's symbol from the resource's, so the pointer and the byte count
// of a row can't come from different resources.
#define VORN_SPACE(displayName, resource)                                           \
    {                                                                               \
        displayName, BinaryData::resource, (std::size_t) BinaryData::resource##Size \
    }

// More rows than numSpaces won't compile, but fewer would: the remaining entries would be zeroed,
// with null names and data. Change the count and the rows together.
const SpaceEntry spaceLibrary[numSpaces] = {
    VORN_SPACE ("Shallow Cave", Shallow_Cave_wav),
    VORN_SPACE ("Glacier Cathedral", Glacier_Cathedral_wav),
    VORN_SPACE ("Abandoned Shipyard", Abandoned_Shipyard_wav),
    VORN_SPACE ("Airship Hangar", Airship_Hangar_wav),
    VORN_SPACE ("Desert Church Hall", Desert_Church_Hall_wav),
    VORN_SPACE ("Flooded Subway Platform", Flooded_Subway_Platform_wav),
    VORN_SPACE ("Empty Grain Silo", Empty_Grain_Silo_wav),
    VORN_SPACE ("Old Water Reservoir", Old_Water_Reservoir_wav),
    VORN_SPACE ("Concrete Stadium Tunnel", Concrete_Stadium_Tunnel_wav),
    VORN_SPACE ("Graffiti Skate Bowl", Graffiti_Skate_Bowl_wav),
    VORN_SPACE ("Brick Alleyway", Brick_Alleyway_wav),
    VORN_SPACE ("Rooftop Atrium", Rooftop_Atrium_wav),
    VORN_SPACE ("Railway Car Interior", Railway_Car_Interior_wav),
    VORN_SPACE ("Cargo Container", Cargo_Container_wav),
    VORN_SPACE ("Boiler Room", Boiler_Room_wav),
    VORN_SPACE ("Maintenance Shaft", Maintenance_Shaft_wav),
    VORN_SPACE ("Vinyl Listening Booth", Vinyl_Listening_Booth_wav),
    VORN_SPACE ("Motel Bathroom", Motel_Bathroom_wav),
    VORN_SPACE ("Carpeted Closet", Carpeted_Closet_wav),
    VORN_SPACE ("Foam Whisper Room", Foam_Whisper_Room_wav),
    VORN_SPACE ("Cardboard Box Fort", Cardboard_Box_Fort_wav),
    VORN_SPACE ("Shoe Box Practice Amp", Shoe_Box_Practice_Amp_wav),
    VORN_SPACE ("Coffee Can Echo", Coffee_Can_Echo_wav),
    VORN_SPACE ("Metal Lunch Pail", Metal_Lunch_Pail_wav),
    VORN_SPACE ("Plastic Bucket", Plastic_Bucket_wav),
    VORN_SPACE ("Ceramic Pitcher", Ceramic_Pitcher_wav),
    VORN_SPACE ("Glass Vase", Glass_Vase_wav),
    VORN_SPACE ("Tin Can Telephone", Tin_Can_Telephone_wav),
    VORN_SPACE ("Altoids Tin", Altoids_Tin_wav),
    VORN_SPACE ("Matchbox Chamber", Matchbox_Chamber_wav),
};

#undef VORN_SPACE

namespace
{
/** A reader of the space's embedded response, or nothing for an index outside the table or a
    header that cannot be read or promises no samples. */
std::unique_ptr<juce::AudioFormatReader> openSpaceResponse (int spaceIndex)
{
    if (spaceIndex < 0 || spaceIndex >= numSpaces)
        return {};

    const auto& entry = spaceLibrary[spaceIndex];

    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    // The false makes the stream read the embedded bytes where they lie instead of copying them.
    // The reader takes over the stream and can outlive the format manager, which is only needed to
    // create it.
    std::unique_ptr<juce::AudioFormatReader> reader (
        formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (entry.data, entry.size, false)));

    // The reader counts samples in 64 bits and an AudioBuffer in int, so the upper limit keeps the
    // cast in decodeSpaceResponse from truncating.
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    return reader;
}
} // namespace

double spaceResponseSeconds (int spaceIndex)
{
    const auto reader = openSpaceResponse (spaceIndex);
    // For example, 96000 samples at 48000 Hz last 2 seconds. A rate of zero gives 0 instead of a
    // division by zero.
    return reader != nullptr && reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
}

juce::AudioBuffer<float> decodeSpaceResponse (int spaceIndex, double* recordedRate)
{
    const auto reader = openSpaceResponse (spaceIndex);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> response ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&response, 0, response.getNumSamples(), 0, true, true))
        return {};

    // Written only once the samples have been read, so after a failure the caller's variable keeps
    // the value it had.
    if (recordedRate != nullptr)
        *recordedRate = reader->sampleRate;

    return response;
}

// "Shallow Cave" becomes "Shallow_Cave_png".
juce::String pictureResourceName (const juce::String& spaceName) { return spaceName.replace (" ", "_") + "_png"; }
} // namespace vorn

static juce::StringArray collectSpaceNames()
{
    juce::StringArray names;

    // Row order is kept, so an index into the names is also an index into the table.
    for (const auto& entry : vorn::spaceLibrary)
        names.add (entry.name);

    return names;
}

// Defined in the same translation unit as the table and after it: static initialisation
// within one unit runs in order, so the table is complete when the names are collected.
const juce::StringArray spaceNames = collectSpaceNames();
