#pragma once

// How often each thread of this process wakes: its voluntary context switches, read from
// /proc/self/task/*/status. A thread that sleeps until it has work adds one a wake-up; one
// that sleeps on a clock adds one a tick, whether or not there was work.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>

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
