#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorn
{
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

inline constexpr int wavFormatPcm = 1, wavFormatFloat = 3;

/** The rates vorn renders at, the plug-in's own. */
inline constexpr double lowestFileRate = 8000.0, highestFileRate = 768000.0;

/** What vorn's own walk of a file's header found. */
struct HeaderFacts
{
    std::optional<WavLayout> wav;

    /** Frames the file's sample data really holds, where that is fewer than its header says. */
    std::optional<juce::int64> framesPresent;
    juce::int64 framesDeclared = 0;
    double sampleRate = 0.0;
};

/** Walks a WAV (RF64 too), AIFF, AIFC or FLAC header, recognised by its first bytes whatever
    the file's name, before any reader sees it: every chunk or metadata block against the
    file's size, the channels, bit depth and rate against what the format and vorn allow, and
    the metadata chunks whose counts a reader trusts against their own size. Fails, with one
    line naming what is wrong, on anything a reader could not take safely. Other files (Ogg
    Vorbis, or anything else) pass for the framework's readers to judge. */
HeaderFacts checkHeader (const juce::File&);
} // namespace vorn
