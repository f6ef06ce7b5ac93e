#pragma once

#include <pluginterfaces/vst/ivstcomponent.h>

namespace vorn::vst3
{
/** Wraps the framework's component (created for us by its factory) in ours, which every
    interface a host can ask of the component answers; see AudioComponent.cpp. Takes over the
    framework's reference. */
Steinberg::Vst::IComponent* wrapComponent (Steinberg::Vst::IComponent* frameworkComponent);
} // namespace vorn::vst3
