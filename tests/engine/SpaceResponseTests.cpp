// SPDX-License-Identifier: GPL-3.0-or-later
// Vorn Lo-Fi Convolution Reverb - the thirty built-in responses, row by row: the format
// each is stored in, the layout of its RIFF container, and the sound itself, measured
// here independently of the generator (tools/generate_spaces.py) and held against the
// design ranges in resources/spaces/design.csv.

#include "engine/ResponseBuilder.h"
#include "engine/SpaceLibrary.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
//==============================================================================
// What each row must be stored as.

struct StoredFormat
{
    // This text is compared with the library entry and the design table, and testNameFor builds
    // the test's name from it.
    const char* name;
    double sampleRate;
    int channels;
    int bits;
    std::vector<std::string> chunks; // every chunk after "WAVE", in file order
};

// Chunk ids are four bytes, so the blanks in "fmt " and "cue " count: walk() copies the raw bytes
// and the lists are compared as they stand. These lists must stay above storedFormats, which
// copies them while statics in this file are initialised from top to bottom.
const std::vector<std::string> plain { "fmt ", "data" };
const std::vector<std::string> withLongTail { "JUNK", "fmt ", "data", "LGWV", "ResU", "cue ", "LIST", "bext" };
const std::vector<std::string> withCueList { "fmt ", "data", "cue ", "LIST" };
const std::vector<std::string> withInnerJunk { "fmt ", "junk", "data" };

// A row's position is its identity: entry n here, vorn::spaceLibrary[n] and the n-th line of the
// design table must describe the same space. The array's size is fixed by numSpaces, so a row left
// out would still compile and leave a null name at the end, which testNameFor would then turn into
// a std::string.
const std::array<StoredFormat, vorn::numSpaces> storedFormats { {
    { "Shallow Cave", 44100, 2, 24, plain },
    { "Glacier Cathedral", 48000, 2, 24, withLongTail },
    { "Abandoned Shipyard", 48000, 2, 24, plain },
    { "Airship Hangar", 44100, 2, 24, plain },
    { "Desert Church Hall", 44100, 2, 24, plain },
    { "Flooded Subway Platform", 44100, 2, 24, plain },
    { "Empty Grain Silo", 44100, 2, 24, plain },
    { "Old Water Reservoir", 44100, 2, 24, plain },
    { "Concrete Stadium Tunnel", 44100, 2, 24, plain },
    { "Graffiti Skate Bowl", 44100, 2, 24, withCueList },
    { "Brick Alleyway", 48000, 2, 24, withLongTail },
    { "Rooftop Atrium", 44100, 2, 24, plain },
    { "Railway Car Interior", 96000, 2, 24, { "JUNK", "fmt ", "data", "LGWV", "bext" } },
    { "Cargo Container", 44100, 2, 24, plain },
    { "Boiler Room", 44100, 2, 24, plain },
    { "Maintenance Shaft", 44100, 2, 24, plain },
    { "Vinyl Listening Booth", 44100, 2, 24, plain },
    { "Motel Bathroom", 44100, 2, 24, withCueList },
    { "Carpeted Closet", 48000, 2, 24, plain },
    { "Foam Whisper Room", 48000, 2, 24, plain },
    { "Cardboard Box Fort", 44100, 2, 24, plain },
    { "Shoe Box Practice Amp", 48000, 2, 24, withInnerJunk },
    { "Coffee Can Echo", 44100, 2, 24, plain },
    { "Metal Lunch Pail", 44100, 2, 24, plain },
    { "Plastic Bucket", 48000, 2, 24, plain },
    { "Ceramic Pitcher", 44100, 2, 24, plain },
    { "Glass Vase", 44100, 2, 24, plain },
    { "Tin Can Telephone", 44100, 2, 24, { "fmt ", "junk", "data", "cue ", "LIST" } },
    { "Altoids Tin", 44100, 2, 24, withCueList },
    { "Matchbox Chamber", 48000, 2, 24, plain },
} };

// Counted from zero in storedFormats, so it has to move if rows are inserted above or reordered.
constexpr int tinCanTelephoneRow = 27;

//==============================================================================
// The design table.

struct DesignRow
{
    // The defaults are meant to fail: -1 equals no row number, and a range of 0 to 0 trips the
    // assertions in DecayLiesInItsDesignRange.
    int index = -1;
    std::string name, kind, materialClass;
    // Limits in seconds for the 60 dB decay that broadbandDecay() estimates.
    double rt60Min = 0.0, rt60Max = 0.0;
};

// Quotes have no special meaning, so a comma inside a name would split it in two. An empty field
// at the very end of a line is dropped: "a,b," gives two fields, not three.
std::vector<std::string> splitCsvLine (const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream (line);
    std::string field;

    while (std::getline (stream, field, ','))
        fields.push_back (field);

    return fields;
}

