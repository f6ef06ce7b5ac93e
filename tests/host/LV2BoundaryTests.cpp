// The built LV2 module, loaded through its entry point as an LV2 host loads it: rates it must
// refuse, stored states damaged every way a file or a host can damage them, restored through
// its state interface, and cycles played with events inside them and the host asking what the
// plug-in holds.

#include "../HeapCallCounter.h"
#include "Lv2Hosting.h"

#include <random>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using vorn::test::HostFeatures;
using vorn::test::LoadedLv2;
using vorn::test::StoredState;

class LV2Boundary : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (module.descriptor, nullptr); }

    LoadedLv2 module;
    HostFeatures features;
};

// A rate no plug-in should run at is refused at instantiation, with no instance made.
TEST_F (LV2Boundary, SampleRatesOutsideTheRangeServedAreRefused)
{
    for (const auto rate : { 0.0, 1.0, 7999.0, 768001.0, 2147483648.0, 4294967294.0 })
        EXPECT_EQ (module.descriptor->instantiate (module.descriptor, rate, "", features.list()), nullptr) << rate;

    for (const auto rate : { 8000.0, 48000.0 })
    {
        auto* instance = module.descriptor->instantiate (module.descriptor, rate, "", features.list());
        EXPECT_NE (instance, nullptr) << rate;

        if (instance != nullptr)
            module.descriptor->cleanup (instance);
    }
}

// Damaged stored states, in the ways a host's file can damage them (the text's count, its
// characters, its length, the property's type and size), never take the host down. Those whose
// count, length or type is wrong are refused and change nothing: the instance saves, after
// each, exactly what it saved before. Characters damaged inside the alphabet may still decode
// to a state the plug-in accepts; a sound state restores after all of them.
TEST_F (LV2Boundary, DamagedStatesAreRefusedAndChangeNothing)
{
    auto* instance = module.descriptor->instantiate (module.descriptor, 48000.0, "", features.list());
    ASSERT_NE (instance, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*> (module.descriptor->extension_data (LV2_STATE__interface));
    ASSERT_NE (state, nullptr);

    StoredState sound;
    ASSERT_EQ (state->save (instance, StoredState::store, &sound, 0, nullptr), LV2_STATE_SUCCESS);
    ASSERT_EQ (sound.properties.size(), 1u);
    const auto key = sound.properties.begin()->first;
    const auto soundText = sound.properties.begin()->second.value;
    const auto stringType = sound.properties.begin()->second.type;

    std::mt19937 random (20270102);
    const auto pick = [&] (size_t n) { return (size_t) std::uniform_int_distribution<size_t> (0, n - 1) (random); };
    const std::string counts[] = { "-5", "2147483648", "4294967295", "18446744073709551615", "99999999", "0", "", "1e9" };
    constexpr int numDamaged = 100000;
    int notRefused = 0, refusable = 0, notRestored = 0;

    for (int i = 0; i < numDamaged; ++i)
    {
        auto text = soundText;
        auto type = stringType;
        const auto dot = (size_t) (std::find (text.begin(), text.end(), '.') - text.begin());

        switch (i % 6)
        {
            case 0: // another byte count
            {
                const std::string count = counts[pick (std::size (counts))];
                text.erase (text.begin(), text.begin() + (long) dot);
                text.insert (text.begin(), count.begin(), count.end());
                break;
            }
            case 1: // damaged characters
                for (int n = 0; n < 1 + (int) pick (8); ++n)
                    text[pick (text.size())] = (char) pick (256);
                break;
            case 2: // cut short
                text.resize (pick (text.size()));
                break;
            case 3: // grown
                text.insert (text.begin() + (long) pick (text.size()), 1 + pick (64), (char) ('A' + pick (26)));
                break;
            case 4: // another type
                type = (LV2_URID) (1 + pick (200));
                break;
            default: // no terminating zero, or a size beyond it
                text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
                break;
        }

        const auto asText = [] (const std::vector<char>& bytes)
        { return std::string (bytes.data(), strnlen (bytes.data(), bytes.size())); };

        if (asText (text) == asText (soundText) && type == stringType)
            continue;

        StoredState damaged;
        damaged.properties[key] = { text, type };
        const auto status = state->restore (instance, StoredState::retrieve, &damaged, 0, nullptr);

        if (i % 6 == 1 || i % 6 == 5)
        {
            // The sound state restores after whatever this one did.
            notRestored += state->restore (instance, StoredState::retrieve, &sound, 0, nullptr) == LV2_STATE_SUCCESS ? 0 : 1;
            continue;
        }

        StoredState now;
        state->save (instance, StoredState::store, &now, 0, nullptr);
        notRefused += status == LV2_STATE_SUCCESS || now.properties[key].value != soundText ? 1 : 0;
        ++refusable;
    }

    EXPECT_GT (refusable, numDamaged / 2);
    EXPECT_EQ (notRefused, 0);
    EXPECT_EQ (notRestored, 0);

    StoredState after;
    ASSERT_EQ (state->save (instance, StoredState::store, &after, 0, nullptr), LV2_STATE_SUCCESS);
    EXPECT_EQ (after.properties.begin()->second.value, soundText);
    module.descriptor->cleanup (instance);
}
} // namespace

