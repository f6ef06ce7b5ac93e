#pragma once

#include "ScaledArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's surface at the layout's 800 x 600: the skin, and the current space's picture
    in the skin's rounded frame. The controls sit on it at the layout's positions; the window
    scales it as a whole, so everything on it is drawn as vectors or from the raster that
    suits the screen (ScaledArt), at any size. */
class WindowFace : public juce::Component
{
public:
    WindowFace();

    /** The picture for the frame; an invalid one leaves the frame as the skin paints it. */
    void setPicture (vorn::ScaledArt newPicture);
    const vorn::ScaledArt& getPicture() const noexcept { return picture; }

    void paint (juce::Graphics&) override;

private:
    vorn::ScaledArt skin, picture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowFace)
};