// Reads the table on first use and keeps it for the whole run. A file that can't be read, or a
// heading that differs from the expected six names, gives an empty table rather than an error, so
// callers must check the size before they index it.
const std::vector<DesignRow>& designTable()
{
    static const std::vector<DesignRow> rows = []
    {
        std::vector<DesignRow> result;
        std::ifstream file (VORN_SOURCE_DIR "/resources/spaces/design.csv");
        std::string line;

        if (! std::getline (file, line)
            || splitCsvLine (line) != std::vector<std::string> { "index", "name", "kind", "material_class", "rt60_min", "rt60_max" })
            return result;

        while (std::getline (file, line))
        {
            // With CRLF line endings getline may leave the '\r' behind. Unless it is removed, a
            // blank line would count as a row with one field and the whole table would be
            // rejected.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            if (line.empty())
                continue;

            const auto fields = splitCsvLine (line);

            // One malformed row discards everything read so far, so HasOneSaneRowPerSpace fails on
            // the size instead of later rows being compared out of step.
            if (fields.size() != 6)
                return std::vector<DesignRow>();

            DesignRow row;
            // Text that doesn't start with a number makes stoi or stod throw. The static is then
            // not initialised, and the next call reads the file again.
            row.index = std::stoi (fields[0]);
            row.name = fields[1];
            row.kind = fields[2];
            row.materialClass = fields[3];
            row.rt60Min = std::stod (fields[4]);
            row.rt60Max = std::stod (fields[5]);
            result.push_back (row);
        }

        return result;
    }();

    return rows;
}

//==============================================================================
// The container, walked by hand.

struct Chunk
{
    std::string id;
    // The size as written in the chunk header: it counts neither the 8 header bytes nor the pad
    // byte after an odd payload.
    std::uint32_t size = 0;
    std::size_t payload = 0; // offset of the chunk's data in the file
};

std::uint32_t readLE32 (const std::uint8_t* p)
{
    // Each byte is widened before it is shifted, because p[3] << 24 on a promoted int could run
    // into the sign bit. The bytes 88 09 04 00 give 0x00040988, or 264600, the byte rate of a 44.1
    // kHz row with 6-byte frames.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint16_t readLE16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

struct Container
{
    bool isRiffWave = false;
    // Length from the RIFF header, which counts everything after its own first 8 bytes.
    std::uint32_t riffLength = 0;
    bool walkedToTheEnd = false; // the chunk list, pad bytes included, ends exactly at the end of the file
    std::vector<Chunk> chunks;

    // Returns the first match, case-sensitive, so "JUNK" doesn't find "junk". The pointer leads
    // into the chunks vector and holds only while that vector is neither changed nor destroyed.
    const Chunk* find (const std::string& id) const
    {
        for (auto& c : chunks)
            if (c.id == id)
                return &c;

        return nullptr;
    }
};

// Lists the chunks straight from the bytes, without the framework's reader, so that the two can be
// checked against each other. Sizes are recorded as written, even if one reaches beyond the file;
// walkedToTheEnd tells whether they add up.
Container walk (const vorn::SpaceEntry& entry)
{
    Container result;
    const auto* bytes = static_cast<const std::uint8_t*> (entry.data);
    const auto size = entry.size;

    // The smallest header is 12 bytes: "RIFF", a 32-bit length and "WAVE". Testing the size first
    // keeps both memcmp calls inside the data.
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return result;

    result.isRiffWave = true;
    result.riffLength = readLE32 (bytes + 4);
    std::size_t pos = 12;

    // A chunk header takes 8 bytes. If 1 to 7 bytes are left over, the loop stops short of the end
    // and walkedToTheEnd stays false.
    while (pos + 8 <= size)
    {
        Chunk c;
        c.id.assign (reinterpret_cast<const char*> (bytes + pos), 4);
        c.size = readLE32 (bytes + pos + 4);
        c.payload = pos + 8;
        result.chunks.push_back (c);
        // RIFF chunks start at even offsets, so an odd payload is followed by a pad byte that its
        // size leaves out. A 5-byte chunk at offset 36 has its payload at 44, and the next header
        // is at 44 + 5 + 1 = 50.
        pos = c.payload + c.size + (c.size & 1u);
    }

    // Equality also catches a last chunk that claims too much, since pos then lands beyond the
    // end.
    result.walkedToTheEnd = (pos == size);
    return result;
}

//==============================================================================
// The sound, decoded through the framework's own WAV reader.

struct Decoded
{
    bool opened = false;
    juce::String formatName;
    double sampleRate = 0;
    int channels = 0;
    int bits = 0;
    // Starts as true so that the integer check can pass only if a reader has said so.
    bool floatingPoint = true;
    juce::StringPairArray metadata;
    std::vector<std::vector<double>> audio; // [channel][frame]

    // Zero means that nothing could be read. Otherwise the channels have equal lengths, so the
    // first speaks for all.
    int frames() const { return audio.empty() ? 0 : (int) audio[0].size(); }
};

Decoded decode (const vorn::SpaceEntry& entry)
{
    Decoded d;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // With false as its last argument the stream reads the entry's bytes in place instead of
    // copying them. That is enough here, because reader and stream both end with this function.
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (entry.data, entry.size, false)));

    if (reader == nullptr)
        return d;

    d.opened = true;
    d.formatName = reader->getFormatName();
    d.sampleRate = reader->sampleRate;
    d.channels = (int) reader->numChannels;
    d.bits = (int) reader->bitsPerSample;
    d.floatingPoint = reader->usesFloatingPointData;
    d.metadata = reader->metadataValues;

    const auto frames = (int) reader->lengthInSamples;
    // Float loses nothing for these rows: its 24-bit significand holds a 24-bit sample exactly.
    // The arithmetic that follows is done in doubles.
    juce::AudioBuffer<float> buffer (d.channels, frames);

    // If the read fails, audio stays empty while opened is true, so tests check frames() as well.
    if (frames > 0 && reader->read (&buffer, 0, frames, 0, true, true))
        for (int ch = 0; ch < d.channels; ++ch)
            d.audio.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + frames);

    return d;
}

