#pragma once

#include <pluginterfaces/base/funknown.h>

#include <atomic>

namespace vorn::vst3
{
/** An object of ours that hosts hold by reference count: it goes with the last release. */
template <typename Interface>
class RefCounted : public Interface
{
public:
    virtual ~RefCounted() = default;

    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

private:
    std::atomic<Steinberg::uint32> refCount { 1 };
};
} // namespace vorn::vst3