namespace
{
const char* const pluginUri = "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb";

/** An instance with every port connected, played a cycle at a time as a host plays it, with
    events in and what it tells the host read back. */
class PlayingLv2 : public vorn::test::ConnectedLv2
{
public:
    PlayingLv2 (const LV2_Descriptor& descriptorToUse, HostFeatures& featuresToUse)
        : ConnectedLv2 (descriptorToUse, featuresToUse)
    {
        lv2_atom_forge_init (&forge, &features.map);
    }

    LV2_URID urid (const std::string& uri) { return features.map.map (features.map.handle, uri.c_str()); }

    /** The cycle's events: patch:Set of a parameter (by ID, plain value) at a frame, or with
        no ID, a patch:Get. */
    struct Event
    {
        uint32_t frame;
        const char* parameter;
        float value;
    };

    void writeEvents (const std::vector<Event>& events)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()), control.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& event : events)
        {
            lv2_atom_forge_frame_time (&forge, event.frame);

            if (event.parameter == nullptr)
            {
                lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Get));
            }
            else
            {
                lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urid (std::string (pluginUri) + ":" + event.parameter));
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, event.value);
            }

            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);
        reinterpret_cast<LV2_Atom_Sequence*> (control.data())->body.unit = sequenceUnit;
    }

    /** One cycle of frames taken from the input at a position, into the output there. */
    void play (const std::vector<Event>& events, uint32_t frames, const std::vector<float>* input = nullptr,
               std::vector<float>* output = nullptr, size_t position = 0, vorn::test::HeapCalls* calls = nullptr)
    {
        writeEvents (events);
        resetNotify();

        for (uint32_t i = 0; i < frames; ++i)
            inputs[0][i] = inputs[1][i] = input != nullptr ? (*input)[position + i] : 0.0f;

#if VORN_COUNTS_HEAP_CALLS
        if (calls != nullptr)
            *calls += vorn::test::countHeapCalls ([&] { descriptor.run (instance, frames); });
        else
#endif
            descriptor.run (instance, frames);

        if (output != nullptr)
            for (uint32_t i = 0; i < frames; ++i)
                (*output)[position + i] = outputs[0][i];
    }

    /** What the last cycle told the host, as values by parameter ID. */
    std::map<std::string, float> told()
    {
        std::map<std::string, float> values;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (notify.data());

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != urid (LV2_PATCH__Set))
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);

            if (property == nullptr || value == nullptr || value->type != urid (LV2_ATOM__Float))
                continue;

            for (const auto& [uri, id] : features.ids)
                if (id == reinterpret_cast<const LV2_Atom_URID*> (property)->body)
                    values[uri.substr (uri.rfind (':') + 1)] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }

        return values;
    }

    LV2_Atom_Forge forge {};
    LV2_URID sequenceUnit = 0; // the unit of the control sequence's times: none, or atom:frameTime
};

std::vector<float> noise (size_t length)
{
    std::vector<float> samples (length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-0.3f, 0.3f);

    for (auto& sample : samples)
        sample = level (random);

    return samples;
}
} // namespace

