#pragma once

// What the probe hosts play, the same in every build they are made for, so that their renders
// can be compared: a fixed phrase of 188 blocks of 512 samples at 48 kHz.

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 188;

/** A plucked-string-like burst on the left, a lower one on the right, then silence for the tail. */
float phrase (int channel, int frame)
{
    const auto t = (double) frame / sampleRate;

    if (t > 0.5)
        return 0.0f;

    const auto frequency = channel == 0 ? 440.0 : 293.66;
    return (float) (0.5 * std::exp (-t * 9.0) * std::sin (2.0 * 3.14159265358979323846 * frequency * t));
}
} // namespace
