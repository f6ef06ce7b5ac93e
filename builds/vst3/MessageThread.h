#pragma once

#include <functional>

namespace vorn::vst3
{
/** While any of these lives, the framework's messages and window events on Linux are run by a
    thread of ours that sleeps until one of the framework's descriptors (its message queue, the
    X connection) is ready, in place of the framework's own message thread, which looks for
    them every millisecond. Each object of ours that wraps one of the framework's holds one,
    made after the framework's object and gone after it, so that the framework's teardown,
    which waits on its message thread, finds one running. Elsewhere this does nothing. */
class MessageThreadHold
{
public:
    MessageThreadHold();
    ~MessageThreadHold();

    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;
};

/** The host's thread, around a call into the framework's view that may move the message
    thread (attached, removed, the last release): ours is stopped and the calling thread is the
    message thread during the call, as the framework's view expects of a host that drives it.
    hostLoopChange is +1 when the call attached the view to the host's run loop, which then
    runs the framework's descriptors on the host's thread, -1 when it detached it. Ours runs
    again once no view is attached to a host's run loop. */
void callFrameworkView (const std::function<void()>& call, const std::function<int()>& hostLoopChange);
} // namespace vorn::vst3
