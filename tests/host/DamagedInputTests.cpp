// vorn's reading of an input file, in process: damaged files of every format vorn takes are
// refused with one line, or read at their true length, and none crashes or hangs the reader.
// The table holds the damaged headers that once crashed, hung or silently rendered silence; the
// seeded run mutates valid files of each format the way a fuzzer does.

#include "../../tools/vorn/Failure.h"
#include "../../tools/vorn/InputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Bytes = std::vector<char>;

void putLittle (Bytes& bytes, juce::uint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
}

void putBig (Bytes& bytes, juce::uint64 value, int size)
{
    for (int i = size; --i >= 0;)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
}

void putText (Bytes& bytes, const char* text) { bytes.insert (bytes.end(), text, text + std::strlen (text)); }

struct Chunk
{
    const char* id;
    Bytes body;
    juce::int64 declaredSize = -1; // -1: the body's own size
};

/** A WAV file: RIFF, its chunks in order, each with its size. */
Bytes riff (const std::vector<Chunk>& chunks)
{
    Bytes bytes;
    putText (bytes, "RIFF");
    putLittle (bytes, 0, 4);
    putText (bytes, "WAVE");

    for (const auto& chunk : chunks)
    {
        putText (bytes, chunk.id);
        putLittle (bytes, (juce::uint64) (chunk.declaredSize >= 0 ? chunk.declaredSize : (juce::int64) chunk.body.size()), 4);
        bytes.insert (bytes.end(), chunk.body.begin(), chunk.body.end());

        if (chunk.body.size() % 2 != 0)
            bytes.push_back (0);
    }

    const auto riffSize = (juce::uint32) (bytes.size() - 8);
    std::memcpy (bytes.data() + 4, &riffSize, 4);
    return bytes;
}

Chunk wavFormat (int format, int channels, juce::uint32 rate, int bits)
{
    Bytes body;
    putLittle (body, (juce::uint64) format, 2);
    putLittle (body, (juce::uint64) channels, 2);
    putLittle (body, rate, 4);
    putLittle (body, (juce::uint64) rate * (juce::uint64) (channels * bits / 8), 4);
    putLittle (body, (juce::uint64) (channels * bits / 8), 2);
    putLittle (body, (juce::uint64) bits, 2);
    return { "fmt ", body };
}

Chunk wavData (int frames, int channels, int bits)
{
    Bytes body;

    for (int i = 0; i < frames * channels; ++i)
        putLittle (body, (juce::uint64) (juce::int64) (std::sin (i * 0.05) * 8000.0), bits / 8);

    return { "data", body };
}

/** An AIFF or AIFC file: FORM, COMM and SSND. */
Bytes aiff (bool aifc, const char* compression, int channels, juce::uint32 declaredFrames, int bits, double rate, int framesThere)
{
    Bytes comm;
    putBig (comm, (juce::uint64) channels, 2);
    putBig (comm, declaredFrames, 4);
    putBig (comm, (juce::uint64) bits, 2);

    // The rate as an 80-bit extended float.
    int exponent = 0;
    const auto mantissa = std::frexp (rate, &exponent);
    putBig (comm, (juce::uint64) (16383 + exponent - 1), 2);
    putBig (comm, (juce::uint64) std::ldexp (mantissa, 64), 8);

    if (aifc)
    {
        putText (comm, compression);
        putBig (comm, 0, 2);
    }

    Bytes ssnd;
    putBig (ssnd, 0, 8);

    for (int i = 0; i < framesThere * channels; ++i)
        putBig (ssnd, (juce::uint64) (juce::int64) (std::sin (i * 0.05) * 8000.0), juce::jmax (1, bits / 8));

    Bytes bytes;
    putText (bytes, "FORM");
    putBig (bytes, 0, 4);
    putText (bytes, aifc ? "AIFC" : "AIFF");

    for (const auto& [id, body] : { std::pair { "COMM", comm }, std::pair { "SSND", ssnd } })
    {
        putText (bytes, id);
        putBig (bytes, body.size(), 4);
        bytes.insert (bytes.end(), body.begin(), body.end());
    }

    const auto formSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) (bytes.size() - 8));
    std::memcpy (bytes.data() + 4, &formSize, 4);
    return bytes;
}

/** A valid file of a compressed format, written by the framework's writer through a file
    (the writers finish their streams when deleted). */