//==============================================================================
// Measurements (Schroeder backward integration, least-squares decay fits).

/** A second-order section from the usual bilinear-transform recipes, run in doubles. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The last two inputs and outputs. Copying a section copies this memory too, so a copy starts
    // clean only if its source has never been run.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    enum class Kind
    {
        highPass,
        lowPass,
        bandPass
    };

    Biquad (Kind kind, double frequency, double sampleRate, double q)
    {
        // Angle per sample in radians: 1000 Hz at 48000 Hz gives 2*pi/48, about 0.131. The
        // frequency must lie below half the sample rate.
        const auto w0 = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        const auto cw = std::cos (w0);
        const auto alpha = std::sin (w0) / (2.0 * q);
        const auto a0 = 1.0 + alpha;

        // The gain is 1 in the pass band: at half the sample rate for the high-pass, at 0 Hz for
        // the low-pass, and at the centre for the band-pass. Cascading sections therefore doesn't
        // change the level there.
        if (kind == Kind::highPass)
        {
            b0 = (1 + cw) / 2;
            b1 = -(1 + cw);
            b2 = (1 + cw) / 2;
        }
        else if (kind == Kind::lowPass)
        {
            b0 = (1 - cw) / 2;
            b1 = 1 - cw;
            b2 = (1 - cw) / 2;
        }
        else
        {
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
        }

        // Dividing by a0 here lets process() run without it. The members a1 and a2 get their
        // divided values directly.
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one is overwritten, otherwise both delays
        // would hold the same sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// 1/sqrt(2), the Q of a maximally flat second-order section, which is 3 dB down at its corner.
constexpr double butterworthQ = 0.70710678118654752;
// Centre frequency over bandwidth for one octave. Around 1000 Hz the edges are 707 and 1414 Hz, so
// Q = 1000 / 707 = 1.414.
constexpr double octaveQ = 1.41421356237309505;

/** Energy over time, summed over the channels, after a chain of sections per channel. */
std::vector<double> filteredEnergy (const Decoded& d, const std::vector<Biquad>& prototype)
{
    // Index i is frame i of the response, so positions found in the energy can be used on the
    // samples too.
    std::vector<double> energy ((size_t) d.frames(), 0.0);

    for (auto& channel : d.audio)
    {
        // Each channel gets a fresh copy of the unused prototype. With a shared chain, the ringing
        // left from the end of one channel would run into the start of the next.
        auto chain = prototype;

        for (size_t i = 0; i < channel.size(); ++i)
        {
            auto v = channel[i];

            for (auto& section : chain)
                v = section.process (v);

            // Squares are added, not samples, so channels of opposite phase can't cancel each
            // other.
            energy[i] += v * v;
        }
    }

    return energy;
}

/** The 500 Hz, 1 kHz and 2 kHz octaves together: two Butterworth sections each side. */
std::vector<double> midBandEnergy (const Decoded& d)
{
    using K = Biquad::Kind;
    // The corners are the outer edges of the outer octaves: 500 / sqrt(2) = 354 and 2000 * sqrt(2)
    // = 2828. Two equal sections in series double the slope to 24 dB per octave and put each
    // corner 6 dB down.
    return filteredEnergy (d, { { K::highPass, 354.0, d.sampleRate, butterworthQ },
                                { K::highPass, 354.0, d.sampleRate, butterworthQ },
                                { K::lowPass, 2828.0, d.sampleRate, butterworthQ },
                                { K::lowPass, 2828.0, d.sampleRate, butterworthQ } });
}

std::vector<double> octaveEnergy (const Decoded& d, double centre)
{
    using K = Biquad::Kind;
    // The section is applied twice so that neighbouring octaves leak less into the measurement.
    return filteredEnergy (d, { { K::bandPass, centre, d.sampleRate, octaveQ }, { K::bandPass, centre, d.sampleRate, octaveQ } });
}

/** The same octave run backwards in time: the filter's own ringing lies before the
    response, so what follows a band's peak is the sound's own tail. */
std::vector<double> reversedOctaveEnergy (const Decoded& d, double centre)
{
    // A full copy is reversed, because the decoded response is shared through the cache and must
    // stay as it is.
    auto reversed = d;

    for (auto& channel : reversed.audio)
        std::reverse (channel.begin(), channel.end());

    auto energy = octaveEnergy (reversed, centre);
    // Turns the result round again, so that index i means the same moment as in the file.
    std::reverse (energy.begin(), energy.end());
    return energy;
}

// With an empty chain the samples pass unfiltered, which leaves their plain squares.
std::vector<double> broadbandEnergy (const Decoded& d) { return filteredEnergy (d, {}); }

