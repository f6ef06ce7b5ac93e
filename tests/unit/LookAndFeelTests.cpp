// What the three looks draw, probed at the pixels where their geometry puts things. Drawn at
// the window's sizes onto a mid-grey backdrop; checks allow for antialiased edges.

#include "lookandfeel/KnobLookAndFeel.h"
#include "lookandfeel/RoundedComboBoxLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

namespace
{
const juce::Colour backdropColour (0xFF808080);

juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    {
        juce::Graphics g (image);
        g.fillAll (backdropColour);
        draw (g);
    }

    return image;
}

bool channelsWithin (juce::Colour c, juce::Colour target, int tolerance)
{
    return std::abs ((int) c.getRed() - (int) target.getRed()) <= tolerance
           && std::abs ((int) c.getGreen() - (int) target.getGreen()) <= tolerance
           && std::abs ((int) c.getBlue() - (int) target.getBlue()) <= tolerance;
}

struct Shade
{
    const char* name;
    std::function<bool (juce::Colour)> matches;
};

const Shade white { "white", [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; } };
const Shade black { "black", [] (juce::Colour c) { return c.getRed() < 60 && c.getGreen() < 60 && c.getBlue() < 60; } };
// A 1 px white line over the backdrop seldom covers a whole pixel.
const Shade lit { "mostly white", [] (juce::Colour c) { return c.getRed() > 170 && c.getGreen() > 170 && c.getBlue() > 170; } };
const Shade backdrop { "backdrop", [] (juce::Colour c) { return channelsWithin (c, backdropColour, 10); } };
const Shade red { "red", [] (juce::Colour c) { return channelsWithin (c, juce::Colour (0xFFFF0000), 40); } };
const Shade green { "green", [] (juce::Colour c) { return channelsWithin (c, juce::Colour (0xFF00FF00), 40); } };
const Shade blue { "blue", [] (juce::Colour c) { return channelsWithin (c, juce::Colour (0xFF0000FF), 40); } };

/** Checks the pixel that contains a point. */
::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<float> at, const Shade& shade)
{
    const auto x = (int) std::floor (at.x);
    const auto y = (int) std::floor (at.y);
    const auto colour = image.getPixelAt (x, y);

    if (shade.matches (colour))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << colour.toDisplayString (true).toStdString()
                                         << ", not " << shade.name;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// A knob's default rotary range: from 1.2 pi to 2.8 pi, clockwise from twelve o'clock.
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.2f * pi;
constexpr float endAngle = 2.8f * pi;

float angleAt (float position) { return startAngle + position * (endAngle - startAngle); }

const float positions[] = { 0.0f, 0.5f, 1.0f };

/** A knob drawn as the window draws it: the look is the knob's own, so the look's colours
    apply unless the knob sets its own. */
template <typename Look>
struct Knob
{
    Knob() { slider.setLookAndFeel (&look); }
    ~Knob() { slider.setLookAndFeel (nullptr); }

    juce::Image draw (int size, float position)
    {
        const auto rotary = slider.getRotaryParameters();

        return render (size, size,
                       [&] (juce::Graphics& g) {
                           look.drawRotarySlider (g, 0, 0, size, size, position, rotary.startAngleRadians, rotary.endAngleRadians, slider);
                       });
    }

    Look look;
    juce::Slider slider;
};

// Large knob, 200 px: the track is the 180 px square inset by 10, of radius 180 / 2.2, with
// an 8 px line whose middle the thumb rides.
const juce::Point<float> largeCentre (100.0f, 100.0f);
constexpr float trackRadius = 180.0f / 2.2f - 4.0f;

juce::Point<float> onTrack (float angle) { return largeCentre.getPointOnCircumference (trackRadius, angle); }

// Small knob, 38 px: a circle of radius 38 / 2 * 0.85 around a centre one pixel below the middle.
const juce::Point<float> smallCentre (19.0f, 20.0f);
constexpr float smallRadius = 38.0f * 0.5f * 0.85f;

juce::Point<float> alongPointer (float position) { return smallCentre.getPointOnCircumference (0.6f * smallRadius, angleAt (position)); }

juce::Image drawCombo (juce::ComboBox& box, bool isButtonDown, int buttonX, int buttonW)
{
    RoundedComboBoxLookAndFeel look;

    return render (320, 44, [&] (juce::Graphics& g) { look.drawComboBox (g, 320, 44, isButtonDown, buttonX, 0, buttonW, 44, box); });
}
} // namespace

//==============================================================================
TEST (LargeKnobLook, BlackDiscInsideAWhiteRimAndNothingOutside)
{
    Knob<LargeKnobLookAndFeel> knob;
    const auto image = knob.draw (200, 0.0f);

    EXPECT_TRUE (pixelIs (image, largeCentre, black));

    for (const auto rim : { juce::Point<float> (100.5f, 1.5f), juce::Point<float> (1.5f, 100.5f), juce::Point<float> (100.5f, 198.5f),
                            juce::Point<float> (198.5f, 100.5f) })
        EXPECT_TRUE (pixelIs (image, rim, white));

    for (const auto corner : { juce::Point<float> (2.5f, 2.5f), juce::Point<float> (197.5f, 2.5f), juce::Point<float> (2.5f, 197.5f),
                               juce::Point<float> (197.5f, 197.5f) })
        EXPECT_TRUE (pixelIs (image, corner, backdrop));
}

