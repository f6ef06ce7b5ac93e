#include "Snapshot.h"

#include "Failure.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorn
{
namespace
{
// The hosted window embeds the plug-in's own X window, which draws itself on the X server:
// only the server holds the finished picture, so it is read back from there.
juce::Image captureFromServer (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return {};

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    XSync (display, False);
    const auto width = window.getWidth(), height = window.getHeight();
    auto* captured = XGetImage (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    juce::Image image;

    if (captured != nullptr)
    {
        image = juce::Image (juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) XGetPixel (captured, x, y) | 0xFF000000u));

        XDestroyImage (captured);
    }

    XCloseDisplay (display);
    return image;
}
} // namespace

void runSnapshot (const Arguments& arguments)
{
    checkOutputFolder (arguments.output);

    const HostedPlugin host (arguments.plugin);
    host.apply (arguments.settings);

    // The hosted window embeds a native X window, which cannot even be created without a
    // display: fail cleanly rather than crash inside Xlib.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        failRuntime ("snapshot needs an X display for the plug-in's window (run it under xvfb-run -a)");

    const std::unique_ptr<juce::AudioProcessorEditor> editor (host.instance().createEditorIfNeeded());

    if (editor == nullptr)
        failRuntime (host.description().name + " has no window");

    // Without a window manager some window-manager atoms do not exist and Xlib's default
    // handler would end the program over them, as a GUI application's own handler would not.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    // Give the plug-in's own message thread time to map and paint its window.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    const auto image = captureFromServer (*editor);
    editor->removeFromDesktop();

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

    std::cout << "window of " << image.getWidth() << "x" << image.getHeight() << " written to "
              << arguments.output.getFullPathName() << std::endl;
}
} // namespace vorn
