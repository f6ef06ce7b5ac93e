/*
 * Counts the frames a FLAC or Ogg Vorbis file yields by decoding it in a forked child with limited
 * memory and time. decodeCompressed picks the decoder from the file's first four bytes, and the
 * child sends its count back through a pipe. The parent waits for the count or the deadline, kills
 * the child if no count came, then reaps it and turns what happened into an outcome.
 */
#include "DecodeCheck.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn
{
namespace
{
// The child's budget: no decoder needs more for any file vorn renders. Both formats decode
// far faster than a megabyte a second.
constexpr int childSeconds = 10, childSecondsPerMegabyte = 1;
// 2 GiB of address space for the child.
constexpr rlim_t childMemoryBytes = rlim_t (2) << 30;

struct FlacCount
{
    juce::int64 frames = 0;
    // Set by the error callback and read by the write callback, which then stops the decoding.
    bool failed = false;
};

// Frames decoded before the first error, or all of them.
juce::int64 decodeFlac (const char* path)
{
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return 0;

    FlacCount count;
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data)
    {
        auto& c = *static_cast<FlacCount*> (data);

        // The decoder can resynchronise after an error and deliver later frames. Aborting here
        // keeps them out of the count.
        if (c.failed)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

        // The block size counts samples per channel, so stereo is not counted twice.
        c.frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { static_cast<FlacCount*> (data)->failed = true; };

    if (FLAC__stream_decoder_init_file (decoder, path, write, nullptr, error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return count.frames;
}

juce::int64 decodeOgg (const char* path)
{
    // As a stream, front to back: a file cut short decodes up to the cut.
    auto* stream = std::fopen (path, "rb");

    if (stream == nullptr)
        return 0;

    OggVorbis_File file;

    // When opening fails the stream still belongs to the caller and is closed here; after success
    // ov_clear closes it.
    if (ov_open_callbacks (stream, &file, nullptr, 0, OV_CALLBACKS_STREAMONLY) != 0)
    {
        std::fclose (stream);
        return 0;
    }

    juce::int64 frames = 0;
    int section = 0;

    for (;;)
    {
        float** samples = nullptr;
        // Returns frames per channel, at most 4096 a call.
        const auto got = ov_read_float (&file, &samples, 4096, &section);

        if (got <= 0) // the end, or a hole or a damaged page: what follows is not trusted
            break;

        frames += got;
    }

    ov_clear (&file);
    return frames;
}

// A file that cannot be opened or has fewer than four bytes does not match.
bool startsWith (const juce::File& file, const char* magic)
{
    char bytes[4] {};
    const auto stream = file.createInputStream();
    return stream != nullptr && stream->read (bytes, 4) == 4 && std::memcmp (bytes, magic, 4) == 0;
}
} // namespace

Decoded decodeCompressed (const juce::File& file)
{
    const auto isFlac = startsWith (file, "fLaC"), isOgg = startsWith (file, "OggS");

    if (! isFlac && ! isOgg)
        return {};

    const auto path = file.getFullPathName().toStdString();
    int channel[2] { -1, -1 };

    if (::pipe (channel) != 0)
        return {};

    // Writes out buffered output first, so the child does not inherit a copy of it.
    std::fflush (nullptr);
    const auto child = ::fork();

    if (child == 0)
    {
        ::close (channel[0]);
        // Set after the fork, so the limit binds the child alone.
        const rlimit memory { childMemoryBytes, childMemoryBytes };
        ::setrlimit (RLIMIT_AS, &memory);

        const auto frames = isFlac ? decodeFlac (path.c_str()) : decodeOgg (path.c_str());
        // Eight bytes go into the pipe in one piece. The child then leaves by _exit, which skips
        // the exit handlers and static destructors it shares with the parent.
        [[maybe_unused]] const auto written = ::write (channel[1], &frames, sizeof (frames));
        ::_exit (0);
    }

    ::close (channel[1]);

    if (child < 0)
    {
        ::close (channel[0]);
        return {};
    }

    // The shift gives whole mebibytes: a 25 MiB file gets 10 + 25 = 35 seconds, one under 1 MiB
    // gets 10.
    const auto allowed = std::chrono::seconds (childSeconds + childSecondsPerMegabyte * (file.getSize() >> 20));
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    juce::int64 frames = -1;
    pollfd watched { channel[0], POLLIN, 0 };

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (::poll (&watched, 1, 100) > 0)
        {
            // A child that dies without writing closes the pipe, which also wakes poll. The read
            // then returns 0 bytes, and frames stays -1 to mean no answer.
            if (::read (channel[0], &frames, sizeof (frames)) != (ssize_t) sizeof (frames))
                frames = -1;

            break;
        }
    }

    ::close (channel[0]);

    // Must precede waitpid, which would otherwise wait for a runaway decoder without limit.
    if (frames < 0)
        ::kill (child, SIGKILL);

    int status = 0;
    ::waitpid (child, &status, 0);

    // A count that arrived is still discarded if a signal ended the child.
    if (frames < 0 || ! WIFEXITED (status))
        return { Decoded::Outcome::crashed, 0 };

    return { Decoded::Outcome::decoded, frames };
}
} // namespace vorn
