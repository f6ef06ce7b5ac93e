// The message thread of the VST3 and LV2 modules on Linux. The framework's own (a plug-in
// message thread) dispatches what is pending and then sleeps 1 ms, a thousand wake-ups a second
// with no window open. It cannot wait in the framework's run loop instead, which polls holding
// the loop's lock and would keep a host's thread out for as long. Ours waits in poll() on the
// same descriptors with no timeout and runs each ready one's callback through the framework's
// own entry (as a host's run loop does), holding no lock of the framework's while it waits.
//
// The framework's thread is stopped while ours runs, and started again if ours goes while
// objects of the framework's remain. A window whose events the host runs on its own thread (a
// VST3 view attached to the host's run loop, an LV2 UI, which the host's idle calls drive) takes
// the framework's events onto the host's thread; ours steps aside for as long, and whenever the
// framework's window code may take or give back the message thread, so that two threads never
// dispatch at once.

#include "MessageThread.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's message thread is declared with its window system's types.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorn
{
namespace
{
/** Sleeps in poll() on the framework's descriptors and a wake-up descriptor of its own. */
class Sleeper final : public juce::Thread
{
public:
    Sleeper()
        : Thread ("Vorn messages"),
          wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {}

    ~Sleeper() override
    {
        stop();
        ::close (wakeFd);
    }

    /** Returns once this thread is the message thread. */
    void start()
    {
        if (isThreadRunning())
            return;

        running.reset();
        startThread (Priority::high);
        running.wait (-1);
    }

    void stop()
    {
        signalThreadShouldExit();
        wake();
        stopThread (-1);
    }

    void descriptorsChanged()
    {
        changed = true;
        wake();
    }

private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        changed = true;
        running.signal();
        std::vector<pollfd> fds;

        while (! threadShouldExit())
        {
            if (changed.exchange (false))
            {
                fds.assign (1, { wakeFd, POLLIN, 0 });

                for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                    fds.push_back ({ fd, POLLIN, 0 });
            }

            if (::poll (fds.data(), (nfds_t) fds.size(), -1) < 0)
                continue;

            if (fds[0].revents != 0)
            {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
            }

            // Another thread took the message thread (the framework restarted its own, or a
            // host's run loop took over without us): it dispatches from now on, not this one.
            if (threadShouldExit() || ! juce::MessageManager::getInstance()->isThisTheMessageThread())
                return;

            for (size_t i = 1; i < fds.size(); ++i)
            {
                if (fds[i].revents == 0)
                    continue;

                // A descriptor closed while still listed is left out until the list changes,
                // rather than waking this thread again at once.
                if ((fds[i].revents & POLLNVAL) != 0)
                    fds[i].fd = -1;
                else
                    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fds[i].fd);

                fds[i].revents = 0;
            }
        }
    }

    const int wakeFd;
    std::atomic<bool> changed { true };
    juce::WaitableEvent running;
};

/** One for the process, made with the first hold and gone with the last. */
class Loop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    Loop()
    {
        frameworkThread->stop();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        sleeper.start();
    }

    ~Loop() override
    {
        sleeper.stop();
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

        // The framework's objects that outlive ours (a host may still hold one through an
        // interface it asked them for) need their own thread back for their teardown.
        if (hostDriven == 0 && frameworkThread.getReferenceCount() > 1)
            frameworkThread->start();
    }

    void beforeWindowCall()
    {
        ++windowCalls;
        sleeper.stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void afterWindowCall (int hostDrivenChange)
    {
        --windowCalls;
        hostDriven = juce::jmax (0, hostDriven + hostDrivenChange);

        // The framework starts its own thread again when its last window goes.
        if (frameworkThread->isRunning())
            frameworkThread->stop();

        if (windowCalls == 0 && hostDriven == 0)
            sleeper.start();
    }

private:
    void fdCallbacksChanged() override { sleeper.descriptorsChanged(); }

    // Keeps the framework's message manager until this thread has stopped.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::SharedResourcePointer<juce::MessageThread> frameworkThread;
    Sleeper sleeper;
    int windowCalls = 0, hostDriven = 0;
};

std::recursive_mutex loopLock;
Loop* loop = nullptr;
int holds = 0;
} // namespace

MessageThreadHold::MessageThreadHold()
{
    const std::lock_guard<std::recursive_mutex> lock (loopLock);

    if (holds++ == 0)
        loop = new Loop();
}

MessageThreadHold::~MessageThreadHold()
{
    const std::lock_guard<std::recursive_mutex> lock (loopLock);

    if (--holds == 0)
    {
        delete loop;
        loop = nullptr;
    }
}

void callFrameworkWindow (const std::function<void()>& call, const std::function<int()>& hostDrivenChange)
{
    {
        const std::lock_guard<std::recursive_mutex> lock (loopLock);

        if (loop != nullptr)
            loop->beforeWindowCall();
    }

    call();
    const auto change = hostDrivenChange();
    const std::lock_guard<std::recursive_mutex> lock (loopLock);

    if (loop != nullptr)
        loop->afterWindowCall (change);
}
} // namespace vorn

#else

namespace vorn
{
MessageThreadHold::MessageThreadHold() = default;
MessageThreadHold::~MessageThreadHold() = default;

void callFrameworkWindow (const std::function<void()>& call, const std::function<int()>&) { call(); }
} // namespace vorn

#endif
