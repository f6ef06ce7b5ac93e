// Read ahead of the framework's VST3 layer in the Windows build. Its factory function is
// renamed there so that ours can wrap it (PluginFactory.cpp), but the SDK's platform header
// would still mark it for export, and a module must export its three entry points and nothing
// else. The platform header is read once, so the mark it defines can be emptied here.
#pragma once

#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
