// The standalone application: the framework's plug-in window and audio set-up, in an
// application of our own so that a termination signal is a normal quit that saves the
// settings, and so that a machine without an audio device is told so, with the way out.

#include "DesktopScale.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The framework's window reads the plug-in's factory from here; it has to come after the
// modules above.
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

namespace
{
const juce::String listOption { "--list-audio-devices" };

// Uses listOption while being initialised, so it must stay below it: objects in one file are
// initialised in the order they are defined.
const juce::String howToPickADevice { "Pick one under Options > Audio/MIDI Settings... in the window. For JACK (or PipeWire's "
                                      "JACK layer), start its server first. "
                                      + listOption + " lists the device types and devices this machine offers." };

// A signal handler may only do what is safe in one: it writes a byte, and the message loop,
// which watches the other end, quits.
int quitPipe[2] { -1, -1 };

extern "C" void onQuitSignal (int)
{
    const char byte = 1;
    // If the pipe is full the write fails at once, which loses nothing: the bytes already waiting
    // cause the same quit.
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
}

void listAudioDevices()
{
    juce::AudioDeviceManager devices;

    for (auto* type : devices.getAvailableDeviceTypes())
    {
        // A device type has no names to give until it has been scanned. Passing false below asks
        // for outputs, not inputs.
        type->scanForDevices();
        const auto names = type->getDeviceNames (false);
        std::cout << type->getTypeName() << ": " << (names.isEmpty() ? juce::String ("no devices") : names.joinIntoString (", "))
                  << std::endl;
    }
}
} // namespace

class VornStandaloneApp final : public juce::JUCEApplication
{
public:
    // The settings end up in ~/.config, in a file named after the application with the suffix
    // ".settings".
    VornStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override
    {
        if (commandLine.contains (listOption))
        {
            listAudioDevices();
            quit();
            return;
        }

        quitOnSignals();

        followTheDesktopsScale();

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            properties.getUserSettings(), false);
        window->setVisible (true);

        if (window->pluginHolder->deviceManager.getCurrentAudioDevice() == nullptr)
            sayThereIsNoAudioDevice();
    }

    void shutdown() override
    {
        // The callback captures this, so it is removed before anything is torn down. The
        // descriptor is still -1 if the pipe was never made.
        if (quitPipe[0] >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);

        // The window goes before the save, so that whatever it stores in the settings while
        // closing is written too.
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // This puts the state into the settings in memory; shutdown() writes the file. With a
        // dialog open the method runs twice, and the second pass, finding none, quits.
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // An open dialog is dismissed first; the quit follows once it has gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] { juce::JUCEApplicationBase::getInstance()->systemRequestedQuit(); });
        else
            quit();
    }

private:
    // The framework reads only the desktop's own setting (GNOME's scaling factor); a session
    // that sets GDK_SCALE or Xft.dpi instead gets the window at that scale too, and the
    // window draws sharp at it. Not both: a scale the framework found is the desktop's.
    static void followTheDesktopsScale()
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

        if (display != nullptr && juce::approximatelyEqual (display->scale, 1.0))
            juce::Desktop::getInstance().setGlobalScaleFactor (vorn::desktopScaleOfThisSession());
    }

    void quitOnSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        struct sigaction action
        {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGTERM, &action, nullptr);
        ::sigaction (SIGINT, &action, nullptr);

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0],
                                                  [this] (int fd)
                                                  {
                                                      char bytes[16];

                                                      while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                      {}

                                                      systemRequestedQuit();
                                                  });
    }

    void sayThereIsNoAudioDevice()
    {
        std::cerr << getApplicationName() << ": no audio device was found, so nothing plays. " << howToPickADevice << std::endl;

        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("No audio device")
                                 .withMessage ("No audio device was found, so nothing plays.\n\n" + howToPickADevice)
                                 .withButton ("Audio/MIDI Settings...")
                                 .withButton ("Close")
                                 .withAssociatedComponent (window.get());

        // Returns at once, so initialise() can finish and the message loop can start. The window
        // may be gone before a button is pressed, hence the safe pointer.
        juce::AlertWindow::showAsync (options,
                                      [safeWindow = juce::Component::SafePointer<juce::StandaloneFilterWindow> (window.get())] (int button)
                                      {
                                          // The first button reports 1; Close reports another
                                          // value and does nothing more.
                                          if (button == 1 && safeWindow != nullptr)
                                              safeWindow->pluginHolder->showAudioSettingsDialog();
                                      });
    }

    // Declared before the window so that it is destroyed after it, as the window uses these
    // settings.
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};

// The framework's start-up code calls this once and owns the object it returns.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VornStandaloneApp(); }
