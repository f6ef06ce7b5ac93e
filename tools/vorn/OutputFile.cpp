#include "OutputFile.h"

#include "Failure.h"

namespace vorn
{
void checkOutputFolder (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    const auto cannotWrite = "cannot write " + target.getFullPathName() + ": ";

    if (! folder.isDirectory())
        failRuntime (cannotWrite + "the folder " + folder.getFullPathName() + " does not exist");

    if (! folder.hasWriteAccess())
        failRuntime (cannotWrite + "the folder " + folder.getFullPathName() + " is not writable");

    if (target.isDirectory())
        failRuntime (cannotWrite + "it is a folder");
}

void writeAtomically (const juce::File& target, const std::function<bool (const juce::File& temporary)>& writer)
{
    // The temporary file deletes itself if it is still there when this returns.
    const juce::TemporaryFile temporary (target);

    if (! writer (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        failRuntime ("could not write " + target.getFullPathName());
}
} // namespace vorn
