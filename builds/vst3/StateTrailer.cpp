/*
 * Makes sure that a sound chunk ends in a private data trailer the framework's reader can parse,
 * and reads the bypass setting from it. withSoundTrailer works from the back, through mark, tree
 * size and tree, and has TreeChecker walk the tree; a chunk that passes is returned as it is, and
 * any other gets an empty trailer. storedBypass expects a chunk that withSoundTrailer returned,
 * because it uses the stored size as it stands.
 */
#include "StateTrailer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorn::vst3
{
namespace
{
constexpr std::string_view magic { "JUCEPrivateData" };
constexpr std::size_t sizeField = sizeof (std::uint64_t);

// Nested arrays and children make the framework's reader recurse; the trailer it writes is one
// tree with one property.
constexpr int maxDepth = 16;

std::uint64_t readLittleEndian64 (const unsigned char* bytes)
{
    std::uint64_t value = 0;

    // Starts at the last byte, the most significant, so that each shift makes room for the next
    // lower one.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];

    return value;
}

/** Walks a binary value tree the way the framework's reader does, but refuses anything that
    would take it outside the bytes given, or make it allocate more than they could hold. */
class TreeChecker
{
public:
    TreeChecker (const unsigned char* bytesToCheck, std::size_t size)
        : bytes (bytesToCheck),
          end (size)
    {}

    // Bytes left over after the tree also fail: the stored size must be exactly the tree's.
    bool isWholeTree() { return tree (0) && position == end; }

private:
    std::size_t remaining() const { return end - position; }

    bool skip (std::size_t count)
    {
        // Compared with what remains rather than added to position, so a huge count cannot wrap
        // round.
        if (count > remaining())
            return false;

        position += count;
        return true;
    }

    // The first byte holds the number of bytes that follow and, in its top bit, the sign; the
    // magnitude comes lowest byte first. So 02 2C 01 is 300 and 82 2C 01 is -300.
    bool compressedInt (int& value)
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = bytes[position++];
        const auto numBytes = (std::size_t) (sizeByte & 0x7f);

        // More than four bytes would not fit the 32-bit magnitude.
        if (numBytes > 4 || numBytes > remaining())
            return false;

        std::uint32_t magnitude = 0;

        for (auto i = numBytes; i > 0; --i)
            magnitude = (magnitude << 8) | bytes[position + i - 1];

        position += numBytes;
        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // A count of items that each take at least one byte.
    bool count (int& value) { return compressedInt (value) && value >= 0 && (std::size_t) value <= remaining(); }

    bool string (bool mayBeEmpty)
    {
        const auto* start = bytes + position;
        const auto* terminator = static_cast<const unsigned char*> (std::memchr (start, 0, remaining()));

        if (terminator == nullptr || (terminator == start && ! mayBeEmpty))
            return false;

        position += (std::size_t) (terminator - start) + 1;
        return true;
    }

    bool value (int depth)
    {
        int numBytes = 0;

        if (depth > maxDepth || ! compressedInt (numBytes))
            return false;

        // An empty value: no type byte follows.
        if (numBytes <= 0)
            return true;

        if ((std::size_t) numBytes > remaining())
            return false;

        // The size includes the type byte, so an int is stored with size 5 and a double with 9.
        const auto valueEnd = position + (std::size_t) numBytes;

        switch (bytes[position++])
        {
            case 1:
                skip (4);
                break; // int
            case 2:
            case 3:
                break; // bool
            case 4:
            case 6:
                skip (8);
                break; // double, int64
            case 7: // array
            {
                int items = 0;

                if (! count (items))
                    return false;

                // An item may not run past the array that holds it, even where the chunk has bytes
                // to spare.
                for (int i = 0; i < items; ++i)
                    if (! value (depth + 1) || position > valueEnd)
                        return false;

                break;
            }
            default:
                position = valueEnd;
                break; // string, binary, or a type the reader skips
        }

        // The contents must fill the stated size exactly, or the next read would start in the
        // wrong place.
        return position == valueEnd;
    }

    bool tree (int depth)
    {
        int properties = 0, children = 0;

        // A tree is its type name, a counted list of named values, then a counted list of child
        // trees.
        if (depth > maxDepth || ! string (false) || ! count (properties))
            return false;

        for (int i = 0; i < properties; ++i)
            if (! string (false) || ! value (depth + 1))
                return false;

        if (! count (children))
            return false;

        for (int i = 0; i < children; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

    const unsigned char* bytes;
    std::size_t end, position = 0;
};

void appendLittleEndian64 (std::vector<char>& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back ((char) (value >> (8 * i)));
}
} // namespace

std::vector<char> withSoundTrailer (const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    auto bodyEnd = size;

    // The length test comes first: it keeps the comparison inside the data and the subtractions
    // below from going under zero.
    if (size >= magic.size() + sizeField && std::memcmp (data + size - magic.size(), magic.data(), magic.size()) == 0)
    {
        const auto sizeAt = size - magic.size() - sizeField;
        const auto treeSize = readLittleEndian64 (bytes + sizeAt);

        // The tree must leave room for the zero word the framework also cuts off before it.
        if (sizeAt >= sizeField && treeSize <= sizeAt - sizeField
            && (treeSize == 0 || TreeChecker (bytes + sizeAt - treeSize, (std::size_t) treeSize).isWholeTree()))
            return { data, data + size };

        // Only the size and mark are cut off. With a size that cannot be relied on, the tree's
        // start is unknown, so its bytes stay in the body.
        bodyEnd = sizeAt;
    }

    // A tree with its type and neither properties nor children.
    constexpr char emptyTree[] = "JUCEPrivateData\0\0";

    // Adds 49 bytes: a zero word of 8, the tree of 18 (15 letters, their terminator and two zero
    // counts, the last being the literal's own terminator), its size in 8 and the mark in 15.
    std::vector<char> out (data, data + bodyEnd);
    appendLittleEndian64 (out, 0);
    out.insert (out.end(), emptyTree, emptyTree + sizeof (emptyTree));
    appendLittleEndian64 (out, sizeof (emptyTree));
    out.insert (out.end(), magic.begin(), magic.end());
    return out;
}

bool storedBypass (const std::vector<char>& soundChunk)
{
    const auto size = soundChunk.size();

    if (size < magic.size() + 2 * sizeField)
        return false;

    const auto sizeAt = size - magic.size() - sizeField;
    const auto treeSize = (std::size_t) readLittleEndian64 (reinterpret_cast<const unsigned char*> (soundChunk.data()) + sizeAt);
    const auto tree = juce::ValueTree::readFromData (soundChunk.data() + sizeAt - treeSize, treeSize);
    // A tree without the property, or one that is empty, reads as not bypassed.
    return (bool) tree.getProperty ("Bypass", false);
}
} // namespace vorn::vst3
