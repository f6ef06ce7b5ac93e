// The standalone's scale where the desktop sets one the framework does not read: GDK_SCALE,
// else the X resource Xft.dpi.

#include "builds/standalone/DesktopScale.h"

#include <gtest/gtest.h>

TEST (DesktopScale, ReadsGdkScaleThenXftDpiAndMakesEitherSafe)
{
    struct Case
    {
        const char* gdkScale;
        const char* xResources;
        float scale;
    };

    const Case cases[] = {
        { "", "", 1.0f },
        { "2", "", 2.0f },
        { " 3 ", "Xft.dpi:\t96\n", 3.0f }, // GDK_SCALE comes first
        { "", "Xft.dpi:\t192\n", 2.0f },
        { "", "Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f },
        { "", "Xft.dpi: 120", 1.25f },
        { "", "Xft.dpi:\t72\n", 1.0f }, // never below the layout's size
        { "", "Xft.dpi:\tnan\n", 1.0f },
        { "", "Xft.dpi:\t1e9\n", 4.0f },
        { "", "Xft.dpiX:\t192\n", 1.0f }, // another resource
        { "0", "", 1.0f },
        { "9", "", 4.0f },
        { "1.5", "Xft.dpi:\t192\n", 2.0f }, // GTK takes whole numbers only
        { "two", "", 1.0f },
    };

    for (const auto& [gdkScale, xResources, scale] : cases)
        EXPECT_FLOAT_EQ (vorn::desktopScale (gdkScale, xResources), scale) << "GDK_SCALE \"" << gdkScale << "\", " << xResources;
}
