/*
 * Puts the processor's editor inside a window the host supplies. The editor lives from a
 * successful create() to destroy(); outside that span the size, parent and visibility calls return
 * false, while a scale set early is kept for the next create(). Sizes are given to the host
 * multiplied by that scale, and a resize of the editor goes out through the callback passed at
 * construction.
 */
#include "ClapWindow.h"

#include <cmath>
#include <cstring>

namespace vorn::clap
{
ClapWindow::ClapWindow (juce::AudioProcessor& processorToUse, const HostEventLoop& loop, ResizeRequest resizeRequest)
    : processor (processorToUse),
      eventLoop (loop),
      requestResize (std::move (resizeRequest))
{}

ClapWindow::~ClapWindow() { destroy(); }

const char* ClapWindow::nativeApi() noexcept
{
#if JUCE_WINDOWS
    return windowApiWin32;
#else
    return windowApiX11;
#endif
}

bool ClapWindow::isApiSupported (const char* api, bool isFloating) const
{
    return ! isFloating && api != nullptr && std::strcmp (api, nativeApi()) == 0 && processor.hasEditor();
}

bool ClapWindow::create (const char* api, bool isFloating)
{
    // A host that cannot run the framework's events gets no window: it would never draw.
    if (editor != nullptr || ! isApiSupported (api, isFloating) || ! eventLoop.isAvailable())
        return false;

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    // Listening starts after the scale is applied, so nothing this call changes is sent to the
    // host as a resize request.
    editor->setScaleFactor ((float) scale);
    editor->addComponentListener (this);
    return true;
}

void ClapWindow::destroy()
{
    if (editor == nullptr)
        return;

    // The listener goes first so that teardown cannot call the host, and the processor is told
    // while the editor it points to still exists.
    editor->removeComponentListener (this);
    editor->removeFromDesktop();
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

bool ClapWindow::setScale (double newScale)
{
    // NaN compares false with both bounds, so the range test alone would let it through.
    if (! std::isfinite (newScale) || newScale < 0.25 || newScale > 8.0)
        return false;

    scale = newScale;

    if (editor != nullptr)
        editor->setScaleFactor ((float) scale);

    return true;
}

bool ClapWindow::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    // Rounded to the nearest pixel: 401 wide at a scale of 1.5 is 601.5, reported as 602.
    width = (std::uint32_t) std::lround (editor->getWidth() * scale);
    height = (std::uint32_t) std::lround (editor->getHeight() * scale);
    return true;
}

void ClapWindow::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    std::uint32_t width = 0, height = 0;

    if (wasResized && requestResize != nullptr && getSize (width, height))
        requestResize (width, height);
}

bool ClapWindow::setSize (std::uint32_t width, std::uint32_t height)
{
    // Nothing is resized here: a 400 by 300 editor at 1.5 accepts 600 by 450 and no other size.
    std::uint32_t currentWidth = 0, currentHeight = 0;
    return getSize (currentWidth, currentHeight) && width == currentWidth && height == currentHeight;
}

bool ClapWindow::setParent (const Window& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, nativeApi()) != 0)
        return false;

#if JUCE_WINDOWS
    auto* parent = window.win32;
#else
    auto* parent = reinterpret_cast<void*> (window.x11);
#endif

    if (parent == nullptr)
        return false;

    editor->setOpaque (true);
    editor->addToDesktop (0, parent);
    return true;
}

bool ClapWindow::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapWindow::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}
} // namespace vorn::clap
