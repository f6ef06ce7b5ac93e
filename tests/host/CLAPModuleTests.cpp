// The built CLAP module, loaded with dlopen and driven through its own entry point by a host of
// ours (ClapHosting.h): what it tells a host, its timed events, its state as the VST3 module
// reads it, damaged states, the thread rules, its window, and the heap and mutex calls made
// inside process. Renders are compared with the built VST3 module's.

#include <VornVersion.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../../editor/WindowLayout.h"
#include "../GoldenContract.h"
#include "../HeapCallCounter.h"
#include "../SignalCompare.h"
#include "ClapHosting.h"
#include "Vst3Hosting.h"
#include "XParentWindow.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

using namespace vorn::test::clap;
using vorn::test::PlayingPlugin;

namespace
{
using vorn::test::firstDifference;
using vorn::test::largestDifference;
using vorn::test::peak;

constexpr double sampleRate = 48000.0;

// The ids hosts store automation and values under, written out as saved projects hold them.
constexpr Id clapIds[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

Id clapId (std::string_view parameter)
{
    for (size_t i = 0; i < vorn::golden::parameters.size(); ++i)
        if (parameter == vorn::golden::parameters[i].id)
            return clapIds[i];

    ADD_FAILURE() << "no parameter " << parameter;
    return invalidId;
}

const vorn::ParameterRow& goldenRow (std::string_view parameter)
{
    for (const auto& row : vorn::golden::parameters)
        if (parameter == row.id)
            return row;

    throw std::invalid_argument ("no such parameter");
}

/** A value at a sample of the whole render, in the parameter's own units. */
struct Point
{
    const char* parameter;
    int sample;
    double value;
};

juce::AudioBuffer<float> renderClap (Instance& instance, const juce::AudioBuffer<float>& input, int blockSize,
                                     const std::vector<Point>& points = {})
{
    juce::AudioBuffer<float> in (input), output (2, input.getNumSamples());
    output.clear();

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, input.getNumSamples() - start);
        EventList events;

        for (const auto& point : points)
            if (point.sample >= start && point.sample < start + length)
                events.add (clapId (point.parameter), (std::uint32_t) (point.sample - start), point.value);

        std::stable_sort (events.values.begin(), events.values.end(), [] (auto& a, auto& b) { return a.header.time < b.header.time; });

        float* inputs[] = { in.getWritePointer (0, start), in.getWritePointer (1, start) };
        float* outputs[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        EXPECT_EQ (instance.process (inputs, (std::uint32_t) input.getNumChannels(), outputs, (std::uint32_t) length, &events),
                   processContinue);
    }

    return output;
}

/** The same render through the VST3 module, its values as fractions of their ranges. */
juce::AudioBuffer<float> renderVst3 (PlayingPlugin& player, const juce::AudioBuffer<float>& input, int blockSize,
                                     const std::vector<Point>& points)
{
    std::vector<vorn::test::Point> normalised;

    for (const auto& point : points)
    {
        const auto& row = goldenRow (point.parameter);
        normalised.push_back ({ point.parameter, point.sample, (point.value - row.start) / (row.end - row.start) });
    }

    return vorn::test::render (player, input, blockSize, normalised);
}

juce::AudioBuffer<float> clicksAndNoise (int samples) { return vorn::test::makeClicksAndNoise (samples, 9000, 1500, 250.0f, 11); }

class CLAPModule : public testing::Test
{
protected:
    static void SetUpTestSuite() { vorn::test::XParentWindow::standInForWindowManager(); }
    void SetUp() override { ASSERT_NE (module.factory, nullptr); }

