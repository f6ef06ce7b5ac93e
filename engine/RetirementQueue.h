#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace vorn
{
/** What the audio thread takes out of service, on its way to a thread that may destroy it: a
    single-producer, single-consumer ring of owned pointers. push (the audio thread, or whoever
    runs the stage while it is stopped) never waits, allocates or frees; the pointers are
    deleted by pop's caller, one consumer at a time.
*/
template <typename Item, std::size_t capacity>
class RetirementQueue
{
public:
    static_assert (capacity >= 2 && (capacity & (capacity - 1)) == 0, "a power of two");

    RetirementQueue() = default;
    ~RetirementQueue() { clear(); }

    /** Producer: how many more items push takes now. */
    std::size_t freeSpace() const noexcept
    {
        return capacity - (head.load (std::memory_order_relaxed) - tail.load (std::memory_order_acquire));
    }

    /** Producer: false, keeping the item, when full; the caller checks freeSpace first. */
    bool push (Item* item) noexcept
    {
        const auto at = head.load (std::memory_order_relaxed);

        if (at - tail.load (std::memory_order_acquire) == capacity)
            return false;

        slots[at % capacity] = item;
        head.store (at + 1, std::memory_order_release);
        return true;
    }

    /** Consumer: the oldest item, or nothing. */
    std::unique_ptr<Item> pop() noexcept
    {
        const auto at = tail.load (std::memory_order_relaxed);

        if (at == head.load (std::memory_order_acquire))
            return {};

        std::unique_ptr<Item> item (slots[at % capacity]);
        tail.store (at + 1, std::memory_order_release);
        return item;
    }

    /** Consumer: destroys everything queued. */
    void clear() noexcept
    {
        while (pop() != nullptr)
        {}
    }

    /** Either side: whether anything waits to be destroyed. */
    bool isEmpty() const noexcept { return head.load (std::memory_order_acquire) == tail.load (std::memory_order_acquire); }

private:
    std::array<Item*, capacity> slots {};
    std::atomic<std::size_t> head { 0 }, tail { 0 };

    RetirementQueue (const RetirementQueue&) = delete;
    RetirementQueue& operator= (const RetirementQueue&) = delete;
};
} // namespace vorn
