// vorn: renders audio and pictures through the built VST3 module and describes it, hosting the
// module the way a DAW does.

#include "Arguments.h"
#include "Failure.h"
#include "Info.h"
#include "Presets.h"
#include "Render.h"
#include "Snapshot.h"

#include <VornVersion.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <new>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto parsed = vorn::parseArguments (arguments);

        if (parsed.command == vorn::Command::help)
        {
            std::cout << vorn::usage();
            return 0;
        }

        if (parsed.command == vorn::Command::version)
        {
            std::cout << "vorn " << VORN_VERSION_STRING << std::endl;
            return 0;
        }

        if (parsed.command == vorn::Command::presets)
        {
            vorn::runPresets();
            return 0;
        }

        // The framework's plug-in wrappers open an X connection as soon as the module is loaded,
        // and a render dies with that server if it goes away. Only a snapshot has a window:
        // for everything else, a display name that cannot be parsed makes the module's
        // connection fail at once, and it then runs as it does on a machine without X.
#if JUCE_LINUX || JUCE_BSD
        if (parsed.command != vorn::Command::snapshot)
            setenv ("DISPLAY", "no-display", 1);
#endif

        // Hosting needs a message thread; this one is it.
        const juce::ScopedJuceInitialiser_GUI framework;

        if (parsed.command == vorn::Command::render)
            vorn::runRender (parsed);
        else if (parsed.command == vorn::Command::snapshot)
            vorn::runSnapshot (parsed);
        else
            vorn::runInfo (parsed);

        return 0;
    }
    catch (const vorn::Failure& failure)
    {
        std::cerr << "vorn: " << failure.what() << std::endl;
        return failure.exitCode;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "vorn: out of memory" << std::endl;
        return 1;
    }
}