/** Backward-integrated decay curve in dB, 0 dB at the start. */
std::vector<double> schroederDb (const std::vector<double>& energy)
{
    std::vector<double> curve (energy.size());
    double remaining = 0.0;

    // Summing from the end makes curve[i] the energy still to come from frame i on. Energies of 8,
    // 1, 1 give 10, 2, 1, or 0, -7 and -10 dB. The curve can never rise, so the search for a level
    // finds one clear crossing.
    for (size_t i = energy.size(); i-- > 0;)
    {
        remaining += energy[i];
        curve[i] = remaining;
    }

    const auto total = curve.empty() ? 0.0 : curve[0];

    // The floor of 1.0e-30, or -300 dB, keeps the logarithm finite where nothing remains. For a
    // silent response 0 / 0 is NaN, and std::max keeps it as its first argument; no level is then
    // found and decayTime() returns NaN.
    for (auto& v : curve)
        v = 10.0 * std::log10 (std::max (v / total, 1.0e-30));

    return curve;
}

// Returns -1 if the curve is empty or never falls that far. Callers must test for this before
// using the result as an index.
long firstIndexAtOrBelow (const std::vector<double>& curve, double db)
{
    for (size_t i = 0; i < curve.size(); ++i)
        if (curve[i] <= db)
            return (long) i;

    return -1;
}

/** Seconds for a 60 dB decay, from a least-squares line through the curve between two
    levels. NaN when the curve does not span them. */
double decayTime (const std::vector<double>& curve, double sampleRate, double fromDb, double toDb)
{
    const auto i0 = firstIndexAtOrBelow (curve, fromDb);
    const auto i1 = firstIndexAtOrBelow (curve, toDb);

    // Fewer than five points are too few for a meaningful line, so such a span counts as not
    // measurable.
    if (i0 < 0 || i1 < 0 || i1 - i0 < 4)
        return std::nan ("");

    double st = 0, sy = 0, stt = 0, sty = 0;
    const auto n = (double) (i1 - i0 + 1);

    for (auto i = i0; i <= i1; ++i)
    {
        // Time runs from the start of the file, not from i0. That shifts the line's intercept but
        // not its slope, and only the slope is used.
        const auto t = (double) i / sampleRate;
        st += t;
        sy += curve[(size_t) i];
        stt += t * t;
        sty += t * curve[(size_t) i];
    }

    // The slope is in dB per second: -30 gives 60 / 30 = 2 seconds. A flat or rising line has no
    // decay time and yields NaN.
    const auto slope = (n * sty - st * sy) / (n * stt - st * st);
    return slope < 0 ? -60.0 / slope : std::nan ("");
}

/** The broadband decay figure the design ranges are written for: T20 of the mid band. */
double broadbandDecay (const Decoded& d) { return decayTime (schroederDb (midBandEnergy (d)), d.sampleRate, -5.0, -25.0); }

/** Normalised zero-lag correlation of the first two channels over the late part: from
    where the broadband decay curve passes -10 dB to where it passes -40 dB. */
double lateCorrelation (const Decoded& d)
{
    const auto curve = schroederDb (broadbandEnergy (d));
    // Starting 10 dB down leaves out the direct sound and the strongest early part, which may well
    // be alike in both channels. The caller must make sure that there are two channels.
    const auto i0 = firstIndexAtOrBelow (curve, -10.0);
    const auto i1 = firstIndexAtOrBelow (curve, -40.0);
    double lr = 0, ll = 0, rr = 0;

    // If the curve never reaches -40 dB, i1 is -1 and the loop doesn't run. The result is then 0 /
    // 0, a NaN that the test asserts against.
    for (auto i = i0; i < i1; ++i)
    {
        const auto l = d.audio[0][(size_t) i], r = d.audio[1][(size_t) i];
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }

    // Dividing by both energies removes the level: 1 means identical channels, -1 inverted ones
    // and 0 unrelated ones, even if one is louder.
    return lr / std::sqrt (ll * rr);
}

double peakOf (const Decoded& d)
{
    double peak = 0;

    for (auto& channel : d.audio)
        for (auto v : channel)
            peak = std::max (peak, std::abs (v));

    return peak;
}

//==============================================================================
// Each row decoded and measured once, shared by the tests that need it.

struct Analysis
{
    Decoded decoded;
    Container container;
    // Stays NaN if nothing was decoded. Comparisons with NaN are false, so such a row fails its
    // decay checks instead of passing by chance.
    double decay = std::nan ("");
};

// The row is decoded on first use and kept until the program ends. Slots are filled once and never
// replaced, so references to several rows can be held together. There is no lock, so calls must
// come from one thread.
const Analysis& analysisOf (int row)
{
    static std::array<std::unique_ptr<Analysis>, vorn::numSpaces> cache;
    auto& slot = cache[(size_t) row];

    if (slot == nullptr)
    {
        slot = std::make_unique<Analysis>();
        slot->decoded = decode (vorn::spaceLibrary[row]);
        slot->container = walk (vorn::spaceLibrary[row]);

        if (slot->decoded.frames() > 0)
            slot->decay = broadbandDecay (slot->decoded);
    }

    return *slot;
}

