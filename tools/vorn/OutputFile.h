#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace vorn
{
/** The file a command really writes for -o: the output itself, or the file a symbolic link
    there points to, so that the link stays a link. Fails, before anything is created, when
    that is the input file (by any name or link), when its folder does not exist or cannot be
    written, or when it is a folder. */
juce::File resolveOutput (const juce::File& output, const std::optional<juce::File>& input);

/** A new file that keeps the reason for the first failed write: the framework's stream
    reports a short write (as on a full disk) without one. */
class ReportingFileStream final : public juce::OutputStream
{
public:
    explicit ReportingFileStream (const juce::File& file);
    ~ReportingFileStream() override;

    /** Ok, or why opening or writing failed. */
    const juce::Result& status() const { return result; }

    bool write (const void* data, size_t numBytes) override;
    bool setPosition (juce::int64 position) override;
    juce::int64 getPosition() override;
    void flush() override { drain(); }

private:
    bool drain();
    bool fail();

    int descriptor = -1;
    juce::MemoryBlock pending;
    size_t pendingBytes = 0;
    juce::Result result = juce::Result::ok();
};

/** Lets the writer fill a temporary file beside the target, then renames it over the target:
    readers see the old file or the complete new one, and a failed write leaves nothing. A
    failure names its reason, such as the system's "No space left on device". */
void writeAtomically (const juce::File& target, const std::function<juce::Result (const juce::File& temporary)>& writer);
} // namespace vorn
