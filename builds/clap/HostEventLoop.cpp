/*
 * Lends JUCE's file descriptors on Linux and BSD to the host's loop. The constructor looks up the
 * host's support and subscribes to changes in JUCE's set; onFd() then runs JUCE's callback for a
 * ready descriptor. The registered list holds what the host accepted, which the destructor hands
 * back.
 */
#include "HostEventLoop.h"

#include <algorithm>

namespace vorn::clap
{
#if JUCE_LINUX || JUCE_BSD
HostEventLoop::HostEventLoop (const Host& hostToUse)
    : host (hostToUse)
{
    if (host.getExtension != nullptr)
        fdSupport = static_cast<const HostPosixFdSupport*> (host.getExtension (&host, extPosixFdSupport));

    if (fdSupport == nullptr)
        return;

    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    fdCallbacksChanged();
}

HostEventLoop::~HostEventLoop()
{
    if (fdSupport == nullptr)
        return;

    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    for (const auto fd : registered)
        fdSupport->unregisterFd (&host, fd);
}

bool HostEventLoop::isAvailable() const noexcept { return fdSupport != nullptr; }

void HostEventLoop::onFd (int fd)
{
    // A call for a descriptor that has since been dropped is ignored.
    if (std::find (registered.begin(), registered.end(), fd) != registered.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostEventLoop::fdCallbacksChanged()
{
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());

    for (const auto fd : registered)
        if (! std::binary_search (wanted.begin(), wanted.end(), fd))
            fdSupport->unregisterFd (&host, fd);

    std::vector<int> now;

    // Going from {5, 7} to {7, 9} unregisters 5, keeps 7 without registering it twice and adds 9.
    // One the host refuses stays off the list, so the next change tries it again.
    for (const auto fd : wanted)
        if (std::find (registered.begin(), registered.end(), fd) != registered.end() || fdSupport->registerFd (&host, fd, fdRead | fdError))
            now.push_back (fd);

    registered = std::move (now);
}
#else
HostEventLoop::HostEventLoop (const Host&) {}
HostEventLoop::~HostEventLoop() = default;
bool HostEventLoop::isAvailable() const noexcept { return true; }
void HostEventLoop::onFd (int) {}
#endif
} // namespace vorn::clap
