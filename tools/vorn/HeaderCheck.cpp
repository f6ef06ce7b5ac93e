/*
 * Walks the header of a WAV, AIFF or FLAC file and refuses, with a message, what vorn does not
 * read or what contradicts itself. checkHeader picks a walker by the file's magic bytes. The WAV
 * and AIFF walkers go chunk by chunk, gathering the format until they meet the sample data; the
 * FLAC walker goes through the metadata blocks to the one marked last. Each returns the declared
 * frames and rate, and the first two also note when fewer frames are present. Refusals end in
 * failRuntime, which throws.
 */
#include "HeaderCheck.h"

#include "Failure.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace vorn
{
namespace
{
constexpr int wavFormatExtensible = 0xfffe;

// A metadata chunk longer than this is not metadata any program writes.
constexpr juce::int64 largestMetadataChunk = 16 << 20;

// The bound keeps the rounded rate within a 64-bit integer. Infinity and NaN, which a damaged AIFF
// rate can produce, get words instead.
juce::String rateText (double rate)
{
    return std::isfinite (rate) && std::abs (rate) < 1.0e15 ? juce::String ((juce::int64) std::llround (rate)) + " Hz"
                                                            : juce::String ("no rate a number can hold");
}

// Being noreturn, it lets the WAV and AIFF walkers end on a refusal without a return value.
[[noreturn]] void refuse (const juce::File& file, const juce::String& reason) { failRuntime (file.getFullPathName() + " " + reason); }

juce::String chunkName (const char* id)
{
    juce::String name;

    // Printable ASCII, 32 to 126, is kept and any other byte becomes a question mark, so a damaged
    // id cannot put control characters in the message.
    for (int i = 0; i < 4; ++i)
        name += juce::isPositiveAndBelow ((int) (unsigned char) id[i] - 32, 95) ? juce::String::charToString (id[i]) : juce::String ("?");

    return "\"" + name + "\"";
}

void checkRate (const juce::File& file, double rate)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (! (rate >= lowestFileRate && rate <= highestFileRate))
        refuse (file, "is at " + rateText (rate) + "; vorn renders files at 8 kHz to 768 kHz");
}

void checkChannels (const juce::File& file, int channels)
{
    if (channels < 1 || channels > 2)
        refuse (file, "has " + juce::String (channels) + " channels; vorn takes mono or stereo");
}

// A chunk must end inside the file; the sample data may run short, and is trimmed.
void checkChunkEnd (const juce::File& file, const char* id, juce::int64 end, juce::int64 fileSize)
{
    // One byte of overrun is tolerated: in a 1000-byte file a chunk ending at 1001 passes, and one
    // ending at 1002 is refused.
    if (end > fileSize + 1)
        refuse (file,
                "is damaged: its " + chunkName (id) + " chunk runs " + juce::String (end - fileSize) + " bytes past the end of the file");
}

/** One chunk's header, RIFF's (little-endian sizes) or AIFF's (big-endian), read from where
    the stream stands; its body follows, padded to an even length. */
struct ChunkHeader
{
    char id[4] {};
    // The size as declared, without the padding byte, and the position of the body's first byte.
    juce::int64 size = 0, start = 0;

    // Where the next chunk begins: a body of 5 bytes at 20 ends at 26, after one byte of padding.
    juce::int64 end() const { return start + size + (size & 1); }
    bool is (const char* name) const { return std::memcmp (id, name, 4) == 0; }
};

std::optional<ChunkHeader> nextChunk (juce::InputStream& in, bool bigEndian)
{
    // Fewer than eight bytes left cannot hold a header, which ends the walk.
    if (in.getPosition() + 8 > in.getTotalLength())
        return {};

    ChunkHeader chunk;
    in.read (chunk.id, 4);
    // Going through unsigned keeps sizes of 2 GiB and more from turning negative.
    chunk.size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
    chunk.start = in.getPosition();
    return chunk;
}

//==============================================================================
HeaderFacts walkWav (const juce::File& file, juce::InputStream& in, bool isRf64)
{
    const auto fileSize = in.getTotalLength();
    // Skips the RIFF or RF64 id, the overall size and the WAVE id. The overall size is not used.
    in.setPosition (12);

    WavLayout layout;
    // Stays -1 until a ds64 chunk supplies the real size of the sample data.
    juce::int64 rf64DataBytes = -1;
    auto hasFormat = false;

    while (const auto chunk = nextChunk (in, false))
    {
        const auto& [id, size, start] = *chunk;
        const auto is = [&chunk] (const char* name) { return chunk->is (name); };

        if (is ("data"))
        {
            // The format must be known by now, because the frame size is computed from it.
            if (! hasFormat)
                refuse (file, "is damaged: its sample data comes before its format");

            layout.dataStart = start;
            // An RF64 file writes 0xffffffff here when the true size is in its ds64 chunk. If none
            // came before, the -1 is caught just below.
            layout.declaredBytes = isRf64 && size == 0xffffffff ? rf64DataBytes : size;

            if (layout.declaredBytes < 0)
                refuse (file, "is damaged: an RF64 file without its sizes");

            const auto bits = layout.bitsPerSample;
            const auto isRead =
                layout.format == wavFormatFloat ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;

            if (! isRead)
                refuse (file, "has " + juce::String (layout.bitsPerSample) + "-bit "
                                  + (layout.format == wavFormatFloat ? "float" : "integer")
                                  + " samples, which vorn does not read (8, 16, 24 or 32-bit integer, 32 or 64-bit float)");

            HeaderFacts facts;
            facts.wav = layout;
            facts.sampleRate = layout.sampleRate;
            facts.framesDeclared = layout.declaredBytes / layout.bytesPerFrame();
            // With 4 bytes to a frame, 4000 bytes declared and 3000 left in the file give 1000
            // frames declared and 750 there. framesPresent is set only when the file falls short
            // like this.
            const auto framesThere = juce::jmax ((juce::int64) 0, fileSize - start) / layout.bytesPerFrame();

            if (framesThere < facts.framesDeclared)
                facts.framesPresent = framesThere;

            return facts;
        }

        // The data chunk has returned already, so this strict check covers only the other chunks.
        checkChunkEnd (file, id, start + size, fileSize);

        if (is ("ds64") && size >= 16)
        {
            // The first eight bytes are the size of the whole file; the data size follows.
            in.skipNextBytes (8);
            rf64DataBytes = in.readInt64();
        }
        else if (is ("fmt "))
        {
            if (size < 16)
                refuse (file, "is damaged: its format chunk is " + juce::String (size) + " bytes long");

            layout.format = (juce::uint16) in.readShort();
            layout.numChannels = (juce::uint16) in.readShort();
            layout.sampleRate = (double) (juce::uint32) in.readInt();
            // Passes over the byte rate and the block alignment, which are not checked against the
            // other fields.
            in.skipNextBytes (6);
            layout.bitsPerSample = (juce::uint16) in.readShort();

            // The sub-format GUID of an extensible header begins with the plain format tag.
            if (layout.format == wavFormatExtensible && size >= 40)
            {
                // Passes over the extension's size, the valid bits and the channel mask, two, two
                // and four bytes.
                in.skipNextBytes (8);
                layout.format = (juce::uint16) in.readShort();
            }

            if (layout.format != wavFormatPcm && layout.format != wavFormatFloat)
                refuse (file, "holds samples in WAV format " + juce::String (layout.format) + "; vorn reads integer and float samples");

            checkChannels (file, layout.numChannels);
            checkRate (file, layout.sampleRate);
            // Set only after the checks above have passed, so the data branch can rely on the
            // format.
            hasFormat = true;
        }
        else if (is ("cue "))
        {
            // A reader allocates as many cue points as the count says.
            if (size < 4 || (juce::int64) (juce::uint32) in.readInt() * 24 > size - 4)
                refuse (file, "is damaged: its cue chunk lists more points than it holds");
        }
        else if (is ("smpl"))
        {
            // The fixed part is 36 bytes with the loop count at offset 28, and each loop takes 24
            // bytes: a chunk of 60 bytes has room for one. A shorter chunk is passed over.
            if (size >= 36)
            {
                in.skipNextBytes (28);

                if ((juce::int64) (juce::uint32) in.readInt() * 24 > size - 36)
                    refuse (file, "is damaged: its sampler chunk lists more loops than it holds");
            }
        }
        else if (size > largestMetadataChunk)
        {
            refuse (file, "is damaged: its " + chunkName (id) + " chunk claims " + juce::String (size) + " bytes");
        }

        // Seeks from the chunk's own start, so it does not matter how much of the body a branch
        // has read.
        if (! in.setPosition (chunk->end()))
            break;
    }

    refuse (file, "is damaged: it has no sample data");
}

//==============================================================================
// The 80-bit extended float of an AIFF header, or not a number if it is not a plain one.
double extendedFloat (const unsigned char* bytes)
{
    // Fifteen bits of exponent below the sign bit, then a 64-bit mantissa whose top bit is the
    // whole part.
    const auto exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    const auto mantissa = juce::ByteOrder::bigEndianInt64 (bytes + 2);

    // Negative numbers, infinities and NaN all become NaN, which checkRate refuses.
    if ((bytes[0] & 0x80) != 0 || exponent == 0x7fff)
        return std::nan ("");

    // The exponent's bias is 16383, and 63 more moves the point past the mantissa's fraction bits.
    // For 44100 the exponent is 16398, so the mantissa, 44100 shifted left by 48, is scaled by 2
    // to the -48.
    return std::ldexp ((double) (juce::uint64) mantissa, exponent - 16383 - 63);
}

HeaderFacts walkAiff (const juce::File& file, juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    in.setPosition (12);

    HeaderFacts facts;
    auto hasCommon = false;
    int numChannels = 0, bitsPerSample = 0;

    while (const auto chunk = nextChunk (in, true))
    {
        const auto& [id, size, start] = *chunk;
        const auto is = [&chunk] (const char* name) { return chunk->is (name); };

        if (is ("SSND"))
        {
            if (! hasCommon)
                refuse (file, "is damaged: its sample data comes before its format");

            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            // The body opens with two four-byte fields, the offset and the block size, and the
            // samples start offset bytes after them. A size beyond the file's end is cut to what
            // is there.
            const auto bytesThere = juce::jmin (size, fileSize - start) - 8 - offset;
            // The COMM checks guarantee at least one channel of 8 bits, so the divisor is never 0.
            // For 16-bit stereo it is 4, and 2000 bytes hold 500 frames.
            const auto framesThere = juce::jmax ((juce::int64) 0, bytesThere) / (numChannels * bitsPerSample / 8);

            if (framesThere < facts.framesDeclared)
                facts.framesPresent = framesThere;

            return facts;
        }

        checkChunkEnd (file, id, start + size, fileSize);

        if (is ("COMM"))
        {
            if (size < 18)
                refuse (file, "is damaged: its format chunk is " + juce::String (size) + " bytes long");

            numChannels = (juce::uint16) in.readShortBigEndian();
            facts.framesDeclared = (juce::int64) (juce::uint32) in.readIntBigEndian();
            bitsPerSample = (juce::uint16) in.readShortBigEndian();

            unsigned char rate[10] {};
            in.read (rate, 10);
            facts.sampleRate = extendedFloat (rate);

            // A chunk too short to name a compression counts as uncompressed.
            char compression[4] { 'N', 'O', 'N', 'E' };

            // The framework's reader takes the four bytes after the rate as the compression,
            // AIFF or AIFC, wherever the chunk has them.
            if (size >= 22)
                in.read (compression, 4);

            const auto isFloat = std::memcmp (compression, "fl32", 4) == 0 || std::memcmp (compression, "FL32", 4) == 0;
            const auto isInteger = std::memcmp (compression, "NONE", 4) == 0 || std::memcmp (compression, "twos", 4) == 0
                                   || std::memcmp (compression, "sowt", 4) == 0;

            if (! isFloat && ! isInteger)
                refuse (file, "holds samples compressed as " + chunkName (compression) + ", which vorn does not read");

            // Float samples must be 32-bit here, while the WAV walker also takes 64-bit ones.
            if (isFloat ? bitsPerSample != 32 : (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
                refuse (file, "has " + juce::String (bitsPerSample) + "-bit " + (isFloat ? "float" : "integer")
                                  + " samples, which vorn does not read (8, 16, 24 or 32-bit integer, 32-bit float)");

            checkChannels (file, numChannels);
            checkRate (file, facts.sampleRate);
            hasCommon = true;
        }
        else if (size > largestMetadataChunk)
        {
            refuse (file, "is damaged: its " + chunkName (id) + " chunk claims " + juce::String (size) + " bytes");
        }

        if (! in.setPosition (chunk->end()))
            break;
    }

    refuse (file, "is damaged: it has no sample data");
}

//==============================================================================
HeaderFacts walkFlac (const juce::File& file, juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    in.setPosition (4);

    HeaderFacts facts;
    auto hasStreamInfo = false;

    for (auto last = false; ! last;)
    {
        unsigned char header[4] {};

        if (in.read (header, 4) != 4)
            refuse (file, "is damaged: its metadata ends before its audio begins");

        // The top bit marks the final metadata block; the other seven bits are its type.
        last = (header[0] & 0x80) != 0;
        const auto type = header[0] & 0x7f;
        // A 24-bit big-endian length that excludes these four header bytes.
        const auto size = (juce::int64) ((header[1] << 16) | (header[2] << 8) | header[3]);
        const auto start = in.getPosition();

        if (start + size > fileSize)
            refuse (file,
                    "is damaged: a metadata block runs " + juce::String (start + size - fileSize) + " bytes past the end of the file");

        // Type 0 is the stream information, the one block whose content is read; the others are
        // only checked to fit in the file.
        if (type == 0)
        {
            if (size < 34)
                refuse (file, "is damaged: its stream information is " + juce::String (size) + " bytes long");

            unsigned char info[34] {};
            in.read (info, 34);
            // Twenty bits across three bytes: 0x0A, 0xC4 and a high nibble of 4 give 40960 + 3136
            // + 4 = 44100.
            facts.sampleRate = (double) ((info[10] << 12) | (info[11] << 4) | (info[12] >> 4));
            // Channels and bits per sample are stored less one, so a stored 1 means stereo and a
            // stored 15 means 16 bits.
            const auto channels = ((info[12] >> 1) & 0x07) + 1;
            const auto bits = (((info[12] & 0x01) << 4) | (info[13] >> 4)) + 1;
            // A 36-bit count: four bits from this byte above the 32 that follow. FLAC uses 0 for
            // an unknown length.
            facts.framesDeclared = ((juce::int64) (info[13] & 0x0f) << 32) | (juce::int64) juce::ByteOrder::bigEndianInt (info + 14);

            if (bits < 4 || bits > 32)
                refuse (file, "has " + juce::String (bits) + "-bit samples, which FLAC does not define (4 to 32 bits)");

            checkChannels (file, channels);
            checkRate (file, facts.sampleRate);
            hasStreamInfo = true;
        }

        in.setPosition (start + size);
    }

    if (! hasStreamInfo)
        refuse (file, "is damaged: it has no stream information");

    // Compressed frames have no fixed size, so framesPresent is not worked out here.
    return facts;
}
} // namespace

HeaderFacts checkHeader (const juce::File& file)
{
    const auto stream = file.createInputStream();

    if (stream == nullptr)
        return {};

    char magic[12] {};

    // A file of 4 to 11 bytes goes on with the rest of magic zero, so the tests at offset 8 fail
    // for it.
    if (stream->read (magic, 12) < 4)
        return {};

    const auto is = [&magic] (int at, const char* id) { return std::memcmp (magic + at, id, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return walkWav (file, *stream, is (0, "RF64"));

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return walkAiff (file, *stream);

    if (is (0, "fLaC"))
        return walkFlac (file, *stream);

    // Any other format, Ogg included, gets default facts and no refusal, the same as a file that
    // cannot be opened.
    return {};
}
} // namespace vorn
