/*
 * Checks a stored state text from front to back (count, dot, length, characters) without decoding
 * it or allocating.
 */
#include "Lv2StateCheck.h"

#include <cstring>
#include <string_view>

namespace vorn::lv2
{
namespace
{
constexpr std::string_view alphabet { ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+" };
constexpr std::size_t largestCount = 64 * 1024 * 1024;
} // namespace

bool isSoundStateText (const char* text, std::size_t size)
{
    if (text == nullptr)
        return false;

    const std::string_view stored { text, strnlen (text, size) };
    const auto dot = stored.find ('.');

    // Eight digits at most keep the count below 100 million, so the sum cannot overflow before the
    // limit is tested.
    if (dot == std::string_view::npos || dot == 0 || dot > 8)
        return false;

    std::size_t count = 0;

    for (const auto digit : stored.substr (0, dot))
    {
        if (digit < '0' || digit > '9')
            return false;

        count = count * 10 + (std::size_t) (digit - '0');
    }

    const auto encoded = stored.substr (dot + 1);

    // Six bits per character, rounded up: 4 bytes are 32 bits, and (32 + 5) / 6 gives 6
    // characters.
    if (count > largestCount || encoded.size() != (count * 8 + 5) / 6)
        return false;

    return encoded.find_first_not_of (alphabet) == std::string_view::npos;
}
} // namespace vorn::lv2
