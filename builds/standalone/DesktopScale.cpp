/*
 * Turns two texts into a drawing scale without touching the display; the session variant gathers
 * those texts and passes them on.
 */
#include "DesktopScale.h"

#include <X11/Xlib.h>

namespace vorn
{
namespace
{
constexpr float largestScale = 4.0f;

// Signs and decimal points fail here, so a scale of "1.5" falls through to the dpi.
bool isWholeNumber (const juce::String& text) { return text.isNotEmpty() && text.containsOnly ("0123456789"); }

float dotsPerInch (const juce::String& xResources)
{
    for (const auto& line : juce::StringArray::fromLines (xResources))
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "Xft.dpi")
            return line.fromFirstOccurrenceOf (":", false, false).trim().getFloatValue();

    return 0.0f;
}
} // namespace

float desktopScale (const juce::String& gdkScale, const juce::String& xResources)
{
    if (isWholeNumber (gdkScale.trim()))
        return juce::jlimit (1.0f, largestScale, (float) gdkScale.trim().getIntValue());

    const auto dpi = dotsPerInch (xResources);
    // 144 dpi gives 1.5 and 480 is cut from 5 to 4; a missing entry arrives as 0 and gives 1.
    return std::isfinite (dpi) && dpi > 96.0f ? juce::jmin (largestScale, dpi / 96.0f) : 1.0f;
}

float desktopScaleOfThisSession()
{
    juce::String resources;

    if (auto* display = XOpenDisplay (nullptr))
    {
        // Xlib frees this string with the display, so it is copied before the close.
        if (const auto* text = XResourceManagerString (display))
            resources = juce::String::fromUTF8 (text);

        XCloseDisplay (display);
    }

    return desktopScale (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}), resources);
}
} // namespace vorn
