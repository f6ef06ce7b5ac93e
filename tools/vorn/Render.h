#pragma once

#include "Arguments.h"

namespace vorn
{
/** vorn render: the input (or the built-in phrase) and the plug-in's tail, through the
    hosted plug-in block by block, into a stereo 24-bit WAV. */
void runRender (const Arguments& arguments);
} // namespace vorn
