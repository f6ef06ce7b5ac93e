#pragma once

#include "ClapInterface.h"
#include "HostEventLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vorn::clap
{
/** The plug-in's window, embedded in a window of the host's (X11 on Linux, Win32 on Windows),
    at the host's scale. Only the user sets its size, from the window's own menu, as in the
    other formats: the host is asked to follow, and a host's resize to any other size is
    refused. Every call is on the main thread. */
class ClapWindow final : private juce::ComponentListener
{
public:
    /** Asks the host to give the window a new size, in the host's pixels. */
    using ResizeRequest = std::function<void (std::uint32_t width, std::uint32_t height)>;

    ClapWindow (juce::AudioProcessor&, const HostEventLoop&, ResizeRequest);
    ~ClapWindow() override;

    static const char* nativeApi() noexcept;

    /** The API and embedding it can use; create() also needs a host that runs its events. */
    bool isApiSupported (const char* api, bool isFloating) const;
    bool create (const char* api, bool isFloating);
    void destroy();
    bool setScale (double scale);

    /** In the host's pixels: the window's size times the scale. */
    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);

    bool setParent (const Window&);
    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const HostEventLoop& eventLoop;
    ResizeRequest requestResize;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale = 1.0;

    JUCE_DECLARE_NON_COPYABLE (ClapWindow)
};
} // namespace vorn::clap
