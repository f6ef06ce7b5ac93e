// The CLAP layer's side of the window's edits, in this process so the test can reach the
// processor behind an instance and edit its parameters as the window's knobs do (a gesture
// around each change): the host hears each edit as a gesture and values, once, and never its
// own values or a restore's echoed back.

#include "builds/clap/ClapPlugin.h"
#include "host/ClapHosting.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace vorn::test::clap;

namespace
{
class ClapWindowEdits : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (instance.plugin, nullptr);
        processor = VornLoFiConvolutionReverbAudioProcessor::takeLastCreated();
        ASSERT_NE (processor, nullptr);
        ASSERT_TRUE (instance.start (64));
    }

    /** What one block hands the host. */
    std::vector<SentEvents::Sent> playBlock (const EventList* events = nullptr)
    {
        float buffer[64] {};
        float* channels[] = { buffer, buffer };
        SentEvents sent;
        EXPECT_EQ (instance.process (channels, 2, channels, 64, events, &sent), processContinue);
        return sent.sent;
    }

    /** As a knob does it: a gesture around the value, in the parameter's own units. */
    void turn (int row, float plainValue)
    {
        auto* parameter = static_cast<juce::RangedAudioParameter*> (processor->getParameters()[row]);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }

    TestHost host;
    Instance instance { host, vorn::clap::createPlugin (host.object()) };
    VornLoFiConvolutionReverbAudioProcessor* processor = nullptr;
};

TEST_F (ClapWindowEdits, AnEditReachesTheHostAsOneGestureWithItsValue)
{
    const auto requestsBefore = host.flushRequests;
    turn (3, 66.0f); // "predelay"
    EXPECT_GT (host.flushRequests, requestsBefore);

    const std::vector<SentEvents::Sent> expected { { eventParamGestureBegin, 3, 0.0 },
                                                   { eventParamValue, 3, 66.0 },
                                                   { eventParamGestureEnd, 3, 0.0 } };
    EXPECT_EQ (playBlock(), expected);
    EXPECT_TRUE (playBlock().empty());
    EXPECT_FLOAT_EQ ((float) instance.value (3), 66.0f);
}

TEST_F (ClapWindowEdits, AFlushOutsideProcessingHandsTheEditsOver)
{
    instance.stop();
    turn (9, 4.0f); // "space"

    SentEvents sent;
    instance.extension<PluginParams> (extParams)->flush (instance.plugin, nullptr, &sent.output);
    ASSERT_EQ (sent.sent.size(), 3u);
    EXPECT_EQ (sent.sent[1], (SentEvents::Sent { eventParamValue, 9, 4.0 }));
}

TEST_F (ClapWindowEdits, TheHostsOwnValuesAndRestoresAreNotSentBack)
{
    EventList automation;
    automation.add (0, 10, 75.0);
    EXPECT_TRUE (playBlock (&automation).empty());
    EXPECT_FLOAT_EQ ((float) instance.value (0), 75.0f);

    StateBytes state;
    ASSERT_TRUE (instance.save (state));
    turn (0, 20.0f);
    playBlock();

    const auto rescansBefore = host.rescans;
    ASSERT_TRUE (instance.load (state));
    EXPECT_EQ (host.rescans, rescansBefore + 1);
    EXPECT_TRUE (playBlock().empty());
    EXPECT_FLOAT_EQ ((float) instance.value (0), 75.0f);
}

// A full ring drops values, but the host is never left inside a gesture it was told began.
TEST_F (ClapWindowEdits, AFullRingNeverLosesTheEndOfAGesture)
{
    auto* parameter = static_cast<juce::RangedAudioParameter*> (processor->getParameters()[0]);
    parameter->beginChangeGesture();

    for (int i = 0; i < 2000; ++i)
        parameter->setValueNotifyingHost ((float) (i % 100) / 100.0f);

    parameter->endChangeGesture();

    const auto sent = playBlock();
    ASSERT_GE (sent.size(), 2u);
    EXPECT_EQ (sent.front().type, eventParamGestureBegin);
    EXPECT_EQ (sent.back().type, eventParamGestureEnd);
}
} // namespace