    LoadedClapModule module;
    TestHost host;
};

//==============================================================================
TEST_F (CLAPModule, OffersOnePluginWithItsIdentity)
{
    EXPECT_EQ (module.entry->clapVersion.major, 1u);
    EXPECT_EQ (module.entry->getFactory ("clap.preset-discovery-factory"), nullptr);
    ASSERT_EQ (module.factory->getPluginCount (module.factory), 1u);
    EXPECT_EQ (module.factory->getPluginDescriptor (module.factory, 1), nullptr);

    const auto& descriptor = *module.factory->getPluginDescriptor (module.factory, 0);
    EXPECT_STREQ (descriptor.id, "audio.ostrel.vorn-lofi-convolution-reverb");
    EXPECT_STREQ (descriptor.name, "Vorn Lo-Fi Convolution Reverb Free Demo");
    EXPECT_STREQ (descriptor.vendor, "Ostrel");
    EXPECT_STREQ (descriptor.url, "https://ostrel.audio");
    EXPECT_STREQ (descriptor.version, VORN_VERSION_STRING);

    std::vector<std::string_view> features;

    for (auto* const* feature = descriptor.features; *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    EXPECT_EQ (features, (std::vector<std::string_view> { "audio-effect", "reverb", "stereo" }));

    EXPECT_EQ (module.factory->createPlugin (module.factory, host.object(), "audio.ostrel.something-else"), nullptr);
    EXPECT_EQ (module.factory->createPlugin (module.factory, host.object(), nullptr), nullptr);
}

TEST_F (CLAPModule, ParametersAreTheContractsWithStableIds)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& params = *instance.extension<PluginParams> (extParams);
    ASSERT_EQ (params.count (instance.plugin), vorn::golden::parameters.size());

    for (std::uint32_t i = 0; i < params.count (instance.plugin); ++i)
    {
        const auto& row = vorn::golden::parameters[i];
        SCOPED_TRACE (row.id);
        ParamInfo info {};
        ASSERT_TRUE (params.getInfo (instance.plugin, i, &info));
        EXPECT_EQ (info.id, clapIds[i]);
        EXPECT_STREQ (info.name, row.name);
        EXPECT_EQ (info.minValue, row.start);
        EXPECT_EQ (info.maxValue, row.end);
        EXPECT_EQ (info.defaultValue, row.defaultValue);
        EXPECT_EQ (instance.value (info.id), row.defaultValue);

        const auto stepped = std::string_view (row.id) == "space";
        EXPECT_EQ (info.flags, paramIsAutomatable | (stepped ? paramIsStepped | paramIsEnum : 0u));
    }

    ParamInfo beyond {};
    EXPECT_FALSE (params.getInfo (instance.plugin, 11, &beyond));
    double value = 0.0;
    EXPECT_FALSE (params.getValue (instance.plugin, 11, &value));
}

TEST_F (CLAPModule, ValuesReadAsTheWindowShowsThemAndTypedTextReadsBack)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& params = *instance.extension<PluginParams> (extParams);

    const struct
    {
        const char* parameter;
        double value;
        const char* text;
    } shown[] = {
        { "reverb", 50.0, "50.00 %" },         { "input", -3.5, "-3.50 dB" },         { "predelay", 20.0, "20.00 ms" },
        { "space", 1.0, "Glacier Cathedral" }, { "space", 29.0, "Matchbox Chamber" }, { "output", 99.0, "24.00 dB" },
    };

    for (const auto& entry : shown)
    {
        SCOPED_TRACE (entry.text);
        char text[64] {};
        ASSERT_TRUE (params.valueToText (instance.plugin, clapId (entry.parameter), entry.value, text, sizeof (text)));
        EXPECT_STREQ (text, entry.text);

        double back = -1.0;
        ASSERT_TRUE (params.textToValue (instance.plugin, clapId (entry.parameter), text, &back));
        EXPECT_EQ (back, juce::jlimit ((double) goldenRow (entry.parameter).start, (double) goldenRow (entry.parameter).end, entry.value));
    }

    const struct
    {
        const char* parameter;
        const char* text;
        double value;
    } typed[] = {
        { "reverb", "12.5", 12.5 }, { "reverb", "12.5 %", 12.5 }, { "predelay", "500 ms", 200.0 },
        { "input", "nan", 0.0 },    { "lofi", "loud", 0.0 },      { "space", "motel bathroom", 17.0 },
    };

    for (const auto& entry : typed)
    {
        SCOPED_TRACE (entry.text);
        double value = -1.0;
        ASSERT_TRUE (params.textToValue (instance.plugin, clapId (entry.parameter), entry.text, &value));
        EXPECT_EQ (value, entry.value);
    }

