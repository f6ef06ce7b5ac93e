#pragma once

#include <algorithm>
#include <array>
#include <cmath>

// The window's size as the user chooses it, a multiple of the layout's 800 x 600. It is
// part of the instance's stored state, so a project opens its windows at the size they had.
namespace vorn::windowScale
{
inline constexpr std::array<float, 5> choices { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };

inline constexpr float smallest = choices.front(), largest = choices.back();

/** A stored or requested size made safe: not a number gives 100 %, anything else is kept
    within 100 % to 200 %. */
inline float limit (float scale) noexcept { return std::isnan (scale) ? smallest : std::clamp (scale, smallest, largest); }
} // namespace vorn::windowScale
