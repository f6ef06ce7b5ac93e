/*
 * A test builds a TestHost, then an Instance around a plug-in, and the Instance takes the plug-in
 * through init, activate, process and destroy in that order. Calls cross the C interface through
 * structs of function pointers, whose context pointer leads back to the C++ object holding the
 * data. The thread-local flag insideProcess ties the two classes together: Instance raises it
 * around audio-thread calls and the host's thread check reads it, so one real thread can play both
 * roles. The host, and any loaded module, must outlive the Instance, whose destructor still calls
 * into the plug-in.
 */
#pragma once

// A small CLAP host for the tests: it loads the built module with dlopen, as a DAW does, and
// offers the extensions a DAW offers (thread checks, parameter rescans and flushes, and a
// descriptor loop for the window's events). Everything it hands the plug-in lives here.

#include "../../builds/clap/ClapInterface.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test::clap
{
using namespace vorn::clap;

#ifdef VORN_CLAP_MODULE
// A null factory is the one sign of failure, whether the library, its entry symbol, init or the
// factory lookup fell short.
class LoadedClapModule
{
public:
    LoadedClapModule()
    {
        // RTLD_NOW resolves the module's functions at load, so a missing one fails here and not in
        // the middle of a test; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
        handle = dlopen (VORN_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle != nullptr)
            entry = static_cast<const PluginEntry*> (dlsym (handle, "clap_entry"));

        if (entry != nullptr && entry->init (VORN_CLAP_MODULE))
            factory = static_cast<const PluginFactory*> (entry->getFactory (pluginFactoryId));
    }

    ~LoadedClapModule()
    {
        if (factory != nullptr)
            entry->deinit();

        // Unloading comes last, because entry points into the module and deinit runs code there.
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    const PluginEntry* entry = nullptr;
    const PluginFactory* factory = nullptr;
};
#endif

/** Events for one block, in time order, as a host hands them to process or flush. */
struct EventList
{
    // Has to be spelled out, since declaring the copy constructor below suppresses the implicit
    // default one.
    EventList() = default;
    EventList (const EventList&) = delete; // the streams point at their own object

    std::vector<EventParamValue> values;

    // Appends without sorting, so the caller adds events in ascending time. Growth may move the
    // storage, which invalidates header pointers handed out earlier.
    void add (Id id, std::uint32_t time, double value) { values.push_back (paramValueEvent (id, time, value)); }

    // The lambdas capture nothing, as they must convert to plain function pointers; they reach the
    // events through ctx.
    InputEvents input { this, [] (const InputEvents* list) { return (std::uint32_t) static_cast<EventList*> (list->ctx)->values.size(); },
                        [] (const InputEvents* list, std::uint32_t index) -> const EventHeader*
                        {
                            auto& events = static_cast<EventList*> (list->ctx)->values;
                            return index < events.size() ? &events[index].header : nullptr;
                        } };
};

/** What the plug-in sent back: each event's type, parameter and value. */
struct SentEvents
{
    SentEvents() = default;
    SentEvents (const SentEvents&) = delete; // the streams point at their own object

    struct Sent
    {
        std::uint16_t type;
        Id id;
        double value;

        // Values compare exactly, with no tolerance.
        bool operator== (const Sent&) const = default;
    };

    std::vector<Sent> sent;

    OutputEvents output { this, [] (const OutputEvents* list, const EventHeader* header)
                          {
                              auto& self = *static_cast<SentEvents*> (list->ctx);

                              if (header->type == eventParamValue)
                              {
                                  // The cast relies on the header standing at the start of the
                                  // event, so both share one address.
                                  const auto& event = *reinterpret_cast<const EventParamValue*> (header);
                                  self.sent.push_back ({ header->type, event.paramId, event.value });
                              }
                              else
                              {
                                  // Any type other than a value is read as a gesture, so a plug-in
                                  // under test may send only these two kinds; 0.0 fills the unused
                                  // value.
                                  const auto& event = *reinterpret_cast<const EventParamGesture*> (header);
                                  self.sent.push_back ({ header->type, event.paramId, 0.0 });
                              }

                              return true;
                          } };
};

/** Byte streams for the plug-in's state; a reader may hand the bytes over in small pieces, as
    some hosts do. */
struct StateBytes
{
    StateBytes() = default;
    StateBytes (const StateBytes&) = delete; // the streams point at their own object

    std::vector<char> bytes;
    // Lower largestRead to force short reads; the default of 1048576 bytes leaves small states in
    // one piece.
    size_t position = 0, largestRead = 1 << 20;

    OutputStream output { this,
                          [] (const OutputStream* stream, const void* data, std::uint64_t size) -> std::int64_t
                          {
                              auto& self = *static_cast<StateBytes*> (stream->ctx);
                              // Writing appends and leaves position alone, so each save needs an
                              // empty StateBytes.
                              self.bytes.insert (self.bytes.end(), static_cast<const char*> (data), static_cast<const char*> (data) + size);
                              return (std::int64_t) size;
                          } };

    InputStream input { this,
                        [] (const InputStream* stream, void* data, std::uint64_t size) -> std::int64_t
                        {
                            auto& self = *static_cast<StateBytes*> (stream->ctx);
                            // With 10 bytes stored and largestRead at 4, repeated reads of 100
                            // return 4, 4, 2 and then 0, which marks the end. The position never
                            // passes the size, so the subtraction can't wrap.
                            const auto count = std::min ({ (size_t) size, self.bytes.size() - self.position, self.largestRead });
                            std::memcpy (data, self.bytes.data() + self.position, count);
                            self.position += count;
                            return (std::int64_t) count;
                        } };
};

/** The host object, with the extensions it offers. The main thread is the one that made it;
    the audio thread is whichever is inside process() (see Instance::process). */
class TestHost
{
public:
    // The plug-in's calls find this object through hostData, so it must stay at the address where
    // it was built.
    TestHost() { host.hostData = this; }

    const Host* object() const { return &host; }

    // Read at each extension lookup: clearing a flag later does not take back a pointer already
    // given out.
    bool offersThreadCheck = true, offersFdSupport = true;
    std::thread::id mainThread = std::this_thread::get_id();
    // Requests are only counted; a test that wants a flush has to call the plug-in itself.
    int rescans = 0, flushRequests = 0;
    std::vector<int> fds;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;

    /** Runs the plug-in's ready descriptors, as the host's loop does, for a while. */
    void pump (const Plugin& plugin, int milliseconds)
    {
        const auto* support = static_cast<const PluginPosixFdSupport*> (plugin.getExtension (&plugin, extPosixFdSupport));

        // Counts turns of up to 5 ms, not measured time: 12 gives three turns (0, 5, 10), which
        // end sooner if descriptors are ready.
        for (int elapsed = 0; elapsed < milliseconds && support != nullptr; elapsed += 5)
        {
            // Rebuilt each turn, because onFd may register or unregister descriptors and so change
            // fds during the loop below.
            std::vector<pollfd> watched;

            for (const auto fd : fds)
                watched.push_back ({ fd, POLLIN, 0 });

            // With no descriptors poll simply waits out its 5 ms; a timeout (0) or an error (-1)
            // skips the dispatch.
            if (poll (watched.data(), (nfds_t) watched.size(), 5) > 0)
                for (const auto& w : watched)
                    if ((w.revents & POLLIN) != 0)
                        support->onFd (&plugin, w.fd, fdRead);
        }
    }

    // Each thread has its own copy, so a worker thread started by the plug-in counts as neither
    // audio nor main.
    static thread_local bool insideProcess;

private:
    static TestHost& of (const Host* h) { return *static_cast<TestHost*> (h->hostData); }

    // The roles exclude each other: during process even the main thread answers no to the first
    // question and yes to the second.
    HostThreadCheck threadCheck {
        [] (const Host* h) { return std::this_thread::get_id() == of (h).mainThread && ! insideProcess; },
        [] (const Host*) { return insideProcess; },
    };

    HostParams params {
        [] (const Host* h, std::uint32_t) { ++of (h).rescans; },
        [] (const Host*, Id, std::uint32_t) {},
        [] (const Host* h) { ++of (h).flushRequests; },
    };

    // The requested flags are dropped and a modification changes nothing, since pump watches for
    // reading only.
    HostPosixFdSupport fdSupport {
        [] (const Host* h, int fd, std::uint32_t)
        {
            of (h).fds.push_back (fd);
            return true;
        },
        [] (const Host*, int, std::uint32_t) { return true; },
        [] (const Host* h, int fd)
        {
            auto& watched = of (h).fds;
            // Removes every entry equal to fd; an unknown one leaves the list as it was and still
            // reports success.
            watched.erase (std::remove (watched.begin(), watched.end(), fd), watched.end());
            return true;
        },
    };

    // A resize is recorded and accepted without calling the plug-in back, while show and hide
    // requests are refused.
    HostGui gui {
        [] (const Host*) {},
        [] (const Host* h, std::uint32_t width, std::uint32_t height)
        {
            of (h).resizeRequests.emplace_back (width, height);
            return true;
        },
        [] (const Host*) { return false; },
        [] (const Host*) { return false; },
        [] (const Host*, bool) {},
    };

    // The extension pointers returned are addresses of members, valid as long as the host. The
    // last three callbacks ignore their requests, so a plug-in asking for a main-thread callback
    // gets none.
    Host host {
        interfaceVersion,
        nullptr,
        "Vorn test host",
        "Ostrel",
        "https://ostrel.audio",
        "1.0",
        [] (const Host* h, const char* id) -> const void*
        {
            auto& self = of (h);

            if (self.offersThreadCheck && std::strcmp (id, extThreadCheck) == 0)
                return &self.threadCheck;

            if (std::strcmp (id, extParams) == 0)
                return &self.params;

            if (self.offersFdSupport && std::strcmp (id, extPosixFdSupport) == 0)
                return &self.fdSupport;

            if (std::strcmp (id, extGui) == 0)
                return &self.gui;

            return nullptr;
        },
        [] (const Host*) {},
        [] (const Host*) {},
        [] (const Host*) {},
    };
};

// Being inline, the definition can sit in a header included by several sources.
inline thread_local bool TestHost::insideProcess = false;

/** One plug-in instance, created and initialised; destroyed with it. */
class Instance
{
public:
#ifdef VORN_CLAP_MODULE
    // A null factory yields an Instance with a null plugin, so tests check plugin before using it.
    Instance (const LoadedClapModule& module, TestHost& hostToUse)
        : Instance (hostToUse, module.factory != nullptr ? module.factory->createPlugin (module.factory, hostToUse.object(),
                                                                                         "audio.ostrel.vorn-lofi-convolution-reverb")
                                                         : nullptr)
    {}
#endif

    /** Takes a plug-in its factory made for this host, and initialises it. */
    Instance (TestHost& hostToUse, const Plugin* created)
        : host (hostToUse),
          plugin (created)
    {
        // CLAP requires a plug-in to be destroyed even when init fails; clearing the pointer keeps
        // the destructor from doing it twice.
        if (plugin != nullptr && ! plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }

        // Taken before a test can change anything, so start can return to it.
        if (plugin != nullptr)
            save (defaults);
    }

    ~Instance()
    {
        if (plugin == nullptr)
            return;

        stop();
        plugin->destroy (plugin);
    }

    // Null if the plug-in lacks the extension. The cast is unchecked, so id and Extension must
    // match.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    /** Prepared again, from the state the instance was created with: each render starts alike. */
    bool start (std::uint32_t maxFrames, bool offline = false, double sampleRate = 48000.0)
    {
        // State and render mode are set while the plug-in is inactive, and activate may not be
        // called on an active one.
        stop();
        load (defaults);

        if (auto* render = extension<PluginRender> (extRender))
            render->set (plugin, offline ? renderOffline : renderRealtime);

        // Blocks may run from 1 to maxFrames frames. On failure active stays false, so stop won't
        // deactivate.
        if (! plugin->activate (plugin, sampleRate, 1, maxFrames))
            return false;

        active = true;
        // startProcessing belongs to the audio thread, unlike activate, so the flag is up for this
        // call alone.
        TestHost::insideProcess = true;
        plugin->startProcessing (plugin);
        TestHost::insideProcess = false;
        return true;
    }

    void stop()
    {
        // Makes repeated calls harmless, as start and the destructor both call stop
        // unconditionally.
        if (! active)
            return;

        TestHost::insideProcess = true;
        plugin->stopProcessing (plugin);
        TestHost::insideProcess = false;
        plugin->deactivate (plugin);
        active = false;
    }

    /** One block, on this thread as the audio thread; in and out may be the same buffers. */
    std::int32_t process (float* const* in, std::uint32_t inputChannels, float* const* out, std::uint32_t frames,
                          const EventList* events = nullptr, SentEvents* sent = nullptr)
    {
        // Stays empty and stands in when no events are given, so inEvents is never null.
        static EventList none;
        AudioBuffer input { const_cast<float**> (in), nullptr, inputChannels, 0, 0 };
        // The output is always stereo, so out needs two channel pointers whatever inputChannels
        // says.
        AudioBuffer output { const_cast<float**> (out), nullptr, 2, 0, 0 };
        Process data {};
        data.steadyTime = steadyTime;
        data.framesCount = frames;
        data.audioInputs = &input;
        data.audioOutputs = &output;
        data.audioInputsCount = data.audioOutputsCount = 1;
        data.inEvents = events != nullptr ? &events->input : &none.input;
        data.outEvents = sent != nullptr ? &sent->output : nullptr;

        TestHost::insideProcess = true;
        const auto status = plugin->process (plugin, &data);
        TestHost::insideProcess = false;
        // Runs on across restarts: after two blocks of 512 the next one starts at 1024, even if
        // start came between.
        steadyTime += frames;
        return status;
    }

    bool save (StateBytes& state) const { return extension<PluginState> (extState)->save (plugin, &state.output); }

    bool load (StateBytes& state) const
    {
        // Rewinding lets the same bytes be loaded again, as start does with defaults.
        state.position = 0;
        return extension<PluginState> (extState)->load (plugin, &state.input);
    }

    double value (Id id) const
    {
        // Remains the answer if the plug-in writes nothing, since the call's own result is
        // ignored.
        double result = -1.0;
        extension<PluginParams> (extParams)->getValue (plugin, id, &result);
        return result;
    }

    TestHost& host;
    const Plugin* plugin = nullptr;
    StateBytes defaults;
    bool active = false;
    std::int64_t steadyTime = 0;
};
} // namespace vorn::test::clap
