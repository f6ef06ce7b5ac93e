#pragma once

#include <juce_core/juce_core.h>

namespace vorn
{
/** The scale a desktop asks applications to draw at, as GTK reads it: GDK_SCALE (a whole
    number) first, else the X resource Xft.dpi against 96 dots per inch. 1 where neither is
    set or either makes no sense, and at most 4. */
float desktopScale (const juce::String& gdkScale, const juce::String& xResources);

/** The same, from this process's environment and the X server's resources. */
float desktopScaleOfThisSession();
} // namespace vorn
