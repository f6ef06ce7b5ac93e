#pragma once

// Measures of a window's picture: how much fine detail it holds, against what enlarging a
// smaller one gives.

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace vorn::test
{
inline float luminance (const juce::Image::BitmapData& pixels, int x, int y)
{
    const auto colour = pixels.getPixelColour (x, y);
    return 0.2126f * colour.getRed() + 0.7152f * colour.getGreen() + 0.0722f * colour.getBlue();
}

/** Twice the size by bicubic interpolation (Keys' kernel, a = -0.5): what a host shows when
    it enlarges a window drawn at 1x, and the best an enlargement can do. */
inline juce::Image enlargeTwiceBicubic (const juce::Image& source)
{
    const auto kernel = [] (float t)
    {
        t = std::abs (t);
        constexpr float a = -0.5f;
        return t < 1.0f   ? ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f
               : t < 2.0f ? ((a * t - 5.0f * a) * t + 8.0f * a) * t - 4.0f * a
                          : 0.0f;
    };

    const auto width = source.getWidth(), height = source.getHeight();
    juce::Image enlarged (juce::Image::RGB, width * 2, height * 2, false);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (enlarged, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height * 2; ++y)
    {
        const auto sy = (y + 0.5f) / 2.0f - 0.5f;
        const auto y0 = (int) std::floor (sy);

        for (int x = 0; x < width * 2; ++x)
        {
            const auto sx = (x + 0.5f) / 2.0f - 0.5f;
            const auto x0 = (int) std::floor (sx);
            float sum[3] {};

            for (int j = -1; j <= 2; ++j)
            {
                const auto wy = kernel (sy - (float) (y0 + j));
                const auto row = juce::jlimit (0, height - 1, y0 + j);

                for (int i = -1; i <= 2; ++i)
                {
                    const auto weight = wy * kernel (sx - (float) (x0 + i));
                    const auto colour = in.getPixelColour (juce::jlimit (0, width - 1, x0 + i), row);
                    sum[0] += weight * colour.getRed();
                    sum[1] += weight * colour.getGreen();
                    sum[2] += weight * colour.getBlue();
                }
            }

            const auto channel = [] (float v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v)); };
            out.setPixelColour (x, y, juce::Colour (channel (sum[0]), channel (sum[1]), channel (sum[2])));
        }
    }

    return enlarged;
}

/** Fine detail: the mean squared Laplacian of the luminance over an area. */
inline double detailEnergy (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;

    for (int y = area.getY() + 1; y < area.getBottom() - 1; ++y)
    {
        for (int x = area.getX() + 1; x < area.getRight() - 1; ++x)
        {
            const auto laplacian = 4.0f * luminance (pixels, x, y) - luminance (pixels, x - 1, y) - luminance (pixels, x + 1, y)
                                   - luminance (pixels, x, y - 1) - luminance (pixels, x, y + 1);
            sum += (double) laplacian * laplacian;
        }
    }

    return sum / ((area.getWidth() - 2) * (area.getHeight() - 2));
}
} // namespace vorn::test
