/*
 * Steps through the host's change queues for one block, keeping one waiting point for each queue
 * it holds. start resets the state and loads the first points through advance; applyUpTo uses them
 * up, calling advance for the next, and nextPointAfter tells where the following piece of the
 * block begins. start must run first in every block, because the queue pointers are the host's.
 */
#include "HostChangeReader.h"

#include <algorithm>

using namespace Steinberg;

namespace vorn::vst3
{
void HostChangeReader::start (Vst::IParameterChanges* changes, int32 numSamples) noexcept
{
    numQueues = 0;
    blockLength = std::max (0, numSamples);
    overflow = changes;
    overflowApplied = changes == nullptr || changes->getParameterCount() <= maxQueues;

    if (changes == nullptr)
        return;

    for (int32 i = 0, count = changes->getParameterCount(); i < count && numQueues < maxQueues; ++i)
    {
        if (auto* hostQueue = changes->getParameterData (i))
        {
            auto& queue = queues[(size_t) numQueues++];
            queue = { hostQueue, hostQueue->getParameterId(), std::max (0, hostQueue->getPointCount()) };
            advance (queue);
        }
    }
}

void HostChangeReader::advance (Queue& queue) const noexcept
{
    // Set first, so that a queue with no readable point left stays at none, which ends the loop in
    // applyUpTo.
    queue.nextOffset = none;

    while (queue.next < queue.numPoints)
    {
        int32 offset = 0;
        Vst::ParamValue value = 0.0;

        // A point that cannot be read is passed over. In a block of 64 samples, offset 70 becomes
        // 63; with no samples both limits are 0.
        if (queue.queue->getPoint (queue.next++, offset, value) == kResultTrue)
        {
            // A point outside the block is played at its nearest edge; one out of order, at
            // once.
            queue.nextOffset = std::clamp (offset, 0, std::max (0, blockLength - 1));
            queue.nextValue = value;
            return;
        }
    }
}

int32 HostChangeReader::nextPointAfter (int32 offset) const noexcept
{
    auto next = blockLength;

    for (int i = 0; i < numQueues; ++i)
        if (queues[(size_t) i].nextOffset > offset)
            next = std::min (next, queues[(size_t) i].nextOffset);

    return next;
}

Vst::IParamValueQueue* HostChangeReader::findQueue (Vst::ParamID id) const noexcept
{
    for (int i = 0; i < numQueues; ++i)
        if (queues[(size_t) i].id == id)
            return queues[(size_t) i].queue;

    // These queues are not held, so the host is asked for them by index.
    for (int32 i = maxQueues, count = overflow != nullptr ? overflow->getParameterCount() : 0; i < count; ++i)
        if (auto* queue = overflow->getParameterData (i); queue != nullptr && queue->getParameterId() == id)
            return queue;

    return nullptr;
}
} // namespace vorn::vst3
