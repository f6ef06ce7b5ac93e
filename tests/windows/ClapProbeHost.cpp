// A minimal CLAP host that drives a plug-in module through clap_entry alone, as a DAW does.
// The same source builds for Linux and for Windows, so one run of each (the Windows one under
// wine) can be compared.
//
//   ClapProbeHost render <module> <state in, or -> <audio out> <state out>
//   ClapProbeHost editor <module> <image out>   the window embedded in one of the host's, as PPM (Windows)
//
// `render` restores the state, plays the probe phrase in 512-sample blocks at 48 kHz in the
// host's offline mode, with "space" and "reverb" changed at a sample inside block 40, and
// writes the output as raw little-endian float32 frames and the state it then saves.

#include "ProbePhrase.h"
#include "WindowCapture.h"

#include "../../builds/clap/ClapInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace vorn::clap;

namespace
{
// Never returns, so callers use a pointer straight after checking it, with no else branch. The
// exit status is 1, apart from the 2 that main returns for bad arguments.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "ClapProbeHost: %s\n", message.c_str());
    std::exit (1);
}

// The module handle is not kept and the module stays loaded until the process ends, so the
// returned entry stays valid. Its init has already succeeded here; main makes the matching deinit
// call.
const PluginEntry* loadEntry (const std::string& path)
{
#if defined(_WIN32)
    auto* handle = LoadLibraryA (path.c_str());
    auto* entry = handle != nullptr ? reinterpret_cast<const PluginEntry*> (GetProcAddress (handle, "clap_entry")) : nullptr;
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the module's symbols from being used to resolve other libraries.
    auto* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry = handle != nullptr ? static_cast<const PluginEntry*> (dlsym (handle, "clap_entry")) : nullptr;
#endif

    if (entry == nullptr || ! entry->init (path.c_str()))
        fail ("cannot load " + path + " or it has no clap_entry");

    return entry;
}

std::vector<char> readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        fail ("cannot read " + path);

    // Stream buffer iterators copy every byte, whitespace included. An empty file gives an empty
    // vector, not a failure.
    return { std::istreambuf_iterator<char> (file), {} };
}

void writeFile (const std::string& path, const void* data, size_t size)
{
    // Without binary mode, Windows would write each 0x0A byte as 0x0D 0x0A, which would shift all
    // the float data after it.
    std::ofstream file (path, std::ios::binary);
    file.write (static_cast<const char*> (data), (std::streamsize) size);

    if (! file)
        fail ("cannot write " + path);
}

// Offers no extensions and ignores whatever the plug-in requests through the three empty
// callbacks. It is passed by address, so it must outlive each plug-in, which its static lifetime
// ensures.
const Host host {
    interfaceVersion,
    nullptr,
    "Vorn probe host",
    "Ostrel",
    "https://ostrel.audio",
    "1.0",
    [] (const Host*, const char*) -> const void* { return nullptr; },
    [] (const Host*) {},
    [] (const Host*) {},
    [] (const Host*) {},
};

// Backs both state streams through their ctx pointer: loading advances position through data,
// while saving only appends to data and leaves position alone.
struct Bytes
{
    std::vector<char> data;
    size_t position = 0;
};

/** The factory's one plug-in, created and initialised for our host. */
const Plugin* createPlugin (const PluginEntry& entry)
{
    const auto* factory = static_cast<const PluginFactory*> (entry.getFactory (pluginFactoryId));

    if (factory == nullptr || factory->getPluginCount (factory) != 1)
        fail ("no plug-in factory with one plug-in");

    const auto* plugin = factory->createPlugin (factory, &host, factory->getPluginDescriptor (factory, 0)->id);

    if (plugin == nullptr || ! plugin->init (plugin))
        fail ("the plug-in does not initialise");

    return plugin;
}

