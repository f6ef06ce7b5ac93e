/*
 * Loads a picture's two rasters from the binary data and draws the one that suits the screen. Each
 * load decodes both again, so the result is worth keeping.
 */
#include "ScaledArt.h"

#include <BinaryData.h>

namespace vorn
{
namespace
{
juce::Image fromBundleEntry (const juce::String& name)
{
    // An unknown name yields no data and so an invalid image, which draw() skips.
    int size = 0;

    if (const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size))
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);

    return {};
}
} // namespace

ScaledArt ScaledArt::fromBundle (const juce::String& resourceName)
{
    // The bundle drops the "@" of "<name>@2x.png": "Vorn_Skin_png" has "Vorn_Skin2x_png".
    ScaledArt art;
    art.oneTimes = fromBundleEntry (resourceName);
    art.twoTimes = fromBundleEntry (resourceName.upToLastOccurrenceOf ("_png", false, false) + "2x_png");
    return art;
}

void ScaledArt::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // The factor includes the transforms in force: at 1.5 the larger raster is drawn, at 1.0 the
    // smaller.
    const auto& image = forPixelScale (g.getInternalContext().getPhysicalPixelScaleFactor());

    if (image.isValid())
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}
} // namespace vorn