    double value = 0.0;
    char text[8] {};
    EXPECT_FALSE (params.textToValue (instance.plugin, clapId ("space"), "Concert Hall", &value));
    EXPECT_FALSE (params.valueToText (instance.plugin, clapId ("reverb"), std::numeric_limits<double>::quiet_NaN(), text, sizeof (text)));
    EXPECT_FALSE (params.valueToText (instance.plugin, 42, 1.0, text, sizeof (text)));

    // A short buffer gets as much as fits, ended.
    ASSERT_TRUE (params.valueToText (instance.plugin, clapId ("space"), 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Glacier");
}

TEST_F (CLAPModule, OffersStereoAndMonoToStereoPorts)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& ports = *instance.extension<PluginAudioPorts> (extAudioPorts);
    const auto& configs = *instance.extension<PluginAudioPortsConfig> (extAudioPortsConfig);

    const auto portOf = [&] (bool isInput)
    {
        AudioPortInfo info {};
        EXPECT_EQ (ports.count (instance.plugin, isInput), 1u);
        EXPECT_TRUE (ports.get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.flags & audioPortIsMain, audioPortIsMain);
        return info;
    };

    EXPECT_EQ (portOf (true).channelCount, 2u);
    EXPECT_STREQ (portOf (true).portType, "stereo");
    EXPECT_EQ (portOf (true).inPlacePair, 0u);
    EXPECT_EQ (portOf (false).channelCount, 2u);

    ASSERT_EQ (configs.count (instance.plugin), 2u);
    AudioPortsConfig mono {};
    ASSERT_TRUE (configs.get (instance.plugin, 1, &mono));
    EXPECT_EQ (mono.mainInputChannelCount, 1u);
    EXPECT_EQ (mono.mainOutputChannelCount, 2u);

    ASSERT_TRUE (configs.select (instance.plugin, mono.id));
    EXPECT_EQ (portOf (true).channelCount, 1u);
    EXPECT_STREQ (portOf (true).portType, "mono");
    EXPECT_EQ (portOf (true).inPlacePair, invalidId);
    EXPECT_FALSE (configs.select (instance.plugin, 7));

    // Not while active.
    ASSERT_TRUE (instance.start (512));
    EXPECT_FALSE (configs.select (instance.plugin, 0));
}

//==============================================================================
// The same settings and signal through the CLAP and the VST3 module, offline, with "space"
// switched at a point inside a block: the same bounce, to rounding (two instances plan their
// transforms apart). Stereo in, and mono in.
TEST_F (CLAPModule, BouncesWhatTheVST3ModuleBounces)
{
    vorn::test::LoadedModule vst3;
    ASSERT_NE (vst3.factory, nullptr);

    const std::vector<Point> points { { "reverb", 0, 80.0 },           { "predelay", 0, 35.0 }, { "lofi", 0, 40.0 },
                                      { "flutter", 0, 30.0 },          { "width", 0, 60.0 },    { "space", 0, 4.0 },
                                      { "space", 40 * 512 + 77, 21.0 } };

    for (const auto channels : { 2, 1 })
    {
        SCOPED_TRACE (testing::Message() << channels << " input channels");
        const auto stereo = clicksAndNoise (2 * 48000);
        juce::AudioBuffer<float> input (channels, stereo.getNumSamples());
        input.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());

        if (channels == 2)
            input.copyFrom (1, 0, stereo, 1, 0, stereo.getNumSamples());

        Instance instance (module, host);
        ASSERT_NE (instance.plugin, nullptr);

        if (channels == 1)
            ASSERT_TRUE (instance.extension<PluginAudioPortsConfig> (extAudioPortsConfig)->select (instance.plugin, 1));

        ASSERT_TRUE (instance.start (512, true));
        const auto clap = renderClap (instance, input, 512, points);

        PlayingPlugin player (*vst3.factory);
        player.inputChannels = channels;
        ASSERT_TRUE (player.start (512, true));
        const auto vst = renderVst3 (player, input, 512, points);

        EXPECT_GT (peak (vst, 0, vst.getNumSamples()), 0.01);
        EXPECT_LE (largestDifference (clap, vst, 0, vst.getNumSamples()), 1.0e-5 * peak (vst, 0, vst.getNumSamples()));
    }
}