TEST (LargeKnobLook, ThumbRidesTheTrackAtTheValueAngle)
{
    Knob<LargeKnobLookAndFeel> knob;

    for (size_t drawn = 0; drawn < std::size (positions); ++drawn)
    {
        const auto image = knob.draw (200, positions[drawn]);

        for (size_t probed = 0; probed < std::size (positions); ++probed)
        {
            SCOPED_TRACE ("drawn at " + std::to_string (positions[drawn]) + ", probed at " + std::to_string (positions[probed]));
            EXPECT_TRUE (pixelIs (image, onTrack (angleAt (positions[probed])), drawn == probed ? white : black));
        }
    }
}

// The disc shows only its thumb and rim: the track stays black on both sides of the thumb,
// whatever arc colours a knob is given and whether it is enabled.
TEST (LargeKnobLook, TheTrackShowsOnlyTheThumb)
{
    struct Case
    {
        const char* name;
        bool coloured;
        bool enabled;
    };

    const Case cases[] = {
        { "look's own colours", false, true },
        { "knob's colours", true, true },
        { "knob's colours, disabled", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Knob<LargeKnobLookAndFeel> knob;

        if (c.coloured)
        {
            knob.slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFFFF0000));
            knob.slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xFF00FF00));
        }

        knob.slider.setEnabled (c.enabled);
        const auto image = knob.draw (200, 0.5f);

        EXPECT_TRUE (pixelIs (image, onTrack (1.5f * pi), black));
        EXPECT_TRUE (pixelIs (image, onTrack (2.5f * pi), black));
        EXPECT_TRUE (pixelIs (image, onTrack (angleAt (0.5f)), white));
    }
}

TEST (LargeKnobLook, ThumbTakesTheKnobsThumbColour)
{
    Knob<LargeKnobLookAndFeel> knob;
    knob.slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xFF0000FF));

    EXPECT_TRUE (pixelIs (knob.draw (200, 0.5f), onTrack (angleAt (0.5f)), blue));
}

//==============================================================================
TEST (OutlineKnobLook, ThinCircleAndAPointerAtTheValueAngle)
{
    Knob<OutlineKnobLookAndFeel> knob;

    for (size_t drawn = 0; drawn < std::size (positions); ++drawn)
    {
        SCOPED_TRACE ("drawn at " + std::to_string (positions[drawn]));
        const auto image = knob.draw (38, positions[drawn]);

        // Pixels the 1 px circle of radius 16.15 around (19, 20) mostly covers.
        for (const auto ring : { juce::Point<float> (35.5f, 20.5f), juce::Point<float> (2.5f, 20.5f), juce::Point<float> (19.5f, 36.5f) })
            EXPECT_TRUE (pixelIs (image, ring, lit));

        for (size_t probed = 0; probed < std::size (positions); ++probed)
            EXPECT_TRUE (pixelIs (image, alongPointer (positions[probed]), drawn == probed ? lit : backdrop))
                << "pointer probe at " << positions[probed];

        for (const auto corner : { juce::Point<float> (1.5f, 1.5f), juce::Point<float> (36.5f, 1.5f), juce::Point<float> (1.5f, 36.5f),
                                   juce::Point<float> (36.5f, 36.5f) })
            EXPECT_TRUE (pixelIs (image, corner, backdrop));
    }
}

TEST (OutlineKnobLook, KnobColoursAndDisabledStateChangeNothing)
{
    Knob<OutlineKnobLookAndFeel> plain;
    Knob<OutlineKnobLookAndFeel> styled;

    for (const auto id : { juce::Slider::thumbColourId, juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId })
        styled.slider.setColour (id, juce::Colour (0xFFFF0000));

    styled.slider.setEnabled (false);

    EXPECT_TRUE (samePixels (plain.draw (38, 0.3f), styled.draw (38, 0.3f)));
}

//==============================================================================
TEST (ComboBoxLook, WhiteRoundedBodyWithADarkArrowAtTheRight)
{
    juce::ComboBox box;
    const auto image = drawCombo (box, false, 0, 0);

    // Body, and the inside of the V above its tip and the space below it.
    for (const auto inside : { juce::Point<float> (20.5f, 22.5f), juce::Point<float> (160.5f, 22.5f), juce::Point<float> (298.5f, 17.5f),
                               juce::Point<float> (298.5f, 31.5f) })
        EXPECT_TRUE (pixelIs (image, inside, white));

    // Corners rounded with a radius of 10.
    for (const auto corner : { juce::Point<float> (0.5f, 0.5f), juce::Point<float> (319.5f, 0.5f), juce::Point<float> (0.5f, 43.5f),
                               juce::Point<float> (319.5f, 43.5f) })
        EXPECT_TRUE (pixelIs (image, corner, backdrop));

    // The V runs from (289.2, 17.6) down to its tip at (298, 26.4) and up to (306.8, 17.6),
    // 2 px thick: the middles of both arms and the pixels just above the tip.
    for (const auto arrow : { juce::Point<float> (293.6f, 22.0f), juce::Point<float> (302.4f, 22.0f), juce::Point<float> (297.5f, 25.5f),
                              juce::Point<float> (298.5f, 25.5f) })
        EXPECT_TRUE (pixelIs (image, arrow, black));
}

TEST (ComboBoxLook, PressedStateColoursAndDisabledStateChangeNothing)
{
    juce::ComboBox plain;
    juce::ComboBox styled;

    for (const auto id : { juce::ComboBox::backgroundColourId, juce::ComboBox::outlineColourId, juce::ComboBox::arrowColourId,
                           juce::ComboBox::buttonColourId, juce::ComboBox::textColourId })
        styled.setColour (id, juce::Colour (0xFFFF0000));

    styled.setEnabled (false);

    EXPECT_TRUE (samePixels (drawCombo (plain, false, 0, 0), drawCombo (styled, true, 280, 40)));
}
