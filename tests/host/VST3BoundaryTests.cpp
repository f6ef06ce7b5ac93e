// The boundary between a host and the built VST3 module, driven through the SDK's interfaces
// alone, as a DAW drives it: automation points at their offsets inside blocks (the framework's
// own host only sends one point, at the start), the heap and mutex calls made inside
// IAudioProcessor::process, the identity of the component's interfaces, bad samples, and sample
// rates no plug-in should accept.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../HeapCallCounter.h"
#include "../SignalCompare.h"
#include "Vst3Hosting.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using namespace Steinberg;
using vorn::test::BlockChanges;
using vorn::test::ConnectedPlugin;
using vorn::test::LoadedModule;
using vorn::test::PlayingPlugin;
using vorn::test::PointQueue;

namespace
{
using vorn::test::firstDifference;
using vorn::test::largestDifference;
using vorn::test::peak;

constexpr double sampleRate = 48000.0;

using vorn::test::hostNumber;
using vorn::test::Point;
using vorn::test::render;

// Shorter bursts, closer together, than the module tests' signal.
juce::AudioBuffer<float> clicksAndNoise (int samples) { return vorn::test::makeClicksAndNoise (samples, 9000, 1500, 250.0f, 11); }

class VST3Boundary : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (module.factory, nullptr); }

    LoadedModule module;
};

//==============================================================================
// A change drawn inside a block is heard from its own sample, not from the block's start: the
// bounce is the unchanged one, sample for sample, up to the point, and from the end of the fade
// or glide on it is the bounce that had the new value all along (the convolution catches the
// new response up on everything played before). Bounced by one instance, prepared again between
// bounces, as a host does: another instance may round differently.
TEST_F (VST3Boundary, AnAutomationPointInsideABlockTakesEffectAtItsOwnSample)
{
    struct Change
    {
        const char* parameter;
        double from, to;
        int settleSamples; // the fade, the glide or the new pre-delay, and the response's catch-up
    };

    // "space": Glacier Cathedral to Motel Bathroom; "length": 100 % to 30 %; "reverb": 50 % to 90 %.
    const Change changes[] = {
        { "space", 1.0 / 29.0, 17.0 / 29.0, 4800 },
        { "length", 1.0, 29.0 / 99.0, 4800 },
        { "reverb", 0.5, 0.9, 1920 },
    };

    const auto input = clicksAndNoise (3 * 48000);
    PlayingPlugin player (*module.factory);

    for (const auto blockSize : { 64, 256, 1024 })
    {
        // Inside a block at every size, and well after preparation.
        const auto point = 40 * 1024 + 37;

        for (const auto& change : changes)
        {
            SCOPED_TRACE (testing::Message() << change.parameter << " at " << blockSize << "-sample blocks");
            const auto bounce = [&] (const std::vector<Point>& points)
            {
                EXPECT_TRUE (player.start (blockSize, true));
                auto output = render (player, input, blockSize, points);
                player.stop();
                return output;
            };

            const auto unchanged = bounce ({ { change.parameter, 0, change.from } });
            const auto changed = bounce ({ { change.parameter, 0, change.from }, { change.parameter, point, change.to } });
            const auto newAllAlong = bounce ({ { change.parameter, 0, change.to } });

            const auto takesEffect = firstDifference (changed, unchanged);
            EXPECT_GE (takesEffect, point);
            EXPECT_LE (takesEffect, point + 48);

            const auto settled = point + change.settleSamples;
            EXPECT_LE (largestDifference (changed, newAllAlong, settled, input.getNumSamples()),
                       1.0e-4 * peak (newAllAlong, settled, input.getNumSamples()));
        }
    }
}

// Every point of a queue counts, not only the last of its block: two steps of "reverb" inside
// one block each sound from their own sample.
TEST_F (VST3Boundary, EveryPointOfABlockCounts)
{
    constexpr int blockSize = 1024, blockStart = 30 * 1024;
    const auto input = clicksAndNoise (36 * 1024);
    PlayingPlugin player (*module.factory);

    const auto bounce = [&] (const std::vector<Point>& points)
    {
        EXPECT_TRUE (player.start (blockSize, true));
        auto output = render (player, input, blockSize, points);
        player.stop();
        return output;
    };

    const auto lastOnly = bounce ({ { "reverb", blockStart + 700, 1.0 } });
    const auto both = bounce ({ { "reverb", blockStart + 100, 0.0 }, { "reverb", blockStart + 700, 1.0 } });

    EXPECT_EQ (firstDifference (both, lastOnly), blockStart + 100);
    EXPECT_GT (largestDifference (both, lastOnly, blockStart + 100, blockStart + 700), 1.0e-3);
}