// A change timed inside a block is heard from its own sample: the bounce is the unchanged one
// up to the event, and, once the fade or glide on it is over, the bounce that had the new value
// all along.
TEST_F (CLAPModule, AnEventInsideABlockTakesEffectAtItsOwnSample)
{
    const struct
    {
        const char* parameter;
        double from, to;
        int settleSamples;
    } changes[] = {
        { "space", 1.0, 17.0, 4800 },
        { "length", 100.0, 30.0, 4800 },
        { "reverb", 50.0, 90.0, 1920 },
    };

    const auto input = clicksAndNoise (3 * 48000);
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    for (const auto blockSize : { 64, 1024 })
    {
        const auto point = 40 * 1024 + 37;

        for (const auto& change : changes)
        {
            SCOPED_TRACE (testing::Message() << change.parameter << " at " << blockSize << "-sample blocks");
            const auto bounce = [&] (const std::vector<Point>& points)
            {
                EXPECT_TRUE (instance.start ((std::uint32_t) blockSize, true));
                return renderClap (instance, input, blockSize, points);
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

// Every event counts, not only the last of its block, and one timed past the block's end is
// applied at its end, not dropped.
TEST_F (CLAPModule, EveryEventOfABlockCounts)
{
    constexpr int blockSize = 1024, blockStart = 30 * 1024;
    const auto input = clicksAndNoise (36 * 1024);
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    const auto bounce = [&] (const std::vector<Point>& points)
    {
        EXPECT_TRUE (instance.start (blockSize, true));
        return renderClap (instance, input, blockSize, points);
    };

    const auto lastOnly = bounce ({ { "reverb", blockStart + 700, 100.0 } });
    const auto both = bounce ({ { "reverb", blockStart + 100, 0.0 }, { "reverb", blockStart + 700, 100.0 } });

    EXPECT_EQ (firstDifference (both, lastOnly), blockStart + 100);
    EXPECT_GT (largestDifference (both, lastOnly, blockStart + 100, blockStart + 700), 1.0e-3);

    ASSERT_TRUE (instance.start (blockSize));
    std::vector<float> silence (blockSize);
    float* channels[] = { silence.data(), silence.data() };
    std::vector<float> left (blockSize), right (blockSize);
    float* outputs[] = { left.data(), right.data() };
    EventList late;
    late.add (clapId ("predelay"), blockSize + 5000, 123.0);
    instance.process (channels, 2, outputs, blockSize, &late);
    EXPECT_FLOAT_EQ ((float) instance.value (clapId ("predelay")), 123.0f);
}

//==============================================================================
// A state saved by the CLAP module restores in the VST3 module, and the VST3 module's state,
// with the framework's trailer behind it, restores in the CLAP module: a project moved between
// formats keeps its values.
TEST_F (CLAPModule, StateMovesBetweenTheCLAPAndTheVST3Module)
{
    vorn::test::LoadedModule vst3;
    ASSERT_NE (vst3.factory, nullptr);

    const std::vector<Point> values { { "reverb", 0, 83.0 }, { "space", 0, 17.0 }, { "predelay", 0, 66.0 }, { "output", 0, -7.5 } };
    Instance first (module, host);
    ASSERT_NE (first.plugin, nullptr);
    EventList events;

    for (const auto& value : values)
        events.add (clapId (value.parameter), 0, value.value);

    first.extension<PluginParams> (extParams)->flush (first.plugin, &events.input, nullptr);
    StateBytes saved;
    ASSERT_TRUE (first.save (saved));
    ASSERT_FALSE (saved.bytes.empty());

    vorn::test::ConnectedPlugin vstPlugin (*vst3.factory);
    ASSERT_NE (vstPlugin.component, nullptr);
    vorn::test::MemoryStream toVst3 (saved.bytes);
    ASSERT_EQ (vstPlugin.component->setState (&toVst3), Steinberg::kResultOk);
    vorn::test::MemoryStream fromVst3;
    ASSERT_EQ (vstPlugin.component->getState (&fromVst3), Steinberg::kResultOk);
    ASSERT_GT (fromVst3.bytes.size(), saved.bytes.size()); // the framework's trailer follows

    Instance second (module, host);
    ASSERT_NE (second.plugin, nullptr);
    StateBytes restored;
    restored.bytes = fromVst3.bytes;
    restored.largestRead = 7; // a host that hands the bytes over in small pieces
    const auto rescansBefore = host.rescans;
    ASSERT_TRUE (second.load (restored));
    EXPECT_EQ (host.rescans, rescansBefore + 1);

    for (const auto& value : values)
        EXPECT_FLOAT_EQ ((float) second.value (clapId (value.parameter)), (float) value.value) << value.parameter;
}

// Damaged states, from a real one by flipped bytes, cuts and splices, restore or are refused,
// and never crash the host or leave a value outside its range or not a number.
TEST_F (CLAPModule, DamagedStatesNeverCrashOrPoisonAValue)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    StateBytes original;
    ASSERT_TRUE (instance.save (original));

    std::mt19937 random (29);
    int refused = 0;
    const auto rescansBefore = host.rescans;

    for (int round = 0; round < 100000; ++round)
    {
        StateBytes damaged;
        damaged.bytes = original.bytes;
        auto& bytes = damaged.bytes;

        switch (round % 4)
        {
            case 0:
                for (int flips = 1 + (int) (random() % 4); flips > 0; --flips)
                    bytes[random() % bytes.size()] ^= (char) (1 << (random() % 8));
                break;
            case 1:
                bytes.resize (random() % bytes.size());
                break;
            case 2:
                bytes.insert (bytes.begin() + (long) (random() % bytes.size()), (size_t) (random() % 64), (char) random());
                break;
            default:
                bytes[random() % bytes.size()] = (char) random();
                bytes[random() % 16] = (char) random();
                break;
        }

        if (! instance.load (damaged))
            ++refused;
    }

    for (const auto& row : vorn::golden::parameters)
    {
        const auto value = instance.value (clapId (row.id));
        EXPECT_TRUE (std::isfinite (value) && value >= row.start && value <= row.end) << row.id << " " << value;
    }

    // A damaged state is refused, and says so, or restores what is sound in it; the host is
    // told to read the values again after each restore, and only then.
    EXPECT_GT (refused, 1000);
    EXPECT_LT (refused, 100000);
    EXPECT_EQ (host.rescans - rescansBefore, 100000 - refused);
}

TEST_F (CLAPModule, ReportsTheTrueTailAndNoLatency)
{
    vorn::test::LoadedModule vst3;
    ASSERT_NE (vst3.factory, nullptr);
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (instance.start (512, false, rate));
        PlayingPlugin player (*vst3.factory);
        ASSERT_TRUE (player.start (512, false, rate));

        const auto tail = instance.extension<PluginTail> (extTail)->get (instance.plugin);
        EXPECT_EQ (tail, player.processor->getTailSamples());
        EXPECT_GT (tail, (std::uint32_t) (5.0 * rate));
        EXPECT_EQ (instance.extension<PluginLatency> (extLatency)->get (instance.plugin), 0u);
    }
}

TEST_F (CLAPModule, RefusesRatesAndBlockSizesItCannotServe)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    for (const auto rate : { 0.0, 1234.568, 1234567.8, -48000.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_FALSE (instance.plugin->activate (instance.plugin, rate, 1, 512)) << rate;

    EXPECT_FALSE (instance.plugin->activate (instance.plugin, sampleRate, 1, 0));
    EXPECT_TRUE (instance.start (512));

    // Not yet active: process refuses, it does not play.
    Instance idle (module, host);
    float buffer[16] {};
    float* channels[] = { buffer, buffer };
    EXPECT_EQ (idle.process (channels, 2, channels, 16), processError);
}

// Processing in place, the host's input buffers being its output buffers, plays the same.
TEST_F (CLAPModule, PlaysTheSameInPlace)
{
    const auto input = clicksAndNoise (48000);
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    ASSERT_TRUE (instance.start (256, true));
    const auto apart = renderClap (instance, input, 256, { { "reverb", 0, 70.0 } });

    ASSERT_TRUE (instance.start (256, true));
    juce::AudioBuffer<float> inPlace (input);
    EventList events;
    events.add (clapId ("reverb"), 0, 70.0);

    for (int start = 0; start < inPlace.getNumSamples(); start += 256)
    {
        float* channels[] = { inPlace.getWritePointer (0, start), inPlace.getWritePointer (1, start) };
        instance.process (channels, 2, channels, (std::uint32_t) std::min (256, inPlace.getNumSamples() - start),
                          start == 0 ? &events : nullptr);
    }

    EXPECT_EQ (firstDifference (apart, inPlace), input.getNumSamples());
}

//==============================================================================
// The format's thread rules, where the host can tell: calls made on the wrong thread are
// refused, not run.
TEST_F (CLAPModule, RefusesCallsOnTheWrongThread)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);

    std::thread other (
        [&]
        {
            EXPECT_FALSE (instance.plugin->activate (instance.plugin, sampleRate, 1, 512));
            StateBytes state;
            EXPECT_FALSE (instance.save (state));
        });
    other.join();

    ASSERT_TRUE (instance.start (64));
    float buffer[64] {};
    float* channels[] = { buffer, buffer };
    Process data {};
    data.framesCount = 64;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &data), processError); // on the main thread
    EXPECT_EQ (instance.process (channels, 2, channels, 64), processContinue);
}