Bytes encodedFile (juce::AudioFormat& format, const juce::File& scratch, int frames)
{
    juce::AudioBuffer<float> audio (2, frames);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i, 0.4f * (float) std::sin (i * 0.01 * (channel + 1)));

    scratch.deleteFile();
    {
        auto stream = scratch.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), 48000.0, 2, 16, {}, 0));

        if (writer == nullptr)
            return {};

        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    juce::MemoryBlock block;
    scratch.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize() };
}

/** What reading a file gave: refused with a message, or read whole at a length. */
struct Outcome
{
    bool refused = false;
    juce::String message;
    juce::int64 length = 0;
    bool finite = true;
    int bytesPerFrame = 0; // as the reader took the file
};

class DamagedInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("vorn-damaged-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Reads a file as vorn's render does, every sample of it. */
    Outcome read (const Bytes& bytes, const juce::String& name = "input.wav")
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        Outcome outcome;

        try
        {
            const auto reader = vorn::openInput (file);
            outcome.length = reader->lengthInSamples;
            outcome.bytesPerFrame = (int) (reader->numChannels * reader->bitsPerSample / 8);
            juce::AudioBuffer<float> block ((int) reader->numChannels, 8192);

            for (juce::int64 start = 0; start < reader->lengthInSamples; start += block.getNumSamples())
            {
                const auto count = (int) juce::jmin ((juce::int64) block.getNumSamples(), reader->lengthInSamples - start);

                if (! reader->read (&block, 0, count, start, true, true))
                    return { true, "read failed", 0, true, 0 };

                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    for (int i = 0; i < count; ++i)
                        outcome.finite = outcome.finite && std::isfinite (block.getSample (channel, i));
            }
        }
        catch (const vorn::Failure& failure)
        {
            outcome.refused = true;
            outcome.message = failure.what();
        }

        return outcome;
    }

    juce::File folder;
};
} // namespace

