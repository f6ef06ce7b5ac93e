#pragma once

// The window's layout as designed, in its 800 x 600 coordinates (at every size the window is
// this layout scaled), and where the skin's picture frame lies in the 2x skin's pixels. tools/render_pictures.py reads these numbers to check
// the skin against them, so each is written once, here, as a plain number.

namespace vorn::layout
{
struct Box
{
    int x, y, width, height;
};

inline constexpr int windowWidth = 800, windowHeight = 600;

inline constexpr Box reverbKnob { 44, 213, 200, 200 };
inline constexpr Box lofiKnob { 556, 213, 200, 200 };
inline constexpr Box selector { 239, 111, 320, 44 };

// The window's size ("100 %"), in the title's empty right-hand corner.
inline constexpr Box sizeButton { 704, 66, 64, 20 };

// Input, pre-delay, length, width, preamp, noise, flutter, output, in one row.
inline constexpr int smallKnobLefts[] { 67, 145, 224, 302, 459, 538, 616, 695 };
inline constexpr int smallKnobTop = 524, smallKnobSize = 38;

// Each value sits centred over its knob: the large ones' on one line, the small ones' just
// above the knob.
inline constexpr int largeValueTop = 185, largeValueWidth = 120, largeValueHeight = 20;
inline constexpr int smallValueWidth = 68, smallValueHeight = 18;

// The 2x skin's size; the picture frame is placed in its pixels.
inline constexpr float skinWidth = 1600.0f, skinHeight = 1200.0f;
inline constexpr float frameLeft = 474.1f, frameTop = 349.1f, frameSize = 651.9f, frameCornerRadius = 26.0f;
} // namespace vorn::layout