//==============================================================================
#if VORN_COUNTS_HEAP_CALLS
// Inside IAudioProcessor::process, in real time, nothing allocates, frees or locks: not the
// module's own layer, not the framework's, not the engine, with every parameter automated at
// points inside the blocks counted, and with the window open or closed.
TEST_F (VST3Boundary, ProcessAllocatesNothingAndTakesNoLockWhileEveryParameterIsAutomated)
{
    for (const auto blockSize : { 64, 1024 })
    {
        for (const auto windowOpen : { false, true })
        {
            SCOPED_TRACE (testing::Message() << blockSize << "-sample blocks, window " << (windowOpen ? "open" : "closed"));
            PlayingPlugin player (*module.factory);
            ASSERT_TRUE (player.start (blockSize, false));

            IPlugView* view = windowOpen ? player.plugin.controller->createView (Vst::ViewType::kEditor) : nullptr;

            std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize), outLeft ((size_t) blockSize),
                outRight ((size_t) blockSize);
            float* in[] = { left.data(), right.data() };
            float* out[] = { outLeft.data(), outRight.data() };
            juce::Random random (5);

            // Each block moves every parameter at two points inside it; "space" walks the list.
            std::vector<BlockChanges> blocks (64);

            for (size_t b = 0; b < blocks.size(); ++b)
                for (const auto& row : vorn::test::hostNumbers)
                    blocks[b].queues.push_back (PointQueue {
                        row.number,
                        { { (int32) (b % 7), random.nextDouble() }, { (int32) (blockSize / 2 + (int) b % 5), random.nextDouble() } } });

            vorn::test::HeapCalls calls;
            const auto playBlocks = [&] (int count, bool counted)
            {
                for (int i = 0; i < count; ++i)
                {
                    for (int s = 0; s < blockSize; ++s)
                        left[(size_t) s] = right[(size_t) s] = random.nextFloat() * 0.2f - 0.1f;

                    const auto play = [&] { player.processBlock (in, out, blockSize, &blocks[(size_t) i % blocks.size()]); };

                    if (counted)
                        calls += vorn::test::countHeapCalls (play);
                    else
                        play();
                }
            };

            playBlocks (64, false);
            playBlocks ((int) (2.0 * sampleRate / blockSize), true);

            EXPECT_EQ (calls.allocations, 0);
            EXPECT_EQ (calls.frees, 0);
            EXPECT_EQ (calls.locks, 0);

            if (view != nullptr)
                view->release();
        }
    }
}
#endif

//==============================================================================
// Every interface a host can ask of the component is answered by the component itself, from
// each of the others: one FUnknown, and no path that leads to an unchecked setState.
TEST_F (VST3Boundary, EveryInterfaceOfTheComponentReachesEveryOtherThroughOneObject)
{
    const ConnectedPlugin plugin (*module.factory);
    ASSERT_NE (plugin.component, nullptr);

    const struct
    {
        const char* name;
        const TUID& iid;
    } interfaces[] = {
        { "FUnknown", FUnknown::iid },
        { "IPluginBase", IPluginBase::iid },
        { "IComponent", Vst::IComponent::iid },
        { "IAudioProcessor", Vst::IAudioProcessor::iid },
        { "IProcessContextRequirements", Vst::IProcessContextRequirements::iid },
        { "IConnectionPoint", Vst::IConnectionPoint::iid },
        { "IUnitInfo", Vst::IUnitInfo::iid },
    };

    const auto ask = [] (FUnknown* object, const TUID& iid) -> FUnknown*
    {
        void* found = nullptr;
        return object->queryInterface (iid, &found) == kResultOk ? static_cast<FUnknown*> (found) : nullptr;
    };

    FUnknown* identity = ask (plugin.component, FUnknown::iid);
    ASSERT_NE (identity, nullptr);
    identity->release();

    for (const auto& from : interfaces)
    {
        auto* start = ask (plugin.component, from.iid);
        ASSERT_NE (start, nullptr) << from.name;

        for (const auto& to : interfaces)
        {
            SCOPED_TRACE (testing::Message() << from.name << " to " << to.name);
            auto* reached = ask (start, to.iid);
            ASSERT_NE (reached, nullptr);

            auto* reachedIdentity = ask (reached, FUnknown::iid);
            EXPECT_EQ (reachedIdentity, identity);
            reachedIdentity->release();
            reached->release();
        }

        // The component reached from here is the one whose restore is checked: a chunk with a
        // damaged trailer changes nothing, and takes nothing down.
        auto* component = static_cast<Vst::IComponent*> (static_cast<void*> (ask (start, Vst::IComponent::iid)));
        vorn::test::MemoryStream saved;
        ASSERT_EQ (component->getState (&saved), kResultOk);

        auto damaged = saved.bytes;
        const auto sizeField = damaged.size() - 15 - 8;
        for (size_t i = 0; i < 8; ++i)
            damaged[sizeField + i] = (char) 0x7f;

        vorn::test::MemoryStream chunk (damaged);
        component->setState (&chunk);

        // The plug-in's own state, ahead of the framework's trailer, is what it was.
        vorn::test::MemoryStream after;
        ASSERT_EQ (component->getState (&after), kResultOk);
        EXPECT_TRUE (std::equal (saved.bytes.begin(), saved.bytes.begin() + (long) sizeField - 8, after.bytes.begin(),
                                 after.bytes.begin() + (long) std::min (after.bytes.size(), sizeField - 8)));
        component->release();
        start->release();
    }
}

