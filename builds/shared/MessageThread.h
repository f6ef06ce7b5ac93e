#pragma once

#include <functional>

// The message thread that the VST3 and LV2 modules share on Linux, in place of the
// framework's, which looks for work every millisecond. Elsewhere this does nothing.

namespace vorn
{
/** While any of these lives, the framework's messages and window events on Linux are run by a
    thread of ours that sleeps until one of the framework's descriptors (its message queue, the
    X connection) is ready, in place of the framework's own message thread. Each object of ours
    that wraps one of the framework's holds one, made after the framework's object (or before
    it, around a window: see callFrameworkWindow) and gone after it, so that the framework's
    teardown, which may wait on its message thread, finds one running. */
class MessageThreadHold
{
public:
    MessageThreadHold();
    ~MessageThreadHold();

    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;
};

/** The host's thread, around a call into the framework's window code that may take the
    message thread or give it back (a VST3 view's attached, removed and last release; an LV2
    UI's instantiate and cleanup): ours is stopped and the calling thread is the message thread
    during the call, as the framework expects of a host that drives it. hostDrivenChange, asked
    after the call, is +1 when the call left the host running the framework's events on its own
    thread (a VST3 host's run loop, an LV2 host's idle calls), -1 when it ended that. Ours runs
    again once no host runs them. */
void callFrameworkWindow (const std::function<void()>& call, const std::function<int()>& hostDrivenChange);
} // namespace vorn
