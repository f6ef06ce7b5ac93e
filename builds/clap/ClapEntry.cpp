// The CLAP module's entry point: the framework is started by the first init and stopped by the
// last deinit, as hosts may load a module more than once, and the factory offers the plug-in.

#include "ClapInterface.h"
#include "ClapPlugin.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <memory>

namespace
{
using namespace vorn::clap;

int timesEntered = 0;
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;

bool entryInit (const char*)
{
    if (timesEntered++ == 0)
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    return true;
}

void entryDeinit()
{
    if (timesEntered > 0 && --timesEntered == 0)
        framework.reset();
}

const PluginFactory factory {
    [] (const PluginFactory*) -> std::uint32_t { return 1; },
    [] (const PluginFactory*, std::uint32_t index) -> const PluginDescriptor* { return index == 0 ? &descriptor() : nullptr; },
    [] (const PluginFactory*, const Host* host, const char* pluginId) -> const Plugin*
    {
        if (timesEntered == 0 || host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor().id) != 0)
            return nullptr;

        return createPlugin (host);
    },
};

const void* entryGetFactory (const char* factoryId)
{
    return factoryId != nullptr && std::strcmp (factoryId, pluginFactoryId) == 0 ? &factory : nullptr;
}
} // namespace

// Windows takes the export list from exports.def; elsewhere the entry is made visible here and
// the version script hides everything else.
#if defined(_WIN32)
extern "C" const PluginEntry clap_entry;
#else
extern "C" __attribute__ ((visibility ("default"))) const PluginEntry clap_entry;
#endif

extern "C" const PluginEntry clap_entry { interfaceVersion, entryInit, entryDeinit, entryGetFactory };
