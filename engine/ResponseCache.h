#pragma once

#include "ConvolutionResponse.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn
{
/** The built responses of the whole process, shared by every instance that plays them. A
    response is immutable once built, so instances at the same rate, block layout and "length"
    share one copy of its spectra; it is freed when the last instance lets it go. Never used on
    the audio thread. */
class ResponseCache
{
public:
    using Response = std::shared_ptr<const ConvolutionResponse>;

    struct Key
    {
        int spaceIndex = -1;
        float lengthFraction = 1.0f;
        ConvolutionLayout layout;

        bool operator== (const Key&) const = default;
    };

    /** Instances stop building spaces ahead of need once the live responses take this much:
        at 48 kHz all thirty fit (44 MB), at 96 and 192 kHz the ones nearest the selected one. */
    static constexpr size_t prebuildBudgetBytes = size_t { 64 } << 20;

    static ResponseCache& getInstance();

    /** The live response for a key, or the one build makes on the calling thread if there is
        none (not held by the cache); nothing if build gives nothing. */
    Response get (const Key& key, const std::function<std::unique_ptr<ConvolutionResponse>()>& build);

    /** The bytes of spectra of every response an instance still holds. */
    size_t getBytesInUse() const;

private:
    mutable std::mutex lock;
    std::vector<std::pair<Key, std::weak_ptr<const ConvolutionResponse>>> entries;
};
} // namespace vorn
