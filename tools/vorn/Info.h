#pragma once

#include "Arguments.h"

namespace vorn
{
/** vorn info: the plug-in's identity, its parameters and its spaces, read from the module. */
void runInfo (const Arguments& arguments);
} // namespace vorn