// GoogleTest accepts only letters, digits and underscores in these names, so blanks are dropped:
// row 2 becomes "2_AbandonedShipyard". The leading number keeps names unique.
std::string testNameFor (const testing::TestParamInfo<int>& info)
{
    std::string name = std::to_string (info.param) + "_";

    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold.
    for (auto c : std::string (storedFormats[(size_t) info.param].name))
        if (std::isalnum ((unsigned char) c))
            name += c;

    return name;
}

//==============================================================================
class SpaceResponse : public testing::TestWithParam<int>
{
protected:
    int row() const { return GetParam(); }
    const StoredFormat& format() const { return storedFormats[(size_t) row()]; }
    const vorn::SpaceEntry& entry() const { return vorn::spaceLibrary[row()]; }
    const Analysis& analysis() const { return analysisOf (row()); }

    const DesignRow& design() const
    {
        // Stands in when the table is empty or too short, so the test fails on its values rather
        // than reading out of bounds.
        static const DesignRow missing;
        const auto& table = designTable();
        return (size_t) row() < table.size() ? table[(size_t) row()] : missing;
    }
};

// Ties the three lists together by position; the other tests rely on this when they use one row
// number for all of them.
TEST_P (SpaceResponse, IsTheRowItIsListedAs)
{
    EXPECT_STREQ (entry().name, format().name);
    EXPECT_EQ (design().index, row());
    EXPECT_EQ (design().name, std::string (format().name));
}

TEST_P (SpaceResponse, DecodesAsIntegerPcmWithItsRateChannelsAndBits)
{
    const auto& d = analysis().decoded;
    // Stops here if no reader was found, since the remaining fields would only hold their
    // defaults.
    ASSERT_TRUE (d.opened);
    EXPECT_EQ (d.formatName, "WAV file");
    EXPECT_EQ (d.sampleRate, format().sampleRate);
    EXPECT_EQ (d.channels, format().channels);
    EXPECT_EQ (d.bits, format().bits);
    EXPECT_FALSE (d.floatingPoint);
    EXPECT_GT (d.frames(), 0);
}

// The plug-in's tail comes from the responses' headers, read without decoding: each must give
// the length the response decodes to, and the longest the tail the plug-in reports.
TEST_P (SpaceResponse, ItsHeaderGivesTheLengthItDecodesTo)
{
    double rate = 0.0;
    const auto decoded = vorn::decodeSpaceResponse (row(), &rate);
    // Guards the division below, as rate keeps its 0.0 unless the decoder sets it.
    ASSERT_GT (rate, 0.0);
    EXPECT_DOUBLE_EQ (vorn::spaceResponseSeconds (row()), decoded.getNumSamples() / rate);
    // Only an upper bound for each row. That the longest is actually reached is checked in
    // TheLongestResponseIsTheLongestDecoded.
    EXPECT_GE (vorn::ResponseBuilder::longestResponseSeconds(), vorn::spaceResponseSeconds (row()));
}

TEST_P (SpaceResponse, RiffContainerHasItsChunksInTheirPlaces)
{
    const auto& c = analysis().container;
    ASSERT_TRUE (c.isRiffWave);
    // The RIFF length leaves out the "RIFF" id and the length field itself, hence the 8.
    EXPECT_EQ ((std::size_t) c.riffLength + 8, entry().size);
    EXPECT_TRUE (c.walkedToTheEnd) << "chunk sizes and pad bytes must add up to the file size";

    std::vector<std::string> ids;

    for (auto& chunk : c.chunks)
        ids.push_back (chunk.id);

    // The comparison includes the order, so a moved or repeated chunk fails just like an absent
    // one.
    EXPECT_EQ (ids, format().chunks);

    const auto* bytes = static_cast<const std::uint8_t*> (entry().data);
    const auto* fmt = c.find ("fmt ");
    ASSERT_NE (fmt, nullptr);
    // The 16 bytes hold every field read below, from the format tag at offset 0 to the bits per
    // sample at offset 14.
    ASSERT_GE (fmt->size, 16u);
    const auto* f = bytes + fmt->payload;
    // Bytes per frame over all channels: 2 * 24 / 8 = 6. At 44100 Hz the byte rate must then be
    // 264600.
    const auto blockAlign = format().channels * format().bits / 8;
    EXPECT_EQ (readLE16 (f), 1) << "format tag: integer PCM";
    EXPECT_EQ (readLE16 (f + 2), format().channels);
    EXPECT_EQ (readLE32 (f + 4), (std::uint32_t) format().sampleRate);
    EXPECT_EQ (readLE32 (f + 8), (std::uint32_t) (format().sampleRate * blockAlign));
    EXPECT_EQ (readLE16 (f + 12), blockAlign);
    EXPECT_EQ (readLE16 (f + 14), format().bits);

    const auto* data = c.find ("data");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->size % (std::uint32_t) blockAlign, 0u);
    // The frame count worked out from the container by hand must match what the framework's reader
    // delivered.
    EXPECT_EQ ((int) (data->size / (std::uint32_t) blockAlign), analysis().decoded.frames());

    for (auto& chunk : c.chunks)
    {
        if (chunk.id == "JUNK" || chunk.id == "junk")
        {
            EXPECT_GT (chunk.size, 0u);
            EXPECT_TRUE (std::all_of (bytes + chunk.payload, bytes + chunk.payload + chunk.size, [] (std::uint8_t b) { return b == 0; }))
                << chunk.id << " is padding and holds only zeros";
        }
        else if (chunk.id == "LGWV" || chunk.id == "ResU")
        {
            EXPECT_GT (chunk.size, 0u);
            EXPECT_LE (chunk.size, 64u) << chunk.id << " stays small";
        }
    }
}

