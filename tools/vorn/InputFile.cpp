#include "InputFile.h"

#include "Failure.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

namespace vorn
{
namespace
{
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr int formatExtensible = 0xfffe;

/** What a WAV (or RF64) header says about its samples and where they start. */
struct WavLayout
{
    int format = 0; // for an extensible file, the format of its sub-format GUID
    int numChannels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::int64 dataStart = 0;
    juce::int64 declaredBytes = 0;

    int bytesPerFrame() const { return numChannels * bitsPerSample / 8; }
};

bool nextIdIs (juce::InputStream& in, const char* id)
{
    char read[4] {};
    return in.read (read, 4) == 4 && std::memcmp (read, id, 4) == 0;
}

// Walks the chunks up to the data chunk. The framework's reader trusts the data chunk's size
// and pads a short file with silence, and refuses 64-bit samples, so vorn reads the header
// itself for both.
std::optional<WavLayout> readWavLayout (juce::InputStream& in)
{
    char riff[4] {};

    if (in.read (riff, 4) != 4)
        return {};

    const auto isRf64 = std::memcmp (riff, "RF64", 4) == 0;

    if (! isRf64 && std::memcmp (riff, "RIFF", 4) != 0)
        return {};

    in.skipNextBytes (4);

    if (! nextIdIs (in, "WAVE"))
        return {};

    WavLayout layout;
    juce::int64 rf64DataBytes = 0;
    auto hasFormat = false;

    while (! in.isExhausted())
    {
        char id[4] {};

        if (in.read (id, 4) != 4)
            return {};

        const auto size = (juce::uint32) in.readInt();
        const auto chunkEnd = in.getPosition() + (juce::int64) size + (size & 1);

        if (std::memcmp (id, "ds64", 4) == 0)
        {
            in.skipNextBytes (8);
            rf64DataBytes = in.readInt64();
        }
        else if (std::memcmp (id, "fmt ", 4) == 0)
        {
            layout.format = (juce::uint16) in.readShort();
            layout.numChannels = (juce::uint16) in.readShort();
            layout.sampleRate = (double) (juce::uint32) in.readInt();
            in.skipNextBytes (6);
            layout.bitsPerSample = (juce::uint16) in.readShort();

            // The sub-format GUID of an extensible header begins with the plain format tag.
            if (layout.format == formatExtensible && size >= 40)
            {
                in.skipNextBytes (8);
                layout.format = (juce::uint16) in.readShort();
            }

            hasFormat = true;
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            if (! hasFormat)
                return {};

            layout.dataStart = in.getPosition();
            layout.declaredBytes = isRf64 && size == 0xffffffff ? rf64DataBytes : (juce::int64) size;
            return layout;
        }

        if (! in.setPosition (chunkEnd))
            return {};
    }

    return {};
}

/** 64-bit float samples, which the framework's WAV reader does not take, as floats. */
class Float64WavReader final : public juce::AudioFormatReader
{
public:
    Float64WavReader (juce::InputStream* stream, const WavLayout& layout)
        : juce::AudioFormatReader (stream, "WAV"),
          dataStart (layout.dataStart)
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.numChannels;
        bitsPerSample = 64;
        usesFloatingPointData = true;
        lengthInSamples = layout.declaredBytes / layout.bytesPerFrame();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (destChannels[channel] != nullptr)
                std::memset (destChannels[channel] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

        const auto available = juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, lengthInSamples - startSampleInFile);
        const auto frameBytes = (size_t) numChannels * sizeof (double);

        if (available == 0)
            return true;

        bytes.resize ((size_t) available * frameBytes);

        if (! input->setPosition (dataStart + startSampleInFile * (juce::int64) frameBytes))
            return false;

        const auto framesRead = (size_t) juce::jmax (0, input->read (bytes.data(), (int) bytes.size())) / frameBytes;

        for (size_t frame = 0; frame < framesRead; ++frame)
        {
            for (int channel = 0; channel < juce::jmin (numDestChannels, (int) numChannels); ++channel)
            {
                if (destChannels[channel] == nullptr)
                    continue;

                const auto bits =
                    juce::ByteOrder::littleEndianInt64 (bytes.data() + frame * frameBytes + (size_t) channel * sizeof (double));
                double value = 0.0;
                std::memcpy (&value, &bits, sizeof (value));
                reinterpret_cast<float*> (destChannels[channel])[(size_t) startOffsetInDestBuffer + frame] = (float) value;
            }
        }

        return true;
    }

private:
    const juce::int64 dataStart;
    std::vector<char> bytes;
};

std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file, const std::optional<WavLayout>& wav)
{
    if (wav.has_value() && wav->format == formatFloat && wav->bitsPerSample == 64 && wav->numChannels > 0)
    {
        auto stream = file.createInputStream();

        if (stream != nullptr)
            return std::make_unique<Float64WavReader> (stream.release(), *wav);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::String seconds (juce::int64 samples, double sampleRate) { return juce::String ((double) samples / sampleRate, 2) + " s"; }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
        failRuntime ("the input " + path + " does not exist");

    std::optional<WavLayout> wav;

    if (const auto stream = file.createInputStream(); stream != nullptr)
        wav = readWavLayout (*stream);

    auto reader = createReader (file, wav);

    if (reader == nullptr)
        failRuntime ("cannot read " + path + " as WAV, AIFF, FLAC or Ogg Vorbis audio");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        failRuntime (path + " has " + juce::String (reader->numChannels) + " channels; vorn takes mono or stereo");

    if (reader->sampleRate <= 0.0)
        failRuntime (path + " has no sample rate");

    if (wav.has_value() && (wav->format == formatPcm || wav->format == formatFloat) && wav->bytesPerFrame() > 0)
    {
        const auto bytesThere = juce::jmax ((juce::int64) 0, file.getSize() - wav->dataStart);

        if (wav->declaredBytes > bytesThere)
        {
            const auto samplesThere = juce::jmin (reader->lengthInSamples, bytesThere / wav->bytesPerFrame());
            std::cerr << "vorn: warning: " << path << " is shorter than its header says (" << seconds (samplesThere, reader->sampleRate)
                      << " of " << seconds (reader->lengthInSamples, reader->sampleRate) << "); rendering the "
                      << seconds (samplesThere, reader->sampleRate) << " that are there" << std::endl;
            reader->lengthInSamples = samplesThere;
        }
    }

    if (reader->lengthInSamples <= 0)
        failRuntime (path + " holds no samples");

    return reader;
}
} // namespace vorn
