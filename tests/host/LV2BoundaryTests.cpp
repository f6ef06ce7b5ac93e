// The built LV2 module, loaded through its entry point as an LV2 host loads it: rates it must
// refuse, and stored states damaged every way a file or a host can damage them, restored
// through its state interface.

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
/** A URID map of the host's, and the features every LV2 host gives this plug-in. */
struct HostFeatures
{
    HostFeatures()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
        {
            auto& ids = static_cast<HostFeatures*> (handle)->ids;
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        };

        options[0] = { LV2_OPTIONS_INSTANCE,
                       0,
                       map.map (this, LV2_BUF_SIZE__maxBlockLength),
                       sizeof (int32_t),
                       map.map (this, "http://lv2plug.in/ns/ext/atom#Int"),
                       &maxBlock };
        options[1] = {};
    }

    const LV2_Feature* const* list() { return pointers; }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map {};
    int32_t maxBlock = 512;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* pointers[4] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };
};

class LoadedLv2
{
public:
    LoadedLv2()
    {
        handle = dlopen (VORN_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle != nullptr)
            if (auto entry = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2_descriptor")))
                descriptor = entry (0);
    }

    ~LoadedLv2()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

/** What a host holds of a stored state: properties by key, each with its type. */
struct StoredState
{
    struct Property
    {
        std::vector<char> value;
        LV2_URID type = 0;
    };

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        static_cast<StoredState*> (handle)->properties[key] = { { bytes, bytes + size }, type };
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& properties = static_cast<StoredState*> (handle)->properties;
        const auto found = properties.find (key);

        if (found == properties.end())
            return nullptr;

        *size = found->second.value.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.value.data();
    }

    std::map<uint32_t, Property> properties;
};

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
