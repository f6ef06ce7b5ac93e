#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vorn
{
/** Opens a mono or stereo audio file for reading block by block, with lengthInSamples set to
    the samples really in the file: a WAV file cut short is read up to where it ends, with a
    one-line warning on stderr. Fails on anything vorn cannot render, a file without samples
    among it. */
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file);
} // namespace vorn
