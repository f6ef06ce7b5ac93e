#include "Snapshot.h"

#include "Failure.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace vorn
{
namespace
{
bool isOneColour (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto first = pixels.getPixelColour (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y) != first)
                return false;

    return true;
}
} // namespace

void runSnapshot (const Arguments& arguments)
{
    checkOutputFolder (arguments.output);

    const HostedPlugin host (arguments.plugin);
    host.apply (arguments.settings);

    const std::unique_ptr<juce::AudioProcessorEditor> editor (host.instance().createEditorIfNeeded());

    if (editor == nullptr)
        failRuntime (host.description().name + " has no window");

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());

    if (! image.isValid())
        failRuntime ("the window of " + host.description().name + " could not be drawn");

    writeAtomically (arguments.output, [&image] (const juce::File& temporary)
    {
        juce::FileOutputStream stream (temporary);
        juce::PNGImageFormat png;

        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            return false;

        stream.flush();
        return stream.getStatus().wasOk();
    });

    // The hosted window embeds the plug-in's own native window; a capture that sees only the
    // host's frame around it comes out flat.
    if (isOneColour (image))
        std::cerr << "vorn: warning: the window came out as one flat colour, without the plug-in's drawing" << std::endl;

    std::cout << "window of " << image.getWidth() << "x" << image.getHeight() << " written to "
              << arguments.output.getFullPathName() << std::endl;
}
} // namespace vorn
