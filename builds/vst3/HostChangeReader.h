#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <limits>

namespace vorn::vst3
{
/** Reads a host's parameter changes for one block in the order of their sample offsets, so
    that the block can be played in pieces that each start where a point lies, with that
    point's value in force. A queue's points are applied as steps at their offsets; the
    smoothing of each control turns them into ramps. Holds only pointers into the host's
    queues: nothing is allocated or copied. */
class HostChangeReader
{
public:
    /** More queues than the plug-in has parameters; a host sending still more has the last
        point of each of the rest applied at the start of the block. */
    static constexpr int maxQueues = 32;

    void start (Steinberg::Vst::IParameterChanges* changes, Steinberg::int32 numSamples) noexcept;

    /** Calls apply (id, value) once for every queue with points at or before this offset not
        yet applied, with the last such point's value. */
    template <typename Apply>
    void applyUpTo (Steinberg::int32 offset, Apply&& apply)
    {
        if (! overflowApplied)
        {
            overflowApplied = true;

            for (Steinberg::int32 i = maxQueues, count = overflow->getParameterCount(); i < count; ++i)
            {
                Steinberg::int32 pointOffset = 0;
                Steinberg::Vst::ParamValue value = 0.0;

                if (auto* queue = overflow->getParameterData (i);
                    queue != nullptr && queue->getPointCount() > 0
                    && queue->getPoint (queue->getPointCount() - 1, pointOffset, value) == Steinberg::kResultTrue)
                    apply (queue->getParameterId(), value);
            }
        }

        for (int i = 0; i < numQueues; ++i)
        {
            auto& queue = queues[(size_t) i];
            bool moved = false;
            Steinberg::Vst::ParamValue value = 0.0;

            while (queue.nextOffset <= offset)
            {
                value = queue.nextValue;
                moved = true;
                advance (queue);
            }

            if (moved)
                apply (queue.id, value);
        }
    }

    /** The next offset after this one where a point waits, or the block's length. */
    Steinberg::int32 nextPointAfter (Steinberg::int32 offset) const noexcept;

    /** The host's queue for this parameter in this block, or nullptr. */
    Steinberg::Vst::IParamValueQueue* findQueue (Steinberg::Vst::ParamID id) const noexcept;

private:
    static constexpr auto none = std::numeric_limits<Steinberg::int32>::max();

    struct Queue
    {
        Steinberg::Vst::IParamValueQueue* queue = nullptr;
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 numPoints = 0, next = 0;
        Steinberg::int32 nextOffset = none;
        Steinberg::Vst::ParamValue nextValue = 0.0;
    };

    void advance (Queue&) const noexcept;

    std::array<Queue, maxQueues> queues {};
    int numQueues = 0;
    Steinberg::Vst::IParameterChanges* overflow = nullptr; // when the host sent more queues
    bool overflowApplied = true;
    Steinberg::int32 blockLength = 0;
};
} // namespace vorn::vst3