// The host is told every value from the first cycle on, again whenever it sends patch:Get, and
// otherwise only what changed, not its own changes echoed back.
TEST_F (LV2Boundary, TheHostIsToldEveryValueAtFirstAndWhenItAsks)
{
    PlayingLv2 plugin (*module.descriptor, features);
    ASSERT_NE (plugin.instance, nullptr);

    const std::map<std::string, float> defaults { { "reverb", 50.0f },  { "lofi", 0.0f },    { "input", 0.0f },  { "predelay", 20.0f },
                                                  { "length", 100.0f }, { "width", 100.0f }, { "preamp", 0.0f }, { "noise", 0.0f },
                                                  { "flutter", 0.0f },  { "space", 0.0f },   { "output", 0.0f } };

    plugin.play ({}, 512);
    EXPECT_EQ (plugin.told(), defaults);
    EXPECT_EQ (plugin.latency, 0.0f);

    // Stamped in frames, as some hosts say (Ardour's sequences carry atom:frameTime).
    plugin.sequenceUnit = plugin.urid (LV2_ATOM__frameTime);
    plugin.play ({ { 10, "reverb", 80.0f } }, 512);
    EXPECT_TRUE (plugin.told().empty());

    auto expected = defaults;
    expected["reverb"] = 80.0f;
    plugin.play ({ { 0, nullptr, 0.0f } }, 512);
    EXPECT_EQ (plugin.told(), expected);

    // A restore's changes are told, with their restored values.
    const auto* state = static_cast<const LV2_State_Interface*> (module.descriptor->extension_data (LV2_STATE__interface));
    StoredState saved;
    ASSERT_EQ (state->save (plugin.instance, StoredState::store, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    plugin.play ({ { 0, "reverb", 30.0f }, { 0, "width", 10.0f } }, 512);
    ASSERT_EQ (state->restore (plugin.instance, StoredState::retrieve, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    plugin.play ({}, 512);
    EXPECT_EQ (plugin.told(), (std::map<std::string, float> { { "reverb", 80.0f }, { "width", 100.0f } }));
}

// A notify port too small for every value in one cycle gets whole events only, and the rest in
// the cycles after: nothing the host should be told is lost.
TEST_F (LV2Boundary, ValuesThatDoNotFitTheNotifyPortAreToldInTheNextCycles)
{
    PlayingLv2 plugin (*module.descriptor, features);
    ASSERT_NE (plugin.instance, nullptr);

    // Room for the sequence's header and three whole patch:Set events, and part of a fourth.
    plugin.notifyCapacity = 8 + 3 * 72 + 40;
    std::map<std::string, float> all;

    for (int cycle = 0; cycle < 4; ++cycle)
    {
        plugin.play ({}, 512);
        const auto told = plugin.told();
        EXPECT_LE (told.size(), 3u);
        all.insert (told.begin(), told.end());
    }

    EXPECT_EQ (all.size(), 11u);
}

// A patch:Set inside a cycle takes effect at its frame: before it the output is the one without
// it (another instance, so to rounding), and from it on the control glides away. Nothing in the
// cycle allocates, frees or locks.
TEST_F (LV2Boundary, AnEventInsideACycleTakesEffectAtItsFrameWithNoHeapOrLock)
{
    constexpr uint32_t cycle = 512, eventCycle = 40, eventFrame = 300;
    const auto input = noise (60 * cycle);
    const auto point = (size_t) (eventCycle * cycle + eventFrame);

    const auto playAll = [&] (bool withEvent, vorn::test::HeapCalls& calls)
    {
        PlayingLv2 plugin (*module.descriptor, features);
        std::vector<float> output (input.size());

        for (uint32_t c = 0; c < 60; ++c)
        {
            std::vector<PlayingLv2::Event> events;

            if (withEvent && c == eventCycle)
                events.push_back ({ eventFrame, "reverb", 100.0f });

            // Counted from the fourth cycle, once the first cycles' one-time work is done.
            plugin.play (events, cycle, &input, &output, (size_t) c * cycle, c > 2 ? &calls : nullptr);
        }

        return output;
    };

    vorn::test::HeapCalls plainCalls, eventCalls;
    const auto plain = playAll (false, plainCalls);
    const auto changed = playAll (true, eventCalls);

    double before = 0.0, after = 0.0;

    for (size_t i = 0; i < point; ++i)
        before = std::max (before, (double) std::abs (plain[i] - changed[i]));

    for (size_t i = point; i < point + 200; ++i)
        after = std::max (after, (double) std::abs (plain[i] - changed[i]));

    EXPECT_LT (before, 1.0e-5);
    EXPECT_GT (after, 1.0e-3);
    EXPECT_EQ (eventCalls.allocations + eventCalls.frees + eventCalls.locks, 0);
}
