#pragma once

#include "ClapInterface.h"

#include <juce_events/juce_events.h>

#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace vorn::clap
{
/** The framework's messages and window events, run on the host's main thread. On Linux the
    framework waits on file descriptors (its message queue, and the X connection once a window
    opens); they are handed to the host's descriptor loop, which calls back when one is ready,
    so nothing of ours polls or keeps a thread awake. On Windows the host's message loop
    already runs the framework's. */
class HostEventLoop
#if JUCE_LINUX || JUCE_BSD
    : private juce::LinuxEventLoopInternal::Listener
#endif
{
public:
    explicit HostEventLoop (const Host&);
    ~HostEventLoop();

    /** False where the host cannot run the framework's events, so no window can be offered. */
    bool isAvailable() const noexcept;

    /** Main thread: a descriptor the host watches for us is ready. */
    void onFd (int fd);

private:
#if JUCE_LINUX || JUCE_BSD
    void fdCallbacksChanged() override;

    const Host& host;
    const HostPosixFdSupport* fdSupport = nullptr;
    std::vector<int> registered;
#endif

    JUCE_DECLARE_NON_COPYABLE (HostEventLoop)
};
} // namespace vorn::clap
