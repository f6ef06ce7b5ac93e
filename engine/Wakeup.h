#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace vorn
{
/** Wakes one sleeping thread from any other, the audio thread included: notify() takes no
    lock, allocates nothing and makes at most one system call that never blocks (a futex
    wake on Linux, an event on Windows). The sleeper may wake without a notify, so it checks
    for its work after every wait. */
class Wakeup
{
public:
    Wakeup();
    ~Wakeup();

    /** Any thread. A notify with nobody waiting is kept for the next wait. */
    void notify() noexcept;

    /** The one sleeping thread: returns once notified, or when the time is up (never without
        a time). */
    void wait (std::optional<std::chrono::milliseconds> timeout) noexcept;

private:
    std::atomic<int> signalled { 0 };
#if defined(_WIN32)
    void* event = nullptr;
#endif

    Wakeup (const Wakeup&) = delete;
    Wakeup& operator= (const Wakeup&) = delete;
};
} // namespace vorn