TEST_P (SpaceResponse, ExtraChunksAreReadBackAsMetadata)
{
    const auto& d = analysis().decoded;
    const auto& chunks = format().chunks;
    const auto has = [&] (const char* id) { return std::find (chunks.begin(), chunks.end(), id) != chunks.end(); };
    const auto name = juce::String (format().name);

    // Only these three chunks show up as metadata here. A row without them must not report cue
    // points or a software name.
    if (! has ("cue ") && ! has ("LIST") && ! has ("bext"))
    {
        EXPECT_FALSE (d.metadata.containsKey ("NumCuePoints"));
        EXPECT_FALSE (d.metadata.containsKey (juce::WavAudioFormat::riffInfoSoftware));
        return;
    }

    if (has ("cue "))
    {
        EXPECT_EQ (d.metadata.getValue ("NumCuePoints", ""), "1");
    }

    if (has ("LIST"))
    {
        EXPECT_EQ (d.metadata.getValue (juce::WavAudioFormat::riffInfoTitle, "").trim(), name);
        EXPECT_EQ (d.metadata.getValue (juce::WavAudioFormat::riffInfoSoftware, "").trim(), "Ostrel space generator");
    }

    if (has ("bext"))
    {
        EXPECT_EQ (d.metadata.getValue (juce::WavAudioFormat::bwavOriginator, "").trim(), "Ostrel");
        // Only the beginning is fixed; the description may go on after the name.
        EXPECT_TRUE (d.metadata.getValue (juce::WavAudioFormat::bwavDescription, "").startsWith (name));
    }
}

TEST_P (SpaceResponse, PeaksBelowFullScaleWithoutDcAndStartsGently)
{
    const auto& d = analysis().decoded;
    ASSERT_GT (d.frames(), 0);
    const auto peak = peakOf (d);
    EXPECT_LT (peak, 1.0);
    // -1 dBFS is a peak of about 0.891; the tolerance of 0.25 dB admits roughly 0.866 to 0.917.
    EXPECT_NEAR (20.0 * std::log10 (peak), -1.0, 0.25) << "normalised to -1 dBFS";

    for (auto& channel : d.audio)
    {
        double sum = 0, squares = 0;

        for (auto v : channel)
        {
            sum += v;
            squares += v * v;
        }

        const auto mean = sum / (double) channel.size();
        const auto rms = std::sqrt (squares / (double) channel.size());
        // The limit follows the channel's own level: at an rms of 0.05 the mean must stay below
        // 0.00005.
        EXPECT_LT (std::abs (mean), 1.0e-3 * rms) << "DC offset";
        EXPECT_LT (std::abs (channel[0]), 1.0e-3 * peak) << "no click on the very first sample";
    }

    // The direct sound: the response gets loud within the first few milliseconds.
    long firstLoud = -1;

    // Finds the first frame in which either channel comes within 20 dB of the peak. The condition
    // on firstLoud ends the search there.
    for (int i = 0; i < d.frames() && firstLoud < 0; ++i)
        for (auto& channel : d.audio)
            if (std::abs (channel[(size_t) i]) >= 0.1 * peak)
                firstLoud = i;

    EXPECT_GE (firstLoud, 0);
    // 5 ms is 220 whole frames at 44.1 kHz and 480 at 96 kHz, which is why the limit is given in
    // seconds.
    EXPECT_LE ((double) firstLoud / d.sampleRate, 0.005);
}

TEST_P (SpaceResponse, DecayLiesInItsDesignRange)
{
    ASSERT_GT (design().rt60Max, design().rt60Min);
    ASSERT_GT (design().rt60Min, 0.0);
    const auto decay = analysis().decay;
    ASSERT_FALSE (std::isnan (decay));
    EXPECT_GE (decay, design().rt60Min);
    EXPECT_LE (decay, design().rt60Max);
}

