/*
 * Shares built responses between their users across the process, found by space, length and
 * layout. The list holds weak references, so it keeps nothing alive by itself. One mutex guards
 * it, and get searches once before the unlocked build and again after it.
 */
#include "ResponseCache.h"

#include <algorithm>

namespace vorn
{
ResponseCache& ResponseCache::getInstance()
{
    static ResponseCache cache;
    return cache;
}

ResponseCache::Response ResponseCache::get (const Key& key, const std::function<std::unique_ptr<ConvolutionResponse>()>& build)
{
    const auto find = [&]() -> Response
    {
        for (const auto& [entryKey, response] : entries)
            if (entryKey == key)
                if (auto live = response.lock())
                    return live;

        return {};
    };

    {
        const std::scoped_lock guard (lock);

        if (auto live = find())
            return live;
    }

    // Built outside the lock: another instance may build the same response meanwhile, and
    // the first one in is the one both keep.
    Response built = build();

    if (built == nullptr)
        return {};

    // Declared after built, so on return the lock is released before a losing duplicate is freed.
    const std::scoped_lock guard (lock);

    if (auto live = find())
        return live;

    // Expired entries leave the list only here, as a new one joins it.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const auto& entry) { return entry.second.expired(); }),
                   entries.end());
    entries.emplace_back (key, built);
    return built;
}

size_t ResponseCache::getBytesInUse() const
{
    const std::scoped_lock guard (lock);
    size_t bytes = 0;

    for (const auto& entry : entries)
        if (const auto live = entry.second.lock())
            bytes += live->getMemorySize();

    return bytes;
}
} // namespace vorn
