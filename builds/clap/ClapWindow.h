#pragma once

#include "ClapInterface.h"
#include "HostEventLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorn::clap
{
/** The plug-in's window, embedded in a window of the host's (X11 on Linux, Win32 on Windows),
    at the host's scale. Its size is fixed, as in the other formats: a host's resize to any
    other size is refused. Every call is on the main thread. */
class ClapWindow
{
public:
    ClapWindow (juce::AudioProcessor&, const HostEventLoop&);
    ~ClapWindow();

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
    juce::AudioProcessor& processor;
    const HostEventLoop& eventLoop;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale = 1.0;

    JUCE_DECLARE_NON_COPYABLE (ClapWindow)
};
} // namespace vorn::clap
