// The LV2 module's entry point as hosts see it: the framework's descriptor (renamed at build
// time), with its cycles played by ours (Lv2Run.h), its messages run by our message thread
// (builds/shared/MessageThread.h) for as long as an instance lives, and two of its doors
// guarded.
//
// - instantiate refuses a sample rate outside the range the engine serves, before anything is
//   made for it, as LV2 hosts expect a plug-in to refuse what it cannot run.
// - The state interface's restore checks the stored text before the framework parses it: the
//   framework trusts the byte count at the front of its encoding and allocates it at once, so a
//   damaged count (negative, or gigabytes) throws out of the host's restore call. A damaged
//   state is refused and leaves the current values as they are.

#include "Lv2Run.h"
#include "Lv2StateCheck.h"

#include "../shared/MessageThread.h"

#include "../../engine/Engine.h"
#include "../../processor/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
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

/** Ours beside each of the framework's instances: the map it was made with, which the
    framework maps its state's keys with, what plays its cycles (for the stereo layout, the one
    our cycles know), and a hold on our message thread, made after the framework's instance and
    gone after it. Found from the framework's handle, which a host's window reaches the
    framework's instance by, so it stays the handle hosts hold. The audio thread finds it
    without a lock. */
struct Companion
{
    vorn::MessageThreadHold messageThread;
    const LV2_URID_Map* map = nullptr;
    std::unique_ptr<vorn::lv2::Lv2Run> run;
};

/** A slot is matched by the handle it holds, so a lookup never touches another instance's
    companion, which its own cleanup may be deleting meanwhile; an instance's own companion
    cannot go while it runs. */
struct Slot
{
    std::atomic<bool> claimed { false };
    std::atomic<LV2_Handle> handle { nullptr };
    Companion* companion = nullptr;
};

// More instances than any session holds in one process; the rest play through the
// framework's own run.
std::array<Slot, 256> slots;

Companion* companionOf (LV2_Handle instance) noexcept
{
    for (auto& slot : slots)
        if (slot.handle.load (std::memory_order_acquire) == instance)
            return slot.companion;

    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    if (! vorn::Engine::servesSampleRate (sampleRate))
        return nullptr;

    auto* instance = framework().instantiate (&framework(), sampleRate, bundlePath, features);
    auto* processor = VornLoFiConvolutionReverbAudioProcessor::takeLastCreated();
    const auto* map = findMap (features);

    if (instance == nullptr)
        return nullptr;

    for (auto& slot : slots)
    {
        if (bool free = false; ! slot.claimed.compare_exchange_strong (free, true))
            continue;

        auto* companion = new Companion();
        companion->map = map;

        // Our cycles know the framework's ports for the stereo layout, the one it is made with.
        if (processor != nullptr && map != nullptr && processor->getTotalNumInputChannels() == 2
            && processor->getTotalNumOutputChannels() == 2)
            companion->run = std::make_unique<vorn::lv2::Lv2Run> (*processor, *map);

        slot.companion = companion;
        slot.handle.store (instance, std::memory_order_release);
        break;
    }

    return instance;
}

void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    framework().connect_port (instance, port, data);

    if (auto* companion = companionOf (instance); companion != nullptr && companion->run != nullptr)
        companion->run->connect (port, data);
}

void run (LV2_Handle instance, uint32_t numFrames)
{
    if (auto* companion = companionOf (instance); companion != nullptr && companion->run != nullptr)
        companion->run->run (numFrames);
    else
        framework().run (instance, numFrames);
}

void cleanup (LV2_Handle instance)
{
    std::unique_ptr<Companion> companion;

    for (auto& slot : slots)
    {
        if (slot.handle.load() == instance)
        {
            slot.handle.store (nullptr, std::memory_order_release);
            companion.reset (slot.companion);
            slot.companion = nullptr;
            slot.claimed.store (false, std::memory_order_release);
        }
    }

    // Our cycles go before the framework's processor, the hold after the framework's teardown.
    if (companion != nullptr)
        companion->run.reset();

    framework().cleanup (instance);
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features)
{
    // The framework maps its keys with the instance's own map, which hosts hand to restore
    // only sometimes: the state text is looked up the same way the framework will.
    const auto* companion = companionOf (instance);

    if (const auto* map = companion != nullptr ? companion->map : nullptr)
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
        ours.connect_port = connectPort;
        ours.run = run;
        ours.cleanup = cleanup;
        ours.extension_data = extensionData;
        return ours;
    }();

    return &descriptor;
}
