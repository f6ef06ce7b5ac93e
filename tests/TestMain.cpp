#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The test runner's main thread is the message thread, as a host's would be.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
