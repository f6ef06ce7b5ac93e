#pragma once

#include "Arguments.h"

namespace vorn
{
/** vorn snapshot: the plug-in's window, with the given settings, as a PNG. */
void runSnapshot (const Arguments& arguments);
} // namespace vorn
