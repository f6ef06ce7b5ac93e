#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorn
{
/** How far a compressed file (FLAC, Ogg Vorbis) really decodes. The framework's readers give
    silence where their decoder fails, which would render as success; this decodes the whole
    file once, in a child process, so that a decoder that crashes or runs away on damaged data
    takes only the child down. */
struct Decoded
{
    enum class Outcome
    {
        notCompressed, // neither FLAC nor Ogg: nothing to check
        decoded, // the decoder reached the end, or its first error, after `frames` frames
        crashed, // the decoder ended the child by a signal, or ran past the time allowed
    };

    Outcome outcome = Outcome::notCompressed;
    juce::int64 frames = 0;
};

/** Before any reader of the framework opens the file. */
Decoded decodeCompressed (const juce::File&);
} // namespace vorn
