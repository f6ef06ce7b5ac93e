#pragma once

// How often each thread of this process wakes: its voluntary context switches, read from
// /proc/self/task/*/status. A thread that sleeps until it has work adds one a wake-up; one
// that sleeps on a clock adds one a tick, whether or not there was work.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vorn::test
{
struct ThreadSwitches
{
    std::string name;
    long long voluntary = 0;
};

inline int currentThreadId() { return (int) ::syscall (SYS_gettid); }

/** Every thread of the process by its id: its name and its voluntary switches so far. */
inline std::map<int, ThreadSwitches> readThreadSwitches()
{
    std::map<int, ThreadSwitches> threads;

    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            const std::string task = std::string ("/proc/self/task/") + entry->d_name;
            ThreadSwitches thread;
            std::ifstream comm (task + "/comm");
            std::getline (comm, thread.name);
            std::ifstream status (task + "/status");

            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    thread.voluntary = std::atoll (line.c_str() + 24);

            threads[std::atoi (entry->d_name)] = thread;
        }

        ::closedir (dir);
    }

    return threads;
}

/** Switches each thread made between two readings; a thread that started in between counts
    from zero, one that ended is left out. */
inline std::map<int, ThreadSwitches> switchesBetween (const std::map<int, ThreadSwitches>& before,
                                                      const std::map<int, ThreadSwitches>& after)
{
    auto made = after;

    for (auto& [id, thread] : made)
        if (const auto earlier = before.find (id); earlier != before.end())
            thread.voluntary -= earlier->second.voluntary;

    return made;
}

/** What each thread of the process did over a second and a half in which the caller's own
    threads only slept or played, as a host does with no window open. */
class WakeUps
{
public:
    // Far below the framework's own message thread, which wakes about a thousand times a
    // second, and far above what a thread that waits for work makes here (a few a second: the
    // framework's timer thread, which never sleeps longer than 100 ms, makes 10 to 20).
    static constexpr double mostPerSecond = 50.0;
    static constexpr double seconds = 1.5;

    explicit WakeUps (std::vector<int> ownThreadsToLeaveOut)
        : ownThreads (std::move (ownThreadsToLeaveOut))
    {
        const auto before = readThreadSwitches();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        made = switchesBetween (before, readThreadSwitches());
    }

    /** The threads other than the caller's own that woke more often than the bound, with
        their rates; empty when none did. */
    std::string awakeOnAClock() const
    {
        std::string awake;

        for (const auto& [id, thread] : made)
        {
            if (std::find (ownThreads.begin(), ownThreads.end(), id) != ownThreads.end())
                continue;

            if (const auto perSecond = (double) thread.voluntary / seconds; perSecond > mostPerSecond)
                awake += "\"" + thread.name + "\" " + std::to_string ((int) perSecond) + "/s ";
        }

        return awake;
    }

    /** How many times the threads of this name woke. */
    long long of (const std::string& name) const
    {
        long long count = 0;

        for (const auto& [id, thread] : made)
            if (thread.name == name)
                count += thread.voluntary;

        return count;
    }

private:
    std::vector<int> ownThreads;
    std::map<int, ThreadSwitches> made;
};

/** Whether a thread of this name runs in the process now. */
inline bool threadNamed (const std::string& name)
{
    for (const auto& [id, thread] : readThreadSwitches())
        if (thread.name == name)
            return true;

    return false;
}

/** Calls play once a period, as a host's audio thread plays a block, until it goes. */
class PlayingThread
{
public:
    PlayingThread (double periodSeconds, std::function<void()> playToUse)
        : period (std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (periodSeconds))),
          play (std::move (playToUse)),
          thread ([this] { run(); })
    {
        while (id.load() == 0)
            std::this_thread::yield();
    }

    ~PlayingThread()
    {
        running = false;
        thread.join();
    }

    std::atomic<int> id { 0 };

private:
    void run()
    {
        id = vorn::test::currentThreadId();
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            play();
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    const std::chrono::steady_clock::duration period;
    std::function<void()> play;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace vorn::test
