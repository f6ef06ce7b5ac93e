// The LV2 UI's entry point as hosts see it: the framework's UI descriptor (renamed at build
// time), with the message thread handed over around instantiate and cleanup. On Linux the
// framework's UI stops the framework's message thread and makes the host's thread the message
// thread for as long as any UI lives, the host running the framework's events through the UI's
// idle calls; as the last UI goes it starts its own thread again. Ours steps aside for as long
// (builds/shared/MessageThread.h), and takes over from the framework's thread again after the
// last cleanup. The UI's handle, idle calls and other extensions stay the framework's.

#include "../shared/MessageThread.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <map>
#include <memory>
#include <mutex>

extern "C" const LV2UI_Descriptor* frameworkLv2UiDescriptor (uint32_t index);

namespace
{
const LV2UI_Descriptor& framework() { return *frameworkLv2UiDescriptor (0); }

// Each UI holds our message thread from before the framework's UI is made until after it has
// gone, so that the count of UIs the host drives stays with one message thread even if a host
// cleans up the instance before its UI. Only the hosts' UI threads come here.
std::mutex holdsLock;
std::map<LV2UI_Handle, std::unique_ptr<vorn::MessageThreadHold>> holds;

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto hold = std::make_unique<vorn::MessageThreadHold>();
    LV2UI_Handle ui = nullptr;
    const auto make = [&] { ui = framework().instantiate (&framework(), pluginUri, bundlePath, write, controller, widget, features); };
    vorn::callFrameworkWindow (make, [&] { return ui != nullptr ? 1 : 0; });

    if (ui != nullptr)
    {
        const std::lock_guard<std::mutex> lock (holdsLock);
        holds[ui] = std::move (hold);
    }

    return ui;
}

void cleanup (LV2UI_Handle ui)
{
    std::unique_ptr<vorn::MessageThreadHold> hold;

    {
        const std::lock_guard<std::mutex> lock (holdsLock);

        if (const auto found = holds.find (ui); found != holds.end())
        {
            hold = std::move (found->second);
            holds.erase (found);
        }
    }

    vorn::callFrameworkWindow ([ui] { framework().cleanup (ui); }, [] { return -1; });
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor = []
    {
        auto ours = framework();
        ours.instantiate = instantiate;
        ours.cleanup = cleanup;
        return ours;
    }();

    return &descriptor;
}
