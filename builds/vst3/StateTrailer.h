#pragma once

#include <cstddef>
#include <vector>

namespace vorn::vst3
{
/** The framework's VST3 layer stores the host's bypass state behind the plug-in's own state,
    as a private trailer:

        [plug-in state] [int64 0] [binary value tree] [int64 tree size] "JUCEPrivateData"

    and on restore it trusts the size and the tree's counts and lengths, so a few damaged
    bytes there make it read far outside the chunk. This returns the chunk the framework may
    safely be given: the same bytes when the trailer is sound; otherwise everything before a
    damaged trailer's size field (or the whole chunk, when it has none), closed by a small sound
    trailer that holds no bypass value. So the plug-in's state still reaches the plug-in, and
    the bypass falls back to its default. The plug-in's own state is length-prefixed, so a
    damaged tree left behind it is ignored. */
std::vector<char> withSoundTrailer (const char* data, std::size_t size);

/** The bypass value a chunk made sound by withSoundTrailer holds: what the framework restores
    from it. */
bool storedBypass (const std::vector<char>& soundChunk);
} // namespace vorn::vst3