TEST_F (DamagedInput, EachDamagedHeaderIsRefusedWithOneLineOrReadAtItsTrueLength)
{
    const auto format16 = wavFormat (1, 2, 48000, 16);
    const auto data = wavData (4800, 2, 16);
    const auto bigChunk = [] (const char* id, juce::int64 declared) { return Chunk { id, Bytes (64, 0), declared }; };
    const auto countChunk = [] (const char* id, int countAt, juce::uint32 count, int size)
    {
        Bytes body ((size_t) size, 0);
        std::memcpy (body.data() + countAt, &count, 4);
        return Chunk { id, body };
    };

    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* name;
        const char* message; // empty: read, at `length` frames
        juce::int64 length;
    };

    const Case cases[] = {
        { "a valid WAV", riff ({ format16, data }), "a.wav", "", 4800 },
        { "a WAV at 2^31 Hz", riff ({ wavFormat (1, 2, 0x80000000u, 16), data }), "a.wav",
          "is at 2147483648 Hz; vorn renders files at 8 kHz to 768 kHz", 0 },
        { "a WAV at 2^32 - 2 Hz", riff ({ wavFormat (1, 2, 0xfffffffeu, 16), data }), "a.wav", "is at 4294967294 Hz", 0 },
        { "a WAV at 67 MHz", riff ({ wavFormat (1, 2, 67108864u, 16), data }), "a.wav", "is at 67108864 Hz", 0 },
        { "a WAV at 4 kHz", riff ({ wavFormat (1, 2, 4000u, 16), data }), "a.wav", "is at 4000 Hz", 0 },
        { "a WAV of 12-bit integers", riff ({ wavFormat (1, 2, 48000, 12), data }), "a.wav", "12-bit integer samples", 0 },
        { "a WAV of 0-bit integers", riff ({ wavFormat (1, 2, 48000, 0), data }), "a.wav", "0-bit integer samples", 0 },
        { "a WAV with data before its format", riff ({ data, format16 }), "a.wav", "sample data comes before its format", 0 },
        { "a WAV of A-law", riff ({ wavFormat (6, 2, 48000, 8), data }), "a.wav", "WAV format 6", 0 },
        { "a WAV of 6 channels", riff ({ wavFormat (1, 6, 48000, 16), data }), "a.wav", "has 6 channels", 0 },
        { "a WAV whose LIST chunk claims 4 GB", riff ({ format16, bigChunk ("LIST", 0xfffffff0), data }), "a.wav", "\"LIST\" chunk runs",
          0 },
        { "a WAV whose bext chunk claims 3 GB", riff ({ format16, bigChunk ("bext", 3000000000), data }), "a.wav", "\"bext\" chunk runs",
          0 },
        { "a WAV with a cue chunk of 2^28 points", riff ({ format16, countChunk ("cue ", 0, 1u << 28, 28), data }), "a.wav",
          "cue chunk lists more points", 0 },
        { "a WAV with a smpl chunk of 2^30 loops", riff ({ format16, countChunk ("smpl", 28, 1u << 30, 60), data }), "a.wav",
          "sampler chunk lists more loops", 0 },
        { "a WAV shorter than its header", riff ({ format16, Chunk { "data", wavData (4800, 2, 16).body, 4800000 } }), "a.wav", "", 4800 },
        { "a WAV with no data", riff ({ format16 }), "a.wav", "has no sample data", 0 },
        { "a valid AIFF", aiff (false, "", 2, 4800, 16, 48000.0, 4800), "a.aiff", "", 4800 },
        { "an AIFF of 0-bit samples", aiff (false, "", 2, 4800, 0, 48000.0, 4800), "a.aiff", "0-bit integer samples", 0 },
        { "an AIFF of 2-bit samples", aiff (false, "", 2, 4800, 2, 48000.0, 4800), "a.aiff", "2-bit integer samples", 0 },
        { "an AIFC of 32767-bit samples", aiff (true, "NONE", 2, 4800, 32767, 48000.0, 40), "a.aifc", "32767-bit integer samples", 0 },
        { "an AIFF at 2^40 Hz", aiff (false, "", 2, 4800, 16, std::ldexp (1.0, 40), 4800), "a.aiff", "is at 1099511627776 Hz", 0 },
        { "an AIFF claiming 2^31 frames", aiff (false, "", 2, 0x80000000u, 16, 48000.0, 4800), "a.aiff", "", 4800 },
        { "an AIFC compressed as ima4", aiff (true, "ima4", 2, 4800, 16, 48000.0, 4800), "a.aifc", "compressed as \"ima4\"", 0 },
        // One AIFC file, under either name.
        { "an AIFC named .aifc", aiff (true, "NONE", 2, 4800, 16, 48000.0, 4800), "a.aifc", "", 4800 },
        { "an AIFC named .aif", aiff (true, "NONE", 2, 4800, 16, 48000.0, 4800), "a.aif", "", 4800 },
        { "an AIFC of little-endian samples", aiff (true, "sowt", 2, 4800, 16, 48000.0, 4800), "a.aifc", "", 4800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto outcome = read (c.bytes, c.name);

        if (juce::String (c.message).isEmpty())
        {
            EXPECT_FALSE (outcome.refused) << outcome.message;
            EXPECT_EQ (outcome.length, c.length) << outcome.message;
            EXPECT_TRUE (outcome.finite);
        }
        else
        {
            EXPECT_TRUE (outcome.refused);
            EXPECT_TRUE (outcome.message.contains (c.message)) << outcome.message;
            EXPECT_FALSE (outcome.message.containsChar ('\n')) << outcome.message;
        }
    }
}

// A compressed file that stops decoding partway is read as far as it decodes, never padded
// with silence, and one that decodes nothing is refused; so is a header that claims more.
TEST_F (DamagedInput, ACompressedFileIsReadAsFarAsItDecodes)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    constexpr int frames = 4 * 48000; // several pages of Ogg

    for (auto* format : { static_cast<juce::AudioFormat*> (&flac), static_cast<juce::AudioFormat*> (&ogg) })
    {
        SCOPED_TRACE (format->getFormatName());
        const auto valid = encodedFile (*format, folder.getChildFile ("valid"), frames);
        ASSERT_FALSE (valid.empty());
        EXPECT_EQ (read (valid, "whole").length, frames);

        // Cut at three quarters of its bytes (an Ogg file's first quarter is mostly its
        // codebooks): the frames before the cut, and no made-up frames after it.
        auto cut = valid;
        cut.resize (valid.size() * 3 / 4);
        const auto shortened = read (cut, "cut");
        EXPECT_FALSE (shortened.refused) << shortened.message;
        EXPECT_GT (shortened.length, frames / 4);
        EXPECT_LT (shortened.length, frames * 9 / 10);

        // Every byte after the header replaced: nothing decodes.
        auto scrambled = valid;
        std::mt19937 random (7);

        for (size_t i = valid.size() / 8; i < scrambled.size(); ++i)
            scrambled[i] = (char) random();

        const auto garbage = read (scrambled, "scrambled");
        EXPECT_TRUE (garbage.refused || garbage.length < frames / 4) << garbage.length;
    }

    // FLAC's stream information claiming 2^35 frames: read at the frames that are there.
    auto claims = encodedFile (flac, folder.getChildFile ("valid"), frames);
    claims[8 + 13] = (char) ((claims[8 + 13] & 0xf0) | 0x08);
    EXPECT_EQ (read (claims, "claims").length, frames);
}

