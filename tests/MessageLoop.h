#pragma once

// Runs the message thread's loop for a while, for the programs that drive the plug-in's window
// and timers without an application around them. The framework's own runDispatchLoopUntil
// exists only where modal loops are allowed, which the plug-in keeps off; the function under
// it, which takes one message from the system's queue, is there in every build of the
// framework on Linux (in juce_events, in the version this project builds with).

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vorn::test
{
inline void runMessageLoopFor (int milliseconds)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}
} // namespace vorn::test
