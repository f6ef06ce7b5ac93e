// The compiled-in bundle: every space picture and the skin, found under the names the window asks for.

#include "editor/ScaledArt.h"
#include "engine/SpaceLibrary.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Colour type 2 (RGB without alpha), not interlaced: bytes 25 and 28 of the header.
void expectPlainRgbPng (const void* data, int size)
{
    // The 8-byte signature and the 25-byte header chunk make 33 bytes, so the reads up to byte 28
    // stay in range. A failure here leaves only this helper; the calling test goes on to decode.
    ASSERT_GT (size, 33);
    const auto* bytes = static_cast<const unsigned char*> (data);
    EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ (bytes[25], 2);
    EXPECT_EQ (bytes[28], 0);
}
} // namespace

// Each picture and the skin at the window's size and at twice it, each under the name the
// window asks for, and a frame's picture at the frame's own size.
TEST (ResourceBundle, EveryPictureAndTheSkinAreThereAtOneAndTwoTimes)
{
    struct Expected
    {
        juce::String resourceName;
        int width, height;
    };

    std::vector<Expected> expected { { "Vorn_Skin_png", 800, 600 } };

    for (const auto& name : spaceNames)
        expected.push_back ({ vorn::pictureResourceName (name), 326, 326 });

    for (const auto& [resourceName, width, height] : expected)
    {
        for (const auto scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (resourceName + " at " + juce::String (scale));
            const auto art = vorn::ScaledArt::fromBundle (resourceName);
            ASSERT_TRUE (art.isValid());

            const auto& image = art.forPixelScale (scale);
            EXPECT_EQ (image.getWidth(), width * (int) scale);
            EXPECT_EQ (image.getHeight(), height * (int) scale);
        }

        int size = -1;
        const auto* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
        ASSERT_NE (data, nullptr);
        expectPlainRgbPng (data, size);
    }

    EXPECT_EQ (vorn::pictureResourceName ("Shoe Box Practice Amp"), "Shoe_Box_Practice_Amp_png");
    EXPECT_FALSE (vorn::ScaledArt::fromBundle ("No_Such_Picture_png").isValid());
}

// Above the layout's own pixels the twice-size raster is drawn, so that none is enlarged.
TEST (ResourceBundle, TheRasterForAScaleIsNeverSmallerThanTheScreensPixels)
{
    const auto art = vorn::ScaledArt::fromBundle ("Vorn_Skin_png");
    ASSERT_TRUE (art.isValid());

    for (const auto scale : { 0.5f, 1.0f, 1.01f, 1.25f, 1.5f, 2.0f })
        EXPECT_GE ((float) art.forPixelScale (scale).getWidth(), 800.0f * scale) << scale;
}