//==============================================================================
// A sample that is not a number, infinite or far outside any audio range loses only itself: it
// is heard as silence (or, if finite, limited), nothing non-finite ever comes out, and the
// render is the one of the input with just that sample mended.
TEST_F (VST3Boundary, ABadInputSampleLosesOnlyItself)
{
    constexpr int blockSize = 256, badAt = 24000 + 17, length = 3 * 48000;
    const auto clean = clicksAndNoise (length);
    PlayingPlugin player (*module.factory);

    const auto bounce = [&] (const juce::AudioBuffer<float>& input)
    {
        EXPECT_TRUE (player.start (blockSize, true));
        auto output = render (player, input, blockSize, { { "space", 0, 1.0 / 29.0 } });
        player.stop();
        return output;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        float bad, mended;
        int run;
    } cases[] = {
        { "NaN", nan, 0.0f, 1 },
        { "+Inf", inf, 0.0f, 1 },
        { "-Inf", -inf, 0.0f, 1 },
        { "FLT_MAX", FLT_MAX, 1024.0f, 1 },
        { "-1e30", -1.0e30f, -1024.0f, 1 },
        { "a run of NaN", nan, 0.0f, 300 },
        { "denormals", 1.0e-40f, 0.0f, 4800 },
    };

    for (const auto& badCase : cases)
    {
        SCOPED_TRACE (badCase.name);
        auto bad = clean, mended = clean;

        for (int i = badAt; i < badAt + badCase.run; ++i)
        {
            bad.setSample (0, i, badCase.bad);
            mended.setSample (0, i, badCase.mended);
        }

        const auto output = bounce (bad);
        const auto expected = bounce (mended);

        auto allFinite = true;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                allFinite = allFinite && std::isfinite (output.getSample (channel, i));

        EXPECT_TRUE (allFinite);
        EXPECT_LE (largestDifference (output, expected, 0, length), 1.0e-6 * std::max (1.0, peak (expected, 0, length)));
        EXPECT_GT (peak (output, length - 24000, length), 1.0e-3);
    }
}