//==============================================================================
#if VORN_COUNTS_HEAP_CALLS
// Inside process, in real time, nothing allocates, frees or locks, with every parameter moved
// at two points inside every block.
TEST_F (CLAPModule, ProcessAllocatesNothingAndTakesNoLockWhileEveryParameterMoves)
{
    for (const auto blockSize : { 64u, 1024u })
    {
        SCOPED_TRACE (blockSize);
        Instance instance (module, host);
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.start (blockSize));

        std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
        float* in[] = { left.data(), right.data() };
        float* out[] = { outLeft.data(), outRight.data() };
        juce::Random random (5);

        std::vector<EventList> blocks (64);

        for (size_t b = 0; b < blocks.size(); ++b)
            for (const auto time : { (std::uint32_t) (b % 7), blockSize / 2 + (std::uint32_t) b % 5 })
                for (size_t i = 0; i < vorn::golden::parameters.size(); ++i)
                {
                    const auto& row = vorn::golden::parameters[i];
                    blocks[b].add (clapIds[i], time, row.start + random.nextDouble() * (row.end - row.start));
                }

        for (auto& block : blocks)
            std::stable_sort (block.values.begin(), block.values.end(), [] (auto& a, auto& b) { return a.header.time < b.header.time; });

        vorn::test::HeapCalls calls;

        for (int i = 0; i < 400; ++i)
        {
            for (auto& sample : left)
                sample = random.nextFloat() * 0.2f - 0.1f;

            right = left;
            const auto play = [&] { instance.process (in, 2, out, blockSize, &blocks[(size_t) i % blocks.size()]); };

            if (i < 100)
                play(); // the first space builds settle
            else
                calls += vorn::test::countHeapCalls (play);
        }

        EXPECT_EQ (calls.allocations, 0);
        EXPECT_EQ (calls.frees, 0);
        EXPECT_EQ (calls.locks, 0);
    }
}
#endif

