#include "OutputFile.h"

#include "Failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn
{
namespace
{
std::optional<struct stat> statOf (const juce::File& file)
{
    struct stat info
    {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return info;
}

bool isSymbolicLink (const juce::File& file)
{
    struct stat info
    {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// Empty when the file does not exist, since realpath has to walk the whole path to resolve it.
std::optional<juce::File> realPath (const juce::File& file)
{
    char resolved[PATH_MAX] {};

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (resolved));
}

// Takes the target after links are resolved, because the temporary file is created beside that
// target and needs write access to that folder.
void checkFolder (const juce::File& target, const juce::String& cannotWrite)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        failRuntime (cannotWrite + "the folder " + folder.getFullPathName() + " does not exist");

    if (! folder.hasWriteAccess())
        failRuntime (cannotWrite + "the folder " + folder.getFullPathName() + " is not writable");

    if (target.isDirectory())
        failRuntime (cannotWrite + "it is a folder");
}
} // namespace

juce::File resolveOutput (const juce::File& output, const std::optional<juce::File>& input)
{
    // Messages name the output as the user gave it, even when a link leads elsewhere.
    const auto cannotWrite = "cannot write " + output.getFullPathName() + ": ";
    auto target = output;

    // Writing through the link keeps it; renaming over it would turn it into a plain file.
    if (isSymbolicLink (output))
    {
        // This follows a chain of links to its end: with a to b to c, the target becomes c.
        const auto linked = realPath (output);

        if (! linked.has_value())
            failRuntime (cannotWrite + "it is a symbolic link to " + output.getLinkedTarget().getFullPathName() + ", which does not exist");

        target = *linked;
    }

    // The same device and inode is the same file, whatever its path, hard link or symbolic link.
    if (input.has_value())
    {
        // An output that does not exist yet has no device and inode, so it cannot match here.
        const auto inputInfo = statOf (*input);
        const auto targetInfo = statOf (target);
        const auto sameFile = inputInfo.has_value() && targetInfo.has_value() && inputInfo->st_dev == targetInfo->st_dev
                              && inputInfo->st_ino == targetInfo->st_ino;

        // Without the has_value test below, two paths that both fail to resolve would compare
        // equal as empty optionals and be reported as the same file.
        const auto inputPath = realPath (*input);

        if (sameFile || (inputPath.has_value() && inputPath == realPath (target)))
            failRuntime (cannotWrite + "it is the input file, which the render would destroy; choose another output");
    }

    checkFolder (target, cannotWrite);
    return target;
}

namespace
{
constexpr size_t streamBufferBytes = 1 << 16;

// The temporary file being written, for a signal's handler to remove: an interrupted render
// (Ctrl-C, a closed terminal, kill) or a crash leaves no half-written file behind.
char temporaryPath[PATH_MAX] {};
volatile std::sig_atomic_t hasTemporary = 0;

constexpr int cleanedUpSignals[] { SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGABRT };

extern "C" void removeTemporaryAndDie (int signalNumber)
{
    if (hasTemporary != 0)
        ::unlink (temporaryPath);

    // The default action, so that the caller sees the program ended by the signal.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

/** Names the temporary file to the handlers while it exists. */
struct TemporaryWatch
{
    explicit TemporaryWatch (const juce::File& file)
    {
        const auto path = file.getFullPathName();

        if ((size_t) path.getNumBytesAsUTF8() >= sizeof (temporaryPath))
            return;

        std::memcpy (temporaryPath, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8() + 1);
        hasTemporary = 1;

        // A signal the program was started ignoring (nohup, a background job) stays ignored.
        for (size_t i = 0; i < std::size (cleanedUpSignals); ++i)
        {
            const auto previous = ::signal (cleanedUpSignals[i], removeTemporaryAndDie);
            ignored[i] = previous == SIG_IGN;

            if (ignored[i])
                ::signal (cleanedUpSignals[i], SIG_IGN);
        }
    }

    ~TemporaryWatch()
    {
        hasTemporary = 0;

        for (size_t i = 0; i < std::size (cleanedUpSignals); ++i)
            ::signal (cleanedUpSignals[i], ignored[i] ? SIG_IGN : SIG_DFL);
    }

    bool ignored[std::size (cleanedUpSignals)] {};
};
} // namespace

// An existing file is emptied on opening, and the umask narrows the 0666 permissions.
ReportingFileStream::ReportingFileStream (const juce::File& file)
    : descriptor (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      pending (streamBufferBytes)
{
    // After a failed open the descriptor stays negative, so writes return false and the destructor
    // has nothing to close. The constructor does not throw; callers check status().
    if (descriptor < 0)
        fail();
}

ReportingFileStream::~ReportingFileStream()
{
    if (descriptor >= 0)
    {
        // A failure here can no longer be read by the caller, so whoever needs the outcome must
        // flush and check status() before the stream goes.
        drain();
        ::close (descriptor);
    }
}

// Call this straight after the system call that failed, since errno is overwritten by later ones.
// It returns false so that callers can return its result directly.
bool ReportingFileStream::fail()
{
    if (result.wasOk())
        result = juce::Result::fail (std::strerror (errno));

    return false;
}

bool ReportingFileStream::drain()
{
    if (descriptor < 0 || result.failed())
        return false;

    // A short write is retried, so that a full disk ends in an error with its reason.
    auto* bytes = static_cast<const char*> (pending.getData());

    for (auto left = pendingBytes; left > 0;)
    {
        const auto written = ::write (descriptor, bytes, left);

        // A signal arrived before a byte was written; nothing is lost by trying again.
        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return fail();

        // If 65536 bytes are left and the system takes 40000, the next pass offers the remaining
        // 25536 from where this one stopped.
        bytes += written;
        left -= (size_t) written;
    }

    pendingBytes = 0;
    return true;
}

// True means the bytes were accepted, perhaps only into the buffer. With 65000 bytes pending and
// 1000 arriving, 536 fill the buffer, it is drained, and the other 464 start the next one.
bool ReportingFileStream::write (const void* data, size_t numBytes)
{
    if (descriptor < 0 || result.failed())
        return false;

    while (numBytes > 0)
    {
        if (pendingBytes == pending.getSize() && ! drain())
            return false;

        const auto taken = juce::jmin (numBytes, pending.getSize() - pendingBytes);
        pending.copyFrom (data, (int) pendingBytes, taken);
        pendingBytes += taken;
        data = static_cast<const char*> (data) + taken;
        numBytes -= taken;
    }

    return true;
}

// The buffered bytes belong at the old position, so they must go out before the seek moves it.
bool ReportingFileStream::setPosition (juce::int64 position)
{
    return drain() && (::lseek (descriptor, (off_t) position, SEEK_SET) == (off_t) position || fail());
}

juce::int64 ReportingFileStream::getPosition()
{
    return descriptor >= 0 ? (juce::int64)::lseek (descriptor, 0, SEEK_CUR) + (juce::int64) pendingBytes : 0;
}

void writeAtomically (const juce::File& target, const std::function<juce::Result (const juce::File& temporary)>& writer)
{
    const auto cannotWrite = "could not write " + target.getFullPathName() + ": ";

    // The temporary file deletes itself if it is still there when this returns, or when a
    // signal ends the program first.
    const juce::TemporaryFile temporary (target);
    const TemporaryWatch watch (temporary.getFile());
    const auto written = writer (temporary.getFile());

    if (written.failed())
        failRuntime (cannotWrite + written.getErrorMessage());

    if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        failRuntime (cannotWrite + juce::String (std::strerror (errno)));
}
} // namespace vorn