//==============================================================================
// A rate no plug-in should be asked for is refused at setupProcessing; the instance then still
// plays at a rate it serves.
TEST_F (VST3Boundary, SampleRatesOutsideTheRangeServedAreRefused)
{
    PlayingPlugin player (*module.factory);
    ASSERT_NE (player.processor, nullptr);
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    ASSERT_EQ (player.processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);

    const double absurd[] = { 0.0, 1.0, 7999.0, 768001.0, 2147483648.0, 4294967294.0, -48000.0, std::nan ("") };

    for (const auto rate : absurd)
    {
        SCOPED_TRACE (rate);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, rate };
        EXPECT_EQ (player.processor->setupProcessing (setup), kResultFalse);
    }

    for (const auto rate : { 8000.0, 768000.0 })
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, rate };
        EXPECT_EQ (player.processor->setupProcessing (setup), kResultTrue) << rate;
    }

    ASSERT_TRUE (player.start (512, true));
    const auto output = render (player, clicksAndNoise (48000), 512);
    EXPECT_GT (peak (output, 0, 48000), 1.0e-3);
}
//==============================================================================
// The ways hosts hand over buffers play alike: in place or apart, blocks longer than the
// largest one announced, and parameter changes sent alone, with no audio (a flush), which take
// effect from the next block's first sample.
TEST_F (VST3Boundary, EveryWayAHostHandsOverABlockPlaysAlike)
{
    constexpr int blockSize = 256, length = 48 * 1024;
    const auto input = clicksAndNoise (length);
    PlayingPlugin player (*module.factory);

    const auto bounce = [&] (int announced, int played, bool inPlace, bool flushFirst)
    {
        EXPECT_TRUE (player.start (announced, true));

        if (flushFirst)
        {
            BlockChanges changes;
            changes.queues.push_back ({ hostNumber ("reverb"), { { 0, 0.9 } } });
            player.processBlock (nullptr, nullptr, 0, &changes);
        }

        juce::AudioBuffer<float> work (input), output (2, length);

        for (int start = 0; start < length; start += played)
        {
            BlockChanges changes;

            if (start == 0 && ! flushFirst)
                changes.queues.push_back ({ hostNumber ("reverb"), { { 0, 0.9 } } });

            float* in[] = { work.getWritePointer (0, start), work.getWritePointer (1, start) };
            float* out[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
            player.processBlock (in, inPlace ? in : out, played, &changes);
        }

        player.stop();
        return inPlace ? work : output;
    };

    const auto reference = bounce (blockSize, blockSize, false, false);
    EXPECT_GT (peak (reference, 0, length), 1.0e-3);

    const struct
    {
        const char* name;
        int announced, played;
        bool inPlace, flushFirst;
    } cases[] = {
        { "in place", blockSize, blockSize, true, false },
        { "blocks four times the announced size", blockSize / 4, blockSize, false, false },
        { "the change sent alone before the first block", blockSize, blockSize, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_LE (largestDifference (bounce (c.announced, c.played, c.inPlace, c.flushFirst), reference, 0, length),
                   1.0e-6 * peak (reference, 0, length));
    }
}
// A mono input bus plays as a stereo one fed the same signal on both sides.
TEST_F (VST3Boundary, AMonoInputPlaysAsStereoWithBothSidesAlike)
{
    constexpr int blockSize = 256, length = 24 * 1024;
    auto input = clicksAndNoise (length);
    input.copyFrom (1, 0, input, 0, 0, length);
    PlayingPlugin player (*module.factory);

    ASSERT_TRUE (player.start (blockSize, true));
    const auto stereo = render (player, input, blockSize);

    player.inputChannels = 1;
    ASSERT_TRUE (player.start (blockSize, true));
    const auto mono = render (player, input, blockSize);

    EXPECT_GT (peak (stereo, 0, length), 1.0e-3);
    EXPECT_LE (largestDifference (mono, stereo, 0, length), 1.0e-6 * peak (stereo, 0, length));
}
// The host's bypass, switched inside a block, passes the input through from its own sample.
TEST_F (VST3Boundary, BypassSwitchedInsideABlockPassesTheInputFromItsSample)
{
    constexpr int blockSize = 256, length = 16 * 1024, bypassAt = 20 * blockSize + 100;
    constexpr Vst::ParamID bypassNumber = 1652125811;
    const auto input = clicksAndNoise (length);
    PlayingPlugin player (*module.factory);
    ASSERT_TRUE (player.start (blockSize, true));

    juce::AudioBuffer<float> in (input), output (2, length);

    for (int start = 0; start < length; start += blockSize)
    {
        BlockChanges changes;

        if (bypassAt >= start && bypassAt < start + blockSize)
            changes.queues.push_back ({ bypassNumber, { { bypassAt - start, 1.0 } } });

        float* inputs[] = { in.getWritePointer (0, start), in.getWritePointer (1, start) };
        float* outputs[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        player.processBlock (inputs, outputs, blockSize, &changes);
    }

    EXPECT_GT (largestDifference (output, input, bypassAt - 100, bypassAt), 1.0e-3);
    EXPECT_EQ (largestDifference (output, input, bypassAt, length), 0.0);
}
} // namespace