//==============================================================================
// The window: not floating, on the platform's own API, at the host's scale, its size fixed as
// in the other formats, and opened and closed again and again.
TEST_F (CLAPModule, WindowOpensAtTheHostScaleWithAFixedSize)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& gui = *instance.extension<PluginGui> (extGui);

    EXPECT_TRUE (gui.isApiSupported (instance.plugin, "x11", false));
    EXPECT_FALSE (gui.isApiSupported (instance.plugin, "x11", true));
    EXPECT_FALSE (gui.isApiSupported (instance.plugin, "wayland", false));
    EXPECT_FALSE (gui.canResize (instance.plugin));

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        ASSERT_TRUE (gui.create (instance.plugin, "x11", false));
        EXPECT_FALSE (gui.create (instance.plugin, "x11", false)); // one window at a time

        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui.setScale (instance.plugin, 1.0));
        ASSERT_TRUE (gui.getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, 800u);
        EXPECT_EQ (height, 600u);

        ASSERT_TRUE (gui.setScale (instance.plugin, 1.5));
        ASSERT_TRUE (gui.getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, 1200u);
        EXPECT_EQ (height, 900u);
        EXPECT_TRUE (gui.setSize (instance.plugin, 1200, 900));
        EXPECT_FALSE (gui.setSize (instance.plugin, 1000, 700));

        std::uint32_t adjustedWidth = 1000, adjustedHeight = 700;
        ASSERT_TRUE (gui.adjustSize (instance.plugin, &adjustedWidth, &adjustedHeight));
        EXPECT_EQ (adjustedWidth, 1200u);
        EXPECT_EQ (adjustedHeight, 900u);

        EXPECT_FALSE (gui.setScale (instance.plugin, std::numeric_limits<double>::quiet_NaN()));
        host.pump (*instance.plugin, 10);
        gui.destroy (instance.plugin);
    }

    // A host with no descriptor loop could never draw the window: it gets none.
    TestHost bare;
    bare.offersFdSupport = false;
    Instance withoutLoop (module, bare);
    ASSERT_NE (withoutLoop.plugin, nullptr);
    EXPECT_FALSE (withoutLoop.extension<PluginGui> (extGui)->create (withoutLoop.plugin, "x11", false));
}

