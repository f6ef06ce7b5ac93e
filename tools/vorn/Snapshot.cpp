#include "Snapshot.h"

#include "Failure.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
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
    auto* captured = XGetImage (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), 0, 0, (unsigned) width,
                                (unsigned) height, AllPlanes, ZPixmap);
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
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData pixelsA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pixelsB (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pixelsA.getLinePointer (y), pixelsB.getLinePointer (y), (size_t) (a.getWidth() * pixelsA.pixelStride)) != 0)
            return false;

    return true;
}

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

// The plug-in's window is mapped and painted by the plug-in's own event handling, which runs
// as this program's message loop turns, and its space picture arrives one message later. The
// window counts as painted once it holds a picture (not a single colour) that has stayed the
// same for a few captures in a row.
juce::Image waitForPaintedWindow (juce::Component& window)
{
    constexpr int captureIntervalMs = 50;
    constexpr int stableCapturesNeeded = 3;
    constexpr int timeoutMs = 20000;

    juce::Image last;
    int stableCaptures = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (captureIntervalMs);
        auto image = captureFromServer (window);

        if (! image.isValid() || isOneColour (image))
        {
            stableCaptures = 0;
            continue;
        }

        stableCaptures = samePixels (image, last) ? stableCaptures + 1 : 0;
        last = image;

        if (stableCaptures + 1 >= stableCapturesNeeded)
            return last;
    }

    return {};
}
} // namespace

void runSnapshot (const Arguments& arguments)
{
    const auto target = resolveOutput (arguments.output, {});

    const HostedPlugin host (arguments.plugin);
    host.apply (arguments.settings);

    // The hosted window embeds a native X window, which cannot even be created without a
    // display: fail cleanly rather than crash inside Xlib.
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (screen == nullptr)
        failRuntime ("snapshot needs an X display for the plug-in's window (run it under xvfb-run -a)");

    const std::unique_ptr<juce::AudioProcessorEditor> editor (host.instance().createEditorIfNeeded());

    if (editor == nullptr)
        failRuntime (host.description().name + " has no window");

    // As a host on a high-density screen does: the plug-in is told the scale, and draws at it.
    editor->setScaleFactor (arguments.windowScale);

    // The picture is read back from the screen, which must hold the whole window.
    if (editor->getWidth() > screen->totalArea.getWidth() || editor->getHeight() > screen->totalArea.getHeight())
        failRuntime ("the window (" + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight())
                     + ") does not fit on the screen (" + juce::String (screen->totalArea.getWidth()) + "x"
                     + juce::String (screen->totalArea.getHeight()) + "); give the X server a larger one, as with xvfb-run -a -s "
                     + "\"-screen 0 1920x1440x24\"");

    // Without a window manager some window-manager atoms do not exist and Xlib's default
    // handler would end the program over them, as a GUI application's own handler would not.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    const auto image = waitForPaintedWindow (*editor);
    editor->removeFromDesktop();

    if (! image.isValid())
        failRuntime ("the window of " + host.description().name + " was not painted within 20 s");

    writeAtomically (target,
                     [&image] (const juce::File& temporary)
                     {
                         juce::FileOutputStream stream (temporary);

                         if (! stream.openedOk())
                             return stream.getStatus();

                         const auto encoded = juce::PNGImageFormat().writeImageToStream (image, stream);
                         stream.flush();

                         if (stream.getStatus().failed())
                             return stream.getStatus();

                         return encoded ? juce::Result::ok() : juce::Result::fail ("the PNG encoder failed");
                     });

    std::cout << "window of " << image.getWidth() << "x" << image.getHeight() << " written to " << arguments.output.getFullPathName()
              << std::endl;
}
} // namespace vorn
