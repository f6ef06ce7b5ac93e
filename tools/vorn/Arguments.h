#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorn
{
enum class Command
{
    help,
    version,
    render,
    snapshot,
    info,
    presets
};

inline constexpr int defaultBlockSize = 512;
inline constexpr double defaultPhraseRate = 48000.0;

struct Arguments
{
    Command command = Command::help;
    std::optional<juce::File> input;
    juce::File output;
    juce::File plugin;
    std::vector<Setting> settings;
    int blockSize = defaultBlockSize;
    double phraseRate = defaultPhraseRate;
    float windowScale = 1.0f; // the host's scale for snapshot
};

/** Parses and checks everything that can be checked without the plug-in; fails as a usage
    error. The arguments exclude the program name. */
Arguments parseArguments (const juce::StringArray& arguments);

juce::String usage();
} // namespace vorn
