/*
 * Turns an audio file into a reader for one or two channels, or fails with a one-line reason. The
 * header walk comes first, then the trial decode, and only a file that passes both gets a reader.
 * The layout from the header walk decides which reader that is: the one defined here for 64-bit
 * float WAV, the framework's for the rest. The reader's length is then lowered to the frames those
 * two checks found, so a caller can rely on lengthInSamples when it reads block by block.
 */
#include "InputFile.h"

#include "DecodeCheck.h"
#include "Failure.h"
#include "HeaderCheck.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

namespace vorn
{
namespace
{
/** 64-bit float samples, which the framework's WAV reader does not take, as floats. */
class Float64WavReader final : public juce::AudioFormatReader
{
public:
    // The base class takes ownership of the stream and deletes it with the reader. The layout must
    // have at least one channel and 64 bits per sample, or the length below would divide by zero;
    // createReader checks both.
    Float64WavReader (juce::InputStream* stream, const WavLayout& layout)
        : juce::AudioFormatReader (stream, "WAV"),
          dataStart (layout.dataStart)
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.numChannels;
        bitsPerSample = 64;
        usesFloatingPointData = true;
        // Whole frames only: 100 declared bytes of stereo, at 16 bytes a frame, give 6 frames.
        lengthInSamples = layout.declaredBytes / layout.bytesPerFrame();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Silence goes in first, so frames past the end or missing from a short read come out as
        // zeros.
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (destChannels[channel] != nullptr)
                std::memset (destChannels[channel] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

        // With 1000 frames in all, a request for 512 from frame 900 gets 100; a start past the end
        // is clipped to 0. This also respects a length that openInput has lowered since
        // construction.
        const auto available = juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, lengthInSamples - startSampleInFile);
        const auto frameBytes = (size_t) numChannels * sizeof (double);

        if (available == 0)
            return true;

        bytes.resize ((size_t) available * frameBytes);

        if (! input->setPosition (dataStart + startSampleInFile * (juce::int64) frameBytes))
            return false;

        // A failed read may return a negative count, which becomes 0 before the cast to unsigned.
        // The division drops a frame that was only partly read.
        const auto framesRead = (size_t) juce::jmax (0, input->read (bytes.data(), (int) bytes.size())) / frameBytes;

        for (size_t frame = 0; frame < framesRead; ++frame)
        {
            for (int channel = 0; channel < juce::jmin (numDestChannels, (int) numChannels); ++channel)
            {
                if (destChannels[channel] == nullptr)
                    continue;

                // Frame 3, channel 1 of a stereo block starts at byte 3 * 16 + 8 = 56. The bits
                // are put in host order as an integer, then copied into a double, since a cast of
                // the pointer would break the aliasing rules.
                const auto bits =
                    juce::ByteOrder::littleEndianInt64 (bytes.data() + frame * frameBytes + (size_t) channel * sizeof (double));
                double value = 0.0;
                std::memcpy (&value, &bits, sizeof (value));
                // The int buffers carry floats because usesFloatingPointData is set.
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
    // Requiring a channel here keeps the frame size from being zero in the reader's constructor.
    if (wav.has_value() && wav->format == wavFormatFloat && wav->bitsPerSample == 64 && wav->numChannels > 0)
    {
        auto stream = file.createInputStream();

        if (stream != nullptr)
            return std::make_unique<Float64WavReader> (stream.release(), *wav);
    }

    // By content, not by name: an AIFC file is read whether it is called .aifc or .aif.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file.createInputStream()));
}

// Needs a rate above zero, so openInput calls it only after its rate check: 96000 samples at 48000
// Hz give "2.00 s".
juce::String seconds (juce::int64 samples, double sampleRate) { return juce::String ((double) samples / sampleRate, 2) + " s"; }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
        failRuntime ("the input " + path + " does not exist");

    const auto header = checkHeader (file);
    const auto decoded = decodeCompressed (file);

    if (decoded.outcome == Decoded::Outcome::crashed)
        failRuntime ("the decoder fails on " + path + ": it crashed, or ran on, in a trial run, so vorn refuses the file");

    auto reader = createReader (file, header.wav);

    if (reader == nullptr)
        failRuntime ("cannot read " + path + " as WAV, AIFF, FLAC or Ogg Vorbis audio");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        failRuntime (path + " has " + juce::String (reader->numChannels) + " channels; vorn takes mono or stereo");

    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (! (reader->sampleRate >= lowestFileRate && reader->sampleRate <= highestFileRate))
        failRuntime (path + " is at " + juce::String (reader->sampleRate, 0) + " Hz; vorn renders files at 8 kHz to 768 kHz");

    // A reader may take a count too large for it as negative.
    if (header.framesPresent.has_value() && (reader->lengthInSamples < 0 || *header.framesPresent < reader->lengthInSamples))
    {
        const auto samplesThere = *header.framesPresent;
        std::cerr << "vorn: warning: " << path << " is shorter than its header says (" << seconds (samplesThere, reader->sampleRate)
                  << " of " << seconds (header.framesDeclared, reader->sampleRate) << "); rendering the "
                  << seconds (samplesThere, reader->sampleRate) << " that are there" << std::endl;
        reader->lengthInSamples = samplesThere;
    }

    // Compares against the length as the header check left it, so the smaller count wins: 1000
    // frames declared, 800 present and 600 decoded end as 600. A negative length is replaced as
    // well.
    if (decoded.outcome == Decoded::Outcome::decoded && (reader->lengthInSamples < 0 || decoded.frames < reader->lengthInSamples))
    {
        // With no decoded frames there is no warning, because the check for an empty file below
        // then fails with its own message.
        if (decoded.frames > 0 && reader->lengthInSamples > 0)
            std::cerr << "vorn: warning: " << path << " fails to decode at " << seconds (decoded.frames, reader->sampleRate) << " of "
                      << seconds (reader->lengthInSamples, reader->sampleRate) << "; rendering the "
                      << seconds (decoded.frames, reader->sampleRate) << " before it" << std::endl;
        else if (decoded.frames > 0)
            std::cerr << "vorn: warning: " << path << " gives no length of its own; rendering the "
                      << seconds (decoded.frames, reader->sampleRate) << " that decode" << std::endl;

        reader->lengthInSamples = decoded.frames;
    }

    if (reader->lengthInSamples <= 0)
        failRuntime (path + " holds no samples" + (decoded.outcome == Decoded::Outcome::decoded ? " that decode" : ""));

    return reader;
}
} // namespace vorn
