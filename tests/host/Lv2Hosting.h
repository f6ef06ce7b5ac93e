#pragma once

// The built LV2 module loaded as LV2 hosts load it, through its entry point, with the features
// every host gives and a host's store of saved states; no LV2 host library in between.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::test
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

        if (handle == nullptr)
            return;

        if (auto entry = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2_descriptor")))
            descriptor = entry (0);

        // The UI is in the same binary (the bundle's manifest says so).
        if (auto entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2ui_descriptor")))
            uiDescriptor = entry (0);
    }

    ~LoadedLv2()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
};

/** An instance as a host makes one ready to run: instantiated at 48 kHz, every port connected
    (both audio pairs, the control and notify atom ports, latency, free-wheeling and enabled),
    and activated; deactivated and cleaned up when it goes. run() plays a cycle of silence with
    no events, the control port holding an empty sequence and the notify port its capacity, as
    a host sets them before each cycle. */
class ConnectedLv2
{
public:
    static constexpr uint32_t maxFrames = 512;

    ConnectedLv2 (const LV2_Descriptor& descriptorToUse, HostFeatures& featuresToUse)
        : descriptor (descriptorToUse),
          features (featuresToUse)
    {
        instance = descriptor.instantiate (&descriptor, 48000.0, "", features.list());

        if (instance == nullptr)
            return;

        for (uint32_t channel = 0; channel < 2; ++channel)
        {
            descriptor.connect_port (instance, channel, inputs[channel].data());
            descriptor.connect_port (instance, 2 + channel, outputs[channel].data());
        }

        descriptor.connect_port (instance, 4, control.data());
        descriptor.connect_port (instance, 5, notify.data());
        descriptor.connect_port (instance, 6, &latency);
        descriptor.connect_port (instance, 7, &freeWheeling);
        descriptor.connect_port (instance, 8, &enabled);
        descriptor.activate (instance);
    }

    ~ConnectedLv2()
    {
        if (instance != nullptr)
        {
            descriptor.deactivate (instance);
            descriptor.cleanup (instance);
        }
    }

    ConnectedLv2 (const ConnectedLv2&) = delete;
    ConnectedLv2& operator= (const ConnectedLv2&) = delete;

    void run (uint32_t frames)
    {
        auto* events = reinterpret_cast<LV2_Atom_Sequence*> (control.data());
        events->atom.type = features.map.map (features.map.handle, LV2_ATOM__Sequence);
        events->atom.size = sizeof (LV2_Atom_Sequence_Body);
        events->body = { 0, 0 };
        resetNotify();
        descriptor.run (instance, frames);
    }

    /** The notify port as a host hands it over before a cycle: empty, its size the capacity. */
    void resetNotify()
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        sequence->atom.type = 0;
        sequence->atom.size = notifyCapacity;
    }

    const LV2_Descriptor& descriptor;
    HostFeatures& features;
    LV2_Handle instance = nullptr;
    std::array<std::vector<float>, 2> inputs { std::vector<float> (maxFrames), std::vector<float> (maxFrames) };
    std::array<std::vector<float>, 2> outputs { std::vector<float> (maxFrames), std::vector<float> (maxFrames) };
    std::vector<uint64_t> control = std::vector<uint64_t> (1024), notify = std::vector<uint64_t> (2048);
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
    uint32_t notifyCapacity = (uint32_t) (notify.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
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
} // namespace vorn::test
