/*
 * Parks one thread behind an atomic flag, so that the kernel is entered only when needed. notify()
 * makes its system call only if the flag was clear, so several notifies before a wait count as
 * one; wait() takes the flag and sleeps only if it was clear.
 */
#include "Wakeup.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace vorn
{
#if defined(_WIN32)
// Auto-reset and initially unsignalled: a wait that the event ends also clears it.
Wakeup::Wakeup()
    : event (CreateEventW (nullptr, FALSE, FALSE, nullptr))
{}

Wakeup::~Wakeup()
{
    if (event != nullptr)
        CloseHandle (event);
}

void Wakeup::notify() noexcept
{
    if (signalled.exchange (1, std::memory_order_release) == 0 && event != nullptr)
        SetEvent (event);
}

void Wakeup::wait (std::optional<std::chrono::milliseconds> timeout) noexcept
{
    // Returning here leaves the event set by that notify, so a later wait may end at once without
    // a new one.
    if (signalled.exchange (0, std::memory_order_acquire) != 0 || event == nullptr)
        return;

    WaitForSingleObject (event, timeout.has_value() ? (DWORD) timeout->count() : INFINITE);
    signalled.exchange (0, std::memory_order_acquire); // and sees the work of any notify before it
}
#else
Wakeup::Wakeup() = default;
Wakeup::~Wakeup() = default;

void Wakeup::notify() noexcept
{
    if (signalled.exchange (1, std::memory_order_release) == 0)
        ::syscall (SYS_futex, reinterpret_cast<int*> (&signalled), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Wakeup::wait (std::optional<std::chrono::milliseconds> timeout) noexcept
{
    if (signalled.exchange (0, std::memory_order_acquire) != 0)
        return;

    timespec time {};

    if (timeout.has_value())
    {
        // 1500 ms becomes 1 s and 500,000,000 ns, since tv_nsec must stay below one second.
        time.tv_sec = (time_t) (timeout->count() / 1000);
        time.tv_nsec = (long) (timeout->count() % 1000) * 1000000L;
    }

    // Sleeps only while nothing has been signalled since the check above.
    ::syscall (SYS_futex, reinterpret_cast<int*> (&signalled), FUTEX_WAIT_PRIVATE, 0, timeout.has_value() ? &time : nullptr, nullptr, 0);
    signalled.exchange (0, std::memory_order_acquire); // and sees the work of any notify before it
}
#endif
} // namespace vorn
