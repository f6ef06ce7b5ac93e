/*
 * Keeps a list of clients and one thread that serves them in rounds, taking the shortest wait they
 * ask for as its sleep. The list and quit change only under lock, which run holds for a whole
 * round, so serve must not call add, remove or getNumClients.
 */
#include "LoaderThread.h"

#include <algorithm>

namespace vorn
{
LoaderThread& LoaderThread::getInstance()
{
    static LoaderThread instance;
    return instance;
}

LoaderThread::~LoaderThread()
{
    // Every loader removes itself when released; this only ends a thread a leaked one kept.
    {
        const std::scoped_lock guard (lock);
        clients.clear();
        quit = true;
    }

    wakeup.notify();

    if (thread.joinable())
        thread.join();
}

void LoaderThread::add (Client& client)
{
    const std::scoped_lock serialised (membership);

    {
        const std::scoped_lock guard (lock);

        if (std::find (clients.begin(), clients.end(), &client) != clients.end())
            return;

        clients.push_back (&client);

        // The thread before, if any, has ended: remove joins it before another add may run.
        if (clients.size() == 1)
        {
            quit = false;
            thread = std::thread ([this] { run(); });
        }
    }

    wakeup.notify();
}

void LoaderThread::remove (Client& client)
{
    const std::scoped_lock serialised (membership);
    std::thread finished;

    {
        const std::scoped_lock guard (lock);
        const auto found = std::find (clients.begin(), clients.end(), &client);

        if (found == clients.end())
            return;

        clients.erase (found);

        if (clients.empty())
        {
            quit = true;
            // Moved out to be joined after lock is released: run needs that lock to see quit, so
            // joining under it would deadlock.
            finished = std::move (thread);
        }
    }

    wakeup.notify();

    if (finished.joinable())
        finished.join();
}

int LoaderThread::getNumClients()
{
    const std::scoped_lock guard (lock);
    return (int) clients.size();
}

void LoaderThread::run()
{
    for (;;)
    {
        std::optional<std::chrono::milliseconds> sleep;

        {
            const std::scoped_lock guard (lock);

            if (quit)
                return;

            // Answers of nothing, 20 ms and 5 ms give a sleep of 5 ms; if no client names a time,
            // the thread waits for a notification.
            for (auto* client : clients)
                if (const auto wanted = client->serve(); wanted.has_value() && (! sleep.has_value() || *wanted < *sleep))
                    sleep = wanted;
        }

        // A wait of zero means more work now, so the next round follows at once.
        if (! sleep.has_value() || sleep->count() > 0)
            wakeup.wait (sleep);
    }
}
} // namespace vorn