// The user's size (here one a restored project brings, as the window's menu does) asks the
// host to resize its frame to the window's size at the host's scale.
TEST_F (CLAPModule, TheUsersWindowSizeAsksTheHostToFollow)
{
    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& gui = *instance.extension<PluginGui> (extGui);
    ASSERT_TRUE (gui.create (instance.plugin, "x11", false));
    ASSERT_TRUE (gui.setScale (instance.plugin, 1.5));

    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS windowScale="2"><PARAM id="reverb" value="40"/></PARAMS>)";
    std::string block = "VC2!";

    for (int shift = 0; shift < 32; shift += 8)
        block += (char) ((xml.size() >> shift) & 0xff);

    block += xml;
    block += '\0';
    StateBytes project;
    project.bytes.assign (block.begin(), block.end());
    ASSERT_TRUE (instance.load (project));

    host.pump (*instance.plugin, 300);
    ASSERT_FALSE (host.resizeRequests.empty());
    EXPECT_EQ (host.resizeRequests.back(), std::make_pair (2400u, 1800u));

    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui.getSize (instance.plugin, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (2400u, 1800u));
    EXPECT_TRUE (gui.setSize (instance.plugin, 2400, 1800));
    gui.destroy (instance.plugin);
}

/** The window, at the scale, embedded in the frame and shown, as hosts open it. */
bool openEmbedded (const PluginGui& gui, const Plugin& plugin, const vorn::test::XParentWindow& frame, double scale)
{
    vorn::clap::Window parent {};
    parent.api = "x11";
    parent.x11 = frame.id();
    return gui.create (&plugin, "x11", false) && gui.setScale (&plugin, scale) && gui.setParent (&plugin, &parent) && gui.show (&plugin);
}

// With a display (the suite runs this under a virtual X server too), the window embeds in a
// host's X window, and its events run from the host's descriptor loop.
TEST_F (CLAPModule, WindowEmbedsInTheHostsWindow)
{
    vorn::test::XParentWindow frame (1600, 1200);

    if (! frame.isOpen())
        GTEST_SKIP() << "no display";

    Instance instance (module, host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto& gui = *instance.extension<PluginGui> (extGui);

    for (int cycle = 0; cycle < 5; ++cycle)
    {
        ASSERT_TRUE (openEmbedded (gui, *instance.plugin, frame, 2.0));
        host.pump (*instance.plugin, 200);
        EXPECT_EQ (frame.numChildren(), 1);

        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui.getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, 1600u);

        EXPECT_TRUE (gui.hide (instance.plugin));
        gui.destroy (instance.plugin);
        host.pump (*instance.plugin, 50);
        EXPECT_EQ (frame.numChildren(), 0);
    }
}

