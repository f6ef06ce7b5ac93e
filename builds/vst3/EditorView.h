#pragma once

#include <pluginterfaces/gui/iplugview.h>

namespace vorn::vst3
{
/** Wraps the framework's view (made for us by its controller) in ours, which hands the message
    thread over around the calls that may move it (builds/shared/MessageThread.h). Takes over
    the framework's reference; null stays null. */
Steinberg::IPlugView* wrapView (Steinberg::IPlugView* frameworkView);
} // namespace vorn::vst3
