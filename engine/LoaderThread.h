#pragma once

#include "Wakeup.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn
{
/** The one background thread of the process that builds spaces, shared by every instance's
    loader (SpaceLoader). It runs while any loader is prepared and sleeps until one of them
    has work: a request wakes it without a lock (Wakeup), and each loader says when it next
    wants to run of its own accord. Idle, however many instances there are, it never wakes.

    Loaders are served one after another, so a build for one instance delays another's by at
    most the time of one build; most switches build nothing, the spaces being shared and built
    ahead of need (ResponseCache).
*/
class LoaderThread
{
public:
    /** What the thread serves. */
    struct Client
    {
        virtual ~Client() = default;

        /** Does what there is to do now; returns how long it may be left before it has more
            to do of its own accord (nothing: not until woken). */
        virtual std::optional<std::chrono::milliseconds> serve() = 0;
    };

    static LoaderThread& getInstance();

    /** Serves the client from now on; the thread starts with the first. */
    void add (Client&);

    /** Serves the client no more, and returns once the thread is not serving it; the thread
        ends with the last. */
    void remove (Client&);

    /** Any thread, the audio thread included: the thread serves every client again. */
    void wake() noexcept { wakeup.notify(); }

    /** The clients served now (for the benchmarks). */
    int getNumClients();

private:
    LoaderThread() = default;
    ~LoaderThread();

    void run();

    // Adding and removing one at a time, so that a thread ending with the last client has
    // ended before the next one starts: only one ever waits on the wake-up.
    std::mutex membership;

    // Held while the clients are served: remove returns only between two rounds.
    std::mutex lock;
    std::vector<Client*> clients;
    std::thread thread;
    bool quit = false;
    Wakeup wakeup;

    LoaderThread (const LoaderThread&) = delete;
    LoaderThread& operator= (const LoaderThread&) = delete;
};
} // namespace vorn
