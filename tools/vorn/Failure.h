#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace vorn
{
/** Ends the command with one "vorn: ..." line on stderr. */
class Failure : public std::runtime_error
{
public:
    Failure (int code, const juce::String& message)
        : std::runtime_error (message.toStdString()),
          exitCode (code)
    {}

    const int exitCode;
};

/** The command line itself is wrong: exit status 2. */
[[noreturn]] inline void failUsage (const juce::String& message) { throw Failure (2, message); }

/** A file, a folder or the plug-in let us down: exit status 1. */
[[noreturn]] inline void failRuntime (const juce::String& message) { throw Failure (1, message); }
} // namespace vorn