// Follows the order CLAP sets: restore the state, set the render mode, activate, start, process,
// then stop and deactivate before saving and destroying. Failures leave through fail, so a return
// always means success.
int render (const PluginEntry& entry, const std::string& stateIn, const std::string& audioOut, const std::string& stateOut)
{
    const auto* plugin = createPlugin (entry);
    const auto* state = static_cast<const PluginState*> (plugin->getExtension (plugin, extState));
    const auto* render = static_cast<const PluginRender*> (plugin->getExtension (plugin, extRender));

    if (state == nullptr || render == nullptr)
        fail ("no state or render extension");

    // With "-" nothing is loaded, and the plug-in keeps the state it was created with.
    if (stateIn != "-")
    {
        Bytes bytes { readFile (stateIn) };
        const InputStream in { &bytes,
                               [] (const InputStream* stream, void* buffer, std::uint64_t size) -> std::int64_t
                               {
                                   auto& b = *static_cast<Bytes*> (stream->ctx);
                                   // Caps the read at what is left. With 10 bytes and position 8,
                                   // a request for 4 yields 2 and the next one yields 0, which
                                   // signals the end of the stream.
                                   const auto count = std::min ((size_t) size, b.data.size() - b.position);
                                   std::memcpy (buffer, b.data.data() + b.position, count);
                                   b.position += count;
                                   return (std::int64_t) count;
                               } };

        if (! state->load (plugin, &in))
            fail ("the state does not restore");
    }

    // The short-circuit keeps the order: offline mode is set before activation, and processing
    // starts only once activation succeeded with blocks of 1 to blockSize frames.
    if (! render->set (plugin, renderOffline) || ! plugin->activate (plugin, sampleRate, 1, blockSize)
        || ! plugin->startProcessing (plugin))
        fail ("the plug-in does not start");

    std::vector<float> channels[2] { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    // These pointers stay valid for the whole run because the channel vectors are never resized
    // after this.
    float* buffers[] = { channels[0].data(), channels[1].data() };
    std::vector<float> rendered;

    struct Events
    {
        std::vector<EventParamValue> values;
    } events;

    // The callbacks read events.values at the time of the call, so one list serves every block. A
    // returned header points into that vector and is valid only until the vector next changes.
    const InputEvents in { &events,
                           [] (const InputEvents* list) { return (std::uint32_t) static_cast<Events*> (list->ctx)->values.size(); },
                           [] (const InputEvents* list, std::uint32_t index) -> const EventHeader*
                           { return &static_cast<Events*> (list->ctx)->values[index].header; } };

    for (int block = 0; block < numBlocks; ++block)
    {
        // Processing is in place, so the last block's output is still here and has to be
        // overwritten. The index counts from the start of the run: with 512-sample blocks, block 2
        // begins at sample 1024.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                channels[c][(size_t) i] = phrase (c, block * blockSize + i);

        // Without this, the changes made in block 40 would be sent again in every later block.
        events.values.clear();

        if (block == 40)
        {
            // "space" to Shoe Box Practice Amp and "reverb" to 90 %, at sample 137 of the block.
            events.values.push_back (paramValueEvent (9, 137, 21.0));
            // Has the same offset as the event before it, so the list stays sorted by time as CLAP
            // requires. With 512-sample blocks, both land on frame 40 * 512 + 137 = 20617.
            events.values.push_back (paramValueEvent (0, 137, 90.0));
        }

        AudioBuffer audio { buffers, nullptr, 2, 0, 0 };
        Process data {};
        data.framesCount = blockSize;
        data.audioInputs = &audio;
        data.audioOutputs = &audio; // in place
        data.audioInputsCount = data.audioOutputsCount = 1;
        data.inEvents = &in;

        // Only an error ends the run. Any other status is ignored, so the output always holds
        // numBlocks * blockSize frames.
        if (plugin->process (plugin, &data) == processError)
            fail ("process failed");

        // Interleaves the channels, frame by frame: left 0, right 0, left 1, right 1.
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                rendered.push_back (channels[c][(size_t) i]);
    }

    plugin->stopProcessing (plugin);
    plugin->deactivate (plugin);

    Bytes saved;
    const OutputStream out { &saved,
                             [] (const OutputStream* stream, const void* buffer, std::uint64_t size) -> std::int64_t
                             {
                                 // Appends, so the plug-in may save in several pieces; returning
                                 // the full size tells it that all bytes were taken.
                                 auto& b = static_cast<Bytes*> (stream->ctx)->data;
                                 b.insert (b.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + size);
                                 return (std::int64_t) size;
                             } };

    if (! state->save (plugin, &out))
        fail ("the state does not save");

    plugin->destroy (plugin);
    writeFile (audioOut, rendered.data(), rendered.size() * sizeof (float));
    writeFile (stateOut, saved.data.data(), saved.data.size());
    return 0;
}
#if defined(_WIN32)
/** Embeds the window in a window of ours, lets it draw, and writes what the screen shows there. */
int snapshotEditor (const PluginEntry& entry, const std::string& imageOut)
{
    const auto* plugin = createPlugin (entry);
    const auto* gui = static_cast<const PluginGui*> (plugin->getExtension (plugin, extGui));
    std::uint32_t width = 0, height = 0;

    // The false asks for an embedded window, not a floating one. The size is read after create,
    // and the host window is made from it.
    if (gui == nullptr || ! gui->isApiSupported (plugin, windowApiWin32, false) || ! gui->create (plugin, windowApiWin32, false)
        || ! gui->getSize (plugin, &width, &height))
        fail ("the plug-in offers no window for a Win32 host");

    std::printf ("editor: %u x %u\n", width, height);
    auto* window = makeHostWindow ("ClapProbeHostWindow", (int) width, (int) height);
    Window parent {};
    parent.api = windowApiWin32;
    parent.win32 = window;

    if (window == nullptr || ! gui->setParent (plugin, &parent) || ! gui->show (plugin))
        fail ("the window could not be embedded");

    pumpMessages (3000);
    const auto ppm = captureWindow (window, (int) width, (int) height);
    writeFile (imageOut, ppm.data(), ppm.size());

    // The plug-in's GUI goes first, since DestroyWindow also destroys child windows and would take
    // the embedded one away while the plug-in still used it.
    gui->destroy (plugin);
    DestroyWindow (window);
    plugin->destroy (plugin);
    return 0;
}
#endif
} // namespace

int main (int argc, char** argv)
{
    if (argc == 6 && std::strcmp (argv[1], "render") == 0)
    {
        const auto* entry = loadEntry (argv[2]);
        const auto result = render (*entry, argv[3], argv[4], argv[5]);
        // Comes after render has destroyed its plug-in, because no plug-in may outlive the entry's
        // deinit.
        entry->deinit();
        return result;
    }

#if defined(_WIN32)
    // On other platforms this mode is not compiled in, so "editor" falls through to the usage
    // message and returns 2.
    if (argc == 4 && std::strcmp (argv[1], "editor") == 0)
    {
        const auto* entry = loadEntry (argv[2]);
        const auto result = snapshotEditor (*entry, argv[3]);
        entry->deinit();
        return result;
    }
#endif

    std::fprintf (stderr, "usage: ClapProbeHost render <module> <state in|-> <audio out> <state out> | editor <module> <image out>\n");
    return 2;
}