// A value typed into its label reaches the parameter and the host whatever was clicked before,
// in a host whose window takes the X focus on each click (as a desktop that focuses on a click
// does) before the plug-in's window takes it back: as when the label is the first thing clicked.
TEST_F (CLAPModule, WindowTakesATypedValueWhateverWasClickedBefore)
{
    vorn::test::XParentWindow frame (vorn::layout::windowWidth, vorn::layout::windowHeight);

    if (! frame.isOpen())
        GTEST_SKIP() << "no display";

    using namespace vorn::layout;
    const auto valueLabelCentre = [] (int column) {
        return std::pair { smallKnobLefts[column] + smallKnobSize / 2, smallKnobTop - smallValueHeight / 2 };
    };
    const auto [predelayX, predelayY] = valueLabelCentre (1);
    const auto [lengthX, lengthY] = valueLabelCentre (2);
    // The picture's frame is placed in the 2x skin's pixels.
    const auto pictureX = (int) ((frameLeft + frameSize / 2) / 2), pictureY = (int) ((frameTop + frameSize / 2) / 2);

    const struct
    {
        const char* before;
        int x, y;
        const char* typed = nullptr; // into what was clicked, then Return
        bool thenEscape = false; // to close the menu it opened
    } cases[] = {
        { "nothing", -1, -1 },
        { "the picture", pictureX, pictureY },
        { "the reverb knob", reverbKnob.x + reverbKnob.width / 2, reverbKnob.y + reverbKnob.height / 2 },
        { "the space selector", selector.x + selector.width / 2, selector.y + selector.height / 2, nullptr, true },
        { "the size button", sizeButton.x + sizeButton.width / 2, sizeButton.y + sizeButton.height / 2, nullptr, true },
        { "the length's value", lengthX, lengthY, "50" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("clicked before: ") + c.before);
        Instance instance (module, host);
        ASSERT_NE (instance.plugin, nullptr);
        const auto& gui = *instance.extension<PluginGui> (extGui);
        const auto& params = *instance.extension<PluginParams> (extParams);
        ASSERT_TRUE (openEmbedded (gui, *instance.plugin, frame, 1.0));
        host.pump (*instance.plugin, 300);

        const auto typeValue = [&] (const char* text)
        {
            frame.pressKey (XK_a, true);
            frame.type (text);
            frame.pressKey (XK_Return);
            host.pump (*instance.plugin, 200);
        };

        if (c.x >= 0)
        {
            frame.click (c.x, c.y);
            host.pump (*instance.plugin, 200);

            if (c.typed != nullptr)
                typeValue (c.typed);

            if (c.thenEscape)
            {
                frame.pressKey (XK_Escape);
                host.pump (*instance.plugin, 200);
            }
        }

        SentEvents before; // the earlier edits, handed over first
        params.flush (instance.plugin, nullptr, &before.output);

        frame.click (predelayX, predelayY);
        host.pump (*instance.plugin, 200);
        typeValue ("66");

        SentEvents sent;
        params.flush (instance.plugin, nullptr, &sent.output);
        const auto predelay = clapId ("predelay");
        const std::vector<SentEvents::Sent> oneGesture { { eventParamGestureBegin, predelay, 0.0 },
                                                         { eventParamValue, predelay, 66.0 },
                                                         { eventParamGestureEnd, predelay, 0.0 } };
        EXPECT_EQ (sent.sent, oneGesture);
        EXPECT_DOUBLE_EQ (instance.value (predelay), 66.0);

        if (c.typed != nullptr)
            EXPECT_DOUBLE_EQ (instance.value (clapId ("length")), 50.0);

        gui.destroy (instance.plugin);
        host.pump (*instance.plugin, 50);
    }
}
} // namespace