TEST_P (SpaceResponse, EndsWhereItHasDecayedAndNoLater)
{
    const auto& d = analysis().decoded;
    const auto frames = d.frames();
    ASSERT_GT (frames, 0);
    EXPECT_LE (frames, (int) std::lround (9.0 * d.sampleRate)) << "at most 9 s";

    // Short-time level (10 ms windows) of the last window against the loudest one.
    const auto energy = broadbandEnergy (d);
    // 441 frames at 44.1 kHz, 480 at 48 kHz and 960 at 96 kHz.
    const auto window = std::max (1, (int) (0.01 * d.sampleRate));
    double loudest = 0, current = 0;

    for (int i = 0; i < frames; ++i)
    {
        // A running sum: each frame is added and the one that leaves the window is taken off.
        // After the loop, current therefore holds the last 10 ms, which the check below depends
        // on.
        current += energy[(size_t) i] - (i >= window ? energy[(size_t) (i - window)] : 0.0);
        loudest = std::max (loudest, current);
    }

    EXPECT_LT (10.0 * std::log10 (current / loudest), -40.0) << "the decay has run its course at the end";

    // Not padded with silence: within its last tenth the response is still audible, or one
    // of its octaves is still dying away as it begins. A file runs on until every octave has fallen
    // 60 dB, and a faint band's tail may lie under the broadband level long before that.
    const auto threshold = std::max (3.0e-5, 4.0 / std::pow (2.0, d.bits - 1));
    // For 24-bit rows the threshold is 3.0e-5, since four quantisation steps are only about
    // 4.8e-7. At 16 bits the steps would decide, at about 1.2e-4.
    long lastAudible = -1;

    // Runs backwards and stops at the last frame in which any channel reaches the threshold; -1
    // means that there is none.
    for (int i = frames; i-- > 0 && lastAudible < 0;)
        for (auto& channel : d.audio)
            if (std::abs (channel[(size_t) i]) >= threshold)
                lastAudible = i;

    // For 10000 frames this is 9000, so the last audible frame must be 9000 or later to meet the
    // first condition.
    const auto lastTenth = (int) (0.9 * frames);
    double liveliestBandDb = -1.0e9;

    for (auto centre : { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 })
    {
        const auto band = reversedOctaveEnergy (d, centre);
        double loudestWindow = 0, atLastTenth = 0, running = 0;

        for (int i = 0; i < frames; ++i)
        {
            running += band[(size_t) i] - (i >= window ? band[(size_t) (i - window)] : 0.0);
            loudestWindow = std::max (loudestWindow, running);
            // Keeps the sum of the window that ends just before the last tenth begins, which is
            // the band's level at that moment.
            atLastTenth = i == lastTenth - 1 ? running : atLastTenth;
        }

        // The best band counts, so one octave still dying away is enough. The floor keeps the
        // logarithm finite for a band that has already gone silent.
        liveliestBandDb = std::max (liveliestBandDb, 10.0 * std::log10 (std::max (atLastTenth / loudestWindow, 1.0e-30)));
    }

    EXPECT_TRUE (lastAudible >= lastTenth || liveliestBandDb >= -75.0)
        << "last audible sample at " << lastAudible << " of " << frames << ", liveliest octave " << liveliestBandDb << " dB at 90 %";
}

TEST_P (SpaceResponse, StereoChannelsAreDecorrelatedInTheTail)
{
    const auto& d = analysis().decoded;

    if (format().channels < 2)
        GTEST_SKIP() << "mono";

    ASSERT_EQ (d.channels, 2);
    const auto r = lateCorrelation (d);
    ASSERT_FALSE (std::isnan (r));
    // The sign doesn't matter here: a strongly inverted pair fails just like a nearly mono one.
    EXPECT_LT (std::abs (r), 0.5);

    // an object heard by a pair of microphones close to it: the same modes, each point's
    // own mix of them, neither dual mono nor out of phase
    if (designTable()[(size_t) GetParam()].kind == "object")
    {
        EXPECT_GE (r, -0.2);
        EXPECT_LE (r, 0.4);
    }
}

// The range excludes its upper end, so each TEST_P above runs once for every row from 0 to
// numSpaces - 1.
INSTANTIATE_TEST_SUITE_P (AllSpaces, SpaceResponse, testing::Range (0, vorn::numSpaces), testNameFor);

//==============================================================================
// Across the rows.

std::vector<int> rowsWhere (const std::function<bool (const DesignRow&)>& predicate)
{
    // Collects the index column, not the position in the table. Callers use it for spaceLibrary
    // and analysisOf(), which works because HasOneSaneRowPerSpace holds the two equal. An empty
    // table gives an empty list, so callers assert a minimum size; otherwise their loops would
    // pass without comparing anything.
    std::vector<int> rows;

    for (auto& r : designTable())
        if (predicate (r))
            rows.push_back (r.index);

    return rows;
}

TEST (SpaceDesignTable, HasOneSaneRowPerSpace)
{
    const auto& table = designTable();
    // Must be fatal, because the loop indexes the table up to numSpaces.
    ASSERT_EQ ((int) table.size(), vorn::numSpaces);
    const std::set<std::string> kinds { "room", "object" };
    const std::set<std::string> classes { "metal",   "glass",  "ceramic", "stone",     "concrete", "wood",
                                          "plastic", "carpet", "foam",    "cardboard", "mixed" };

    for (int i = 0; i < vorn::numSpaces; ++i)
    {
        // Adds the row's name to any failure inside the loop, where the line alone wouldn't tell
        // which row it was.
        SCOPED_TRACE (table[(size_t) i].name);
        EXPECT_EQ (table[(size_t) i].index, i);
        EXPECT_EQ (table[(size_t) i].name, std::string (vorn::spaceLibrary[i].name));
        EXPECT_EQ (kinds.count (table[(size_t) i].kind), 1u);
        EXPECT_EQ (classes.count (table[(size_t) i].materialClass), 1u);
        EXPECT_GT (table[(size_t) i].rt60Min, 0.0);
        EXPECT_GT (table[(size_t) i].rt60Max, table[(size_t) i].rt60Min);
    }
}

