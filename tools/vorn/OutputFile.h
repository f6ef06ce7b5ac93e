#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vorn
{
/** Fails unless the file's folder exists and can be written, so that nothing is created for
    a command that cannot finish. */
void checkOutputFolder (const juce::File& target);

/** Lets the writer fill a temporary file beside the target, then renames it over the target:
    readers see the old file or the complete new one, and a failed write leaves nothing. */
void writeAtomically (const juce::File& target, const std::function<bool (const juce::File& temporary)>& writer);
} // namespace vorn