// Seeded mutations of a valid file of each kind, as a fuzzer makes them: bytes flipped in the
// header or anywhere, four-byte fields set to extremes, the file cut. Each case is refused or
// read whole, every sample finite, at a length its bytes can hold. VORN_FUZZ_CASES sets the
// number of cases per file (default 400, 2,000 in all: a few seconds); VORN_FUZZ_SEED the seed.
TEST_F (DamagedInput, SeededMutationsAreRefusedOrReadAtALengthTheFileHolds)
{
    const auto casesPerFile = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("VORN_FUZZ_CASES", "400").getIntValue());
    const auto seed = (unsigned) juce::SystemStats::getEnvironmentVariable ("VORN_FUZZ_SEED", "1").getIntValue();

    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Base
    {
        const char* name;
        Bytes bytes;
        int bytesPerFrame; // 0 for a compressed format
    };

    const Base bases[] = {
        { "m.wav", riff ({ wavFormat (1, 2, 48000, 16), wavData (2400, 2, 16) }), 4 },
        { "m.aiff", aiff (false, "", 2, 2400, 16, 48000.0, 2400), 4 },
        { "m.aifc", aiff (true, "sowt", 2, 2400, 16, 48000.0, 2400), 4 },
        { "m.flac", encodedFile (flac, folder.getChildFile ("base.flac"), 24000), 0 },
        { "m.ogg", encodedFile (ogg, folder.getChildFile ("base.ogg"), 24000), 0 },
    };

    std::mt19937 random (seed);
    int refused = 0, readWhole = 0;

    // Thousands of cases each warn of a file cut short: the warnings are tested elsewhere.
    std::ostringstream warnings;
    auto* const terminal = std::cerr.rdbuf (warnings.rdbuf());

    for (const auto& base : bases)
    {
        ASSERT_FALSE (base.bytes.empty()) << base.name;

        for (int n = 0; n < casesPerFile; ++n)
        {
            auto bytes = base.bytes;
            const auto pick = [&random] (size_t below) { return (size_t) (random() % juce::jmax ((size_t) 1, below)); };
            const juce::uint32 extremes[] { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu, 0x10000000u };

            switch (random() % 4)
            {
                case 0:
                    for (int k = 0; k < 1 + (int) pick (4); ++k)
                        bytes[pick (juce::jmin ((size_t) 64, bytes.size()))] ^= (char) (1 + pick (255));
                    break;
                case 1:
                    for (int k = 0; k < 1 + (int) pick (8); ++k)
                        bytes[pick (bytes.size())] = (char) random();
                    break;
                case 2:
                {
                    const auto at = pick (juce::jmin ((size_t) 60, bytes.size() - 4));
                    const auto value = extremes[pick (std::size (extremes))];
                    std::memcpy (bytes.data() + at, &value, 4);
                    break;
                }
                default:
                    bytes.resize (pick (bytes.size()));
                    break;
            }

            SCOPED_TRACE (juce::String (base.name) + ", case " + juce::String (n) + " of seed " + juce::String (seed));
            const auto outcome = read (bytes, base.name);

            if (outcome.refused)
            {
                ++refused;
                EXPECT_FALSE (outcome.message.containsChar ('\n')) << outcome.message;
                continue;
            }

            ++readWhole;
            EXPECT_TRUE (outcome.finite);

            // Uncompressed, the frames read are frames the file holds, in the format the
            // damaged header gives; compressed, far more than a small file can decode to would
            // be silence made up.
            if (base.bytesPerFrame > 0)
                EXPECT_LE (outcome.length * juce::jmax (1, outcome.bytesPerFrame), (juce::int64) bytes.size());
            else
                EXPECT_LE (outcome.length, (juce::int64) 1 << 20);
        }
    }

    std::cerr.rdbuf (terminal);
    std::cout << "[          ] " << refused << " refused, " << readWhole << " read, of " << refused + readWhole << " cases" << std::endl;
}