TEST (SpaceComparisons, TheLongestResponseIsTheLongestDecoded)
{
    auto longest = 0.0;

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        double rate = 0.0;
        const auto decoded = vorn::decodeSpaceResponse (space, &rate);
        // Compared in seconds, since a row with more frames may still be shorter if its rate is
        // higher.
        longest = std::max (longest, decoded.getNumSamples() / rate);
    }

    EXPECT_DOUBLE_EQ (vorn::ResponseBuilder::longestResponseSeconds(), longest);
}

TEST (SpaceComparisons, TinCanTelephoneIsTheShortestAndJustOver2048Frames)
{
    // its string's echoes run on until every octave has died away before the end fade
    const auto telephone = analysisOf (tinCanTelephoneRow).decoded.frames();
    EXPECT_GT (telephone, 2048);
    EXPECT_LE (telephone, 3000);

    for (int i = 0; i < vorn::numSpaces; ++i)
    {
        if (i != tinCanTelephoneRow)
        {
            // This counts frames, not seconds, so rows at 48 and 96 kHz are held to the same
            // number despite their shorter frames.
            EXPECT_GT (analysisOf (i).decoded.frames(), telephone) << vorn::spaceLibrary[i].name;
        }
    }
}

TEST (SpaceComparisons, LargeSpacesRingAndLastLongerThanAnyObject)
{
    // A room counts as large by the upper limit of its design range, not by its measured decay, so
    // the measurement can't choose its own test set.
    const auto large = rowsWhere ([] (const DesignRow& r) { return r.kind == "room" && r.rt60Max > 2.0; });
    const auto objects = rowsWhere ([] (const DesignRow& r) { return r.kind == "object"; });
    ASSERT_GE (large.size(), 5u);
    ASSERT_GE (objects.size(), 5u);

    for (auto big : large)
        for (auto small : objects)
        {
            const auto& a = analysisOf (big);
            const auto& b = analysisOf (small);
            EXPECT_GT (a.decay, b.decay) << vorn::spaceLibrary[big].name << " vs " << vorn::spaceLibrary[small].name;
            // Frames are divided by the rate because rows differ: 48000 frames last 1 s at 48 kHz
            // but 0.5 s at 96 kHz.
            EXPECT_GT ((double) a.decoded.frames() / a.decoded.sampleRate, (double) b.decoded.frames() / b.decoded.sampleRate)
                << vorn::spaceLibrary[big].name << " vs " << vorn::spaceLibrary[small].name;
        }
}

TEST (SpaceComparisons, MetalAndGlassObjectsRingLongerThanCardboardAndFoam)
{
    const auto ringing =
        rowsWhere ([] (const DesignRow& r) { return r.kind == "object" && (r.materialClass == "metal" || r.materialClass == "glass"); });
    // Unlike the list above, this one doesn't ask for the kind, so rooms and objects of these
    // materials both count.
    const auto damped = rowsWhere ([] (const DesignRow& r) { return r.materialClass == "cardboard" || r.materialClass == "foam"; });
    ASSERT_GE (ringing.size(), 3u);
    ASSERT_GE (damped.size(), 3u);

    // Every pair is compared, so the shortest ringing object must still outlast the longest damped
    // row.
    for (auto a : ringing)
        for (auto b : damped)
            EXPECT_GT (analysisOf (a).decay, analysisOf (b).decay) << vorn::spaceLibrary[a].name << " vs " << vorn::spaceLibrary[b].name;
}

TEST (SpaceComparisons, HardRoomsRingLongerThanSoftRooms)
{
    const auto hard = rowsWhere (
        [] (const DesignRow& r)
        { return r.kind == "room" && (r.materialClass == "stone" || r.materialClass == "concrete" || r.materialClass == "metal"); });
    const auto soft = rowsWhere (
        [] (const DesignRow& r)
        { return r.kind == "room" && (r.materialClass == "carpet" || r.materialClass == "foam" || r.materialClass == "cardboard"); });
    ASSERT_GE (hard.size(), 5u);
    ASSERT_GE (soft.size(), 2u);

    for (auto a : hard)
        for (auto b : soft)
            EXPECT_GT (analysisOf (a).decay, 2.0 * analysisOf (b).decay)
                << vorn::spaceLibrary[a].name << " vs " << vorn::spaceLibrary[b].name;
}

TEST (SpaceComparisons, InEveryRoomTheHighsDieSooner)
{
    const auto rooms = rowsWhere ([] (const DesignRow& r) { return r.kind == "room"; });
    ASSERT_GE (rooms.size(), 10u);

    for (auto i : rooms)
    {
        const auto& d = analysisOf (i).decoded;
        // Both bands use the same filter shape and the same span of -5 to -25 dB, so the two
        // figures differ only through the sound and the band's centre.
        const auto at1k = decayTime (schroederDb (octaveEnergy (d, 1000.0)), d.sampleRate, -5.0, -25.0);
        const auto at8k = decayTime (schroederDb (octaveEnergy (d, 8000.0)), d.sampleRate, -5.0, -25.0);
        // Reports a band whose decay couldn't be measured as such, instead of as a failed
        // comparison.
        ASSERT_FALSE (std::isnan (at1k) || std::isnan (at8k)) << vorn::spaceLibrary[i].name;
        EXPECT_LT (at8k, at1k) << vorn::spaceLibrary[i].name;
    }
}
} // namespace
