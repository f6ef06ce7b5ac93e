#pragma once

#include <cstddef>

namespace vorn::lv2
{
/** The framework's LV2 layer stores the plug-in's state as text, a byte count, a dot and the
    bytes in its own base-64 alphabet, and on restore allocates whatever count it finds before
    it decodes. This says whether a stored text is one the framework wrote: a count of at most
    64 MiB in plain digits, and exactly as many characters of the alphabet after the dot as that
    count takes. The text may end at a terminating zero within size. */
bool isSoundStateText (const char* text, std::size_t size);
} // namespace vorn::lv2
