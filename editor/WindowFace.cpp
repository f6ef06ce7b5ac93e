/*
 * Paints the skin over the whole face, then the space's picture clipped to the rounded frame.
 */
#include "WindowFace.h"
#include "WindowLayout.h"

WindowFace::WindowFace()
    : skin (vorn::ScaledArt::fromBundle ("Vorn_Skin_png"))
{
    // Being opaque, the face must cover all its pixels itself, which the skin does.
    setOpaque (true);
    setSize (vorn::layout::windowWidth, vorn::layout::windowHeight);
}

void WindowFace::setPicture (vorn::ScaledArt newPicture)
{
    picture = std::move (newPicture);
    repaint();
}

void WindowFace::paint (juce::Graphics& g)
{
    skin.draw (g, getLocalBounds().toFloat());

    if (! picture.isValid())
        return;

    using namespace vorn::layout;
    // 800 / 1600 = 0.5, so the frame's left edge, 474.1, lands at 237.05.
    constexpr auto toLayout = (float) windowWidth / skinWidth;
    const juce::Rectangle<float> frame (frameLeft * toLayout, frameTop * toLayout, frameSize * toLayout, frameSize * toLayout);

    juce::Path clip;
    clip.addRoundedRectangle (frame, frameCornerRadius * toLayout);

    // Restores the unclipped context when paint returns.
    const juce::Graphics::ScopedSaveState savedState (g);
    g.reduceClipRegion (clip);
    picture.draw (g, frame);
}
