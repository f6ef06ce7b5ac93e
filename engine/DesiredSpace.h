#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn
{
/** The space and "length" the engine should be playing, in one atomic word: the one way a
    change of either reaches the engine, whoever makes it (a host's automation on the audio
    thread, the window, a restore). Each change draws a new generation, which orders the
    responses built for it: one built for an older generation than a response already posted
    was overtaken while it was built.

    The word packs the generation (24 bits), the space (8 bits) and the fraction of its length
    the space plays at (a float, 32 bits), so that reading it never pairs one change's space with another's length,
    and each setter changes its own field only: two threads changing the space and the length
    at once lose neither. Lock-free and allocation-free: any thread may write it.
*/
class DesiredSpace
{
public:
    struct State
    {
        int spaceIndex = 0;
        float lengthFraction = 1.0f;
        std::uint32_t generation = 0;
    };

    DesiredSpace (int spaceIndex, float lengthFraction) noexcept
        : word (pack ({ spaceIndex, lengthFraction, 0 }))
    {}

    /** A length that moves by no more than this is no change: a host's values jitter in the
        last bits, and a slow ramp still counts once it has moved this far from the length
        last desired. */
    static constexpr float lengthTolerance = 0.001f;

    State load() const noexcept { return unpack (word.load (std::memory_order_acquire)); }

    /** Each returns whether the wish changed: nothing changes, and no generation is drawn,
        for a value already desired. */
    bool setSpace (int spaceIndex) noexcept
    {
        return update ([=] (State& state) { return std::exchange (state.spaceIndex, spaceIndex) != spaceIndex; });
    }

    bool setLength (float lengthFraction) noexcept
    {
        return update (
            [=] (State& state)
            {
                if (std::abs ((double) lengthFraction - (double) state.lengthFraction) <= (double) lengthTolerance)
                    return false;

                state.lengthFraction = lengthFraction;
                return true;
            });
    }

    /** Both at once, always with a new generation (a restore, which must be put in service
        even if it restores what is playing). */
    void set (int spaceIndex, float lengthFraction) noexcept
    {
        update (
            [=] (State& state)
            {
                state.spaceIndex = spaceIndex;
                state.lengthFraction = lengthFraction;
                return true;
            });
    }

    /** Whether generation a was drawn before b. Generations wrap, but the ones still in flight
        are never more than a few apart. */
    static bool isOlder (std::uint32_t a, std::uint32_t b) noexcept
    {
        const auto distance = (b - a) & generationMask;
        return distance != 0 && distance < (generationMask + 1) / 2;
    }

private:
    static constexpr std::uint32_t generationMask = 0xffffff;

    static std::uint64_t pack (const State& state) noexcept
    {
        std::uint32_t lengthBits = 0;
        std::memcpy (&lengthBits, &state.lengthFraction, sizeof lengthBits);
        return (std::uint64_t) (state.generation & generationMask) << 40 | (std::uint64_t) (std::uint8_t) state.spaceIndex << 32
               | lengthBits;
    }

    static State unpack (std::uint64_t packed) noexcept
    {
        State state;
        const auto lengthBits = (std::uint32_t) packed;
        std::memcpy (&state.lengthFraction, &lengthBits, sizeof lengthBits);
        state.spaceIndex = (int) (std::uint8_t) (packed >> 32);
        state.generation = (std::uint32_t) (packed >> 40) & generationMask;
        return state;
    }

    template <typename Change>
    bool update (Change&& change) noexcept
    {
        auto expected = word.load (std::memory_order_relaxed);

        for (;;)
        {
            auto state = unpack (expected);

            if (! change (state))
                return false;

            state.generation = (state.generation + 1) & generationMask;

            if (word.compare_exchange_weak (expected, pack (state), std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
    }

    std::atomic<std::uint64_t> word;

    DesiredSpace (const DesiredSpace&) = delete;
    DesiredSpace& operator= (const DesiredSpace&) = delete;
};
} // namespace vorn
