#pragma once

#include "ClapInterface.h"

#include <juce_core/juce_core.h>

#include <array>

namespace vorn::clap
{
/** The window's edits on their way to the host: gestures and values in the order the user
    made them, pushed on the main thread and taken by whichever call hands events to the host
    next (process on the audio thread, or flush). A fixed ring: nothing is allocated, and a
    full ring drops values but never the end of a gesture the host was told had begun. */
class WindowEdits
{
public:
    enum class Kind : std::uint8_t
    {
        begin,
        value,
        end
    };

    struct Edit
    {
        Kind kind;
        Id id;
        double value;
    };

    /** Main thread. False if the ring is full. */
    bool push (const Edit& edit) noexcept
    {
        // The last slot is kept for the end of a gesture.
        if (edit.kind != Kind::end && fifo.getFreeSpace() < 2)
            return false;

        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;

        ring[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)] = edit;
        return true;
    }

    /** Hands every waiting edit to the host's list, as parameter events at the block's start. */
    void pushTo (const OutputEvents& out) noexcept
    {
        const auto count = fifo.getNumReady();
        const auto scope = fifo.read (count);
        const auto send = [&out] (const Edit& edit)
        {
            if (edit.kind == Kind::value)
            {
                const auto event = paramValueEvent (edit.id, 0, edit.value);
                out.tryPush (&out, &event.header);
            }
            else
            {
                EventParamGesture event {};
                event.header = { sizeof (EventParamGesture), 0, coreEventSpace,
                                 edit.kind == Kind::begin ? eventParamGestureBegin : eventParamGestureEnd, 0 };
                event.paramId = edit.id;
                out.tryPush (&out, &event.header);
            }
        };

        for (int i = 0; i < scope.blockSize1; ++i)
            send (ring[(size_t) (scope.startIndex1 + i)]);

        for (int i = 0; i < scope.blockSize2; ++i)
            send (ring[(size_t) (scope.startIndex2 + i)]);
    }

    bool isEmpty() const noexcept { return fifo.getNumReady() == 0; }

private:
    static constexpr int capacity = 512;
    juce::AbstractFifo fifo { capacity };
    std::array<Edit, capacity> ring {};
};
} // namespace vorn::clap
