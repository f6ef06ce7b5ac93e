// The compiled-in bundle: every space picture found under the name the window asks for, and the skin.

#include "engine/SpaceLibrary.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
juce::Image decodePicture (const void* data, int size)
{
    // The false makes the stream read the caller's bytes in place, without a copy, so they must
    // outlive the decode; compiled-in data does.
    juce::MemoryInputStream stream (data, (size_t) size, false);
    return juce::ImageFileFormat::loadFrom (stream);
}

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

TEST (ResourceBundle, EverySpacePictureIsFoundByNameAndIsSquare)
{
    for (const auto& name : spaceNames)
    {
        SCOPED_TRACE (name);
        int size = -1;
        const auto* data = BinaryData::getNamedResource (vorn::pictureResourceName (name).toRawUTF8(), size);
        // A name missing from the bundle gives null, which ends the whole test, so later spaces go
        // unchecked.
        ASSERT_NE (data, nullptr);
        expectPlainRgbPng (data, size);

        const auto picture = decodePicture (data, size);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), picture.getHeight());
        EXPECT_GE (picture.getWidth(), 512);
    }

    // Spaces and the dot before the extension both become underscores.
    EXPECT_EQ (vorn::pictureResourceName ("Shoe Box Practice Amp"), "Shoe_Box_Practice_Amp_png");
}

TEST (ResourceBundle, SkinIsFourByThreeAt1600By1200)
{
    expectPlainRgbPng (BinaryData::Vorn_Skin_png, BinaryData::Vorn_Skin_pngSize);
    const auto skin = decodePicture (BinaryData::Vorn_Skin_png, BinaryData::Vorn_Skin_pngSize);
    // An undecodable skin gives a null image of width 0, which fails here without a separate
    // validity check.
    EXPECT_EQ (skin.getWidth(), 1600);
    EXPECT_EQ (skin.getHeight(), 1200);
}
