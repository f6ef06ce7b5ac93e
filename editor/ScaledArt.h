#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorn
{
/** One of the window's pictures (the skin, a space), drawn from its vector source at the
    window's size and at twice it. Painting takes the one that suits the screen's pixels in
    force, whatever sets them (the host's scale, the user's size, the desktop's): a picture
    is shown at most half its size, and never enlarged up to twice the window's size. */
class ScaledArt
{
public:
    ScaledArt() = default;

    /** The bundled "<name>.png" and "<name>@2x.png", by the bundle's name for the first
        ("Vorn_Skin_png"); invalid if either is missing. */
    static ScaledArt fromBundle (const juce::String& resourceName);

    bool isValid() const noexcept { return oneTimes.isValid() && twoTimes.isValid(); }

    /** The raster for so many screen pixels to one of the layout's. */
    const juce::Image& forPixelScale (float pixelScale) const noexcept { return pixelScale > 1.0f + 1.0e-3f ? twoTimes : oneTimes; }

    /** Draws it stretched over an area in the layout's coordinates. */
    void draw (juce::Graphics&, juce::Rectangle<float> area) const;

private:
    juce::Image oneTimes, twoTimes;
};
} // namespace vorn
