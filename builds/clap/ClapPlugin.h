#pragma once

#include "ClapInterface.h"

namespace vorn::clap
{
/** The plug-in's descriptor: its id, which hosts and saved projects hold forever. */
const PluginDescriptor& descriptor();

/** A new instance for this host, or nullptr; the host calls its init, and destroy frees it. */
const Plugin* createPlugin (const Host* host);
} // namespace vorn::clap
