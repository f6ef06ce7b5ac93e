// The LV2 module's entry point as hosts see it: the framework's descriptor (renamed at build
// time), with two of its doors guarded.
//
// - instantiate refuses a sample rate outside the range the engine serves, before anything is
//   made for it, as LV2 hosts expect a plug-in to refuse what it cannot run.
// - The state interface's restore checks the stored text before the framework parses it: the
//   framework trusts the byte count at the front of its encoding and allocates it at once, so a
//   damaged count (negative, or gigabytes) throws out of the host's restore call. A damaged
//   state is refused and leaves the current values as they are.

#include "Lv2StateCheck.h"

#include "../../engine/Engine.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

extern "C" const LV2_Descriptor* frameworkLv2Descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& framework() { return *frameworkLv2Descriptor (0); }

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

const std::string stateKey = std::string (JucePlugin_LV2URI) + ":StateString";

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);

    return nullptr;
}

// The map each instance was made with, which the framework maps its state's keys with. Only
// instantiate, restore and cleanup use it, none of them on the audio thread.
std::mutex mapsLock;
std::map<LV2_Handle, const LV2_URID_Map*> maps;

const LV2_URID_Map* instanceMap (LV2_Handle instance)
{
    const std::lock_guard lock (mapsLock);
    const auto found = maps.find (instance);
    return found != maps.end() ? found->second : nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    if (! vorn::Engine::servesSampleRate (sampleRate))
        return nullptr;

    auto* instance = framework().instantiate (&framework(), sampleRate, bundlePath, features);

    if (instance != nullptr)
    {
        const std::lock_guard lock (mapsLock);
        maps[instance] = findMap (features);
    }

    return instance;
}

void cleanup (LV2_Handle instance)
{
    {
        const std::lock_guard lock (mapsLock);
        maps.erase (instance);
    }

    framework().cleanup (instance);
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features)
{
    // The framework maps its keys with the instance's own map, which hosts hand to restore
    // only sometimes: the state text is looked up the same way the framework will.
    if (const auto* map = instanceMap (instance))
    {
        size_t size = 0;
        uint32_t type = 0, valueFlags = 0;
        const auto stringType = map->map (map->handle, "http://lv2plug.in/ns/ext/atom#String");
        const auto* value = retrieve (handle, map->map (map->handle, stateKey.c_str()), &size, &type, &valueFlags);

        if (value != nullptr && (type != stringType || ! vorn::lv2::isSoundStateText (static_cast<const char*> (value), size)))
            return LV2_STATE_ERR_BAD_TYPE;
    }

    return frameworkState()->restore (instance, retrieve, handle, flags, features);
}

LV2_State_Status save (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                       const LV2_Feature* const* features)
{
    return frameworkState()->save (instance, store, handle, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface stateInterface { save, restore };

    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;

    return framework().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto ours = framework();
        ours.instantiate = instantiate;
        ours.cleanup = cleanup;
        ours.extension_data = extensionData;
        return ours;
    }();

    return &descriptor;
}
