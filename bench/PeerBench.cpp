// The whole plug-in against the convolution reverbs a user would pick instead, each as the
// built LV2 module a host loads, run by a small LV2 host of our own (lilv).
//
// Every plug-in plays the same response, our longest space (Glacier Cathedral) as the engine
// builds it at 48 kHz, written to a WAV file that the peers load as their impulse file; ours
// plays it as its own space. zita-convolver alone, set up for zero latency (first partition =
// the block, up to 8192, its own threads), plays it too: the reference of every run.
//
// Each case (plug-in, block size, number of instances) runs in a fresh process: the program
// starts itself again with --child. The child loads N instances, sets them up (100 % wet, the
// response), lets their background work settle for a few seconds at real time, then runs them
// one after another on one thread, as a host runs its inserts, over 48 kHz stereo pink noise,
// unpaced. It reports the CPU of every thread of the process (getrusage, which keeps the
// threads that have ended) and of the audio thread alone, the worst block, and the resident
// memory after setup and at the end. Three runs of everything, interleaved; the table shows
// medians, and each figure against zita-convolver's in the same run.
//
// Before that, one child per plug-in plays an impulse at real time and compares what comes
// out with the response, so that every figure is known to come from the response in use.
//
// Run it pinned, so that the peers' threads share the cores ours get:
//
//   taskset -c 12,13 VornPeerBench [--seconds 60] [--runs 3] [--settle 3] [--only NAME]
//                                  [--bundle DIR] [--paced 0]

#include "BenchSupport.h"
#include "engine/ResponseBuilder.h"
#include "engine/SpaceLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <zita-convolver.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// The index is used twice: runParent builds the response file from it, and the entry "ours" in
// peers() sends it as the :space parameter. Both must mean the same space, or the verification
// compares our output with another response than the one it plays.
constexpr int longest = 1; // Glacier Cathedral
// The plug-in is looked up by this URI once the bundle's data is loaded, so it has to equal the
// one in the bundle's Turtle. Two entries of peers() share it and differ only in their parameters.
constexpr const char* oursUri = "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb";
// 262144 bytes, used for each atom port's buffer, for the sequenceSize option and as the limit
// given to the forge in writeMessages. The three must agree, or a plug-in could be told of more
// room than its buffer has.
constexpr size_t atomBufferBytes = 256 * 1024; // above every peer's rsz:minimumSize

//==============================================================================
// What each plug-in is, and how it is set to play the response 100 % wet.

struct Peer
{
    // The name is the key throughout: the value of --child and --only, part of the key of the
    // results, and the first column of the table. An empty uri marks the entry that runs on
    // ZitaRack and not through LV2.
    std::string name, uri, label;
    std::string pathSuffix; // its impulse-file parameter: the writable atom:Path whose URI ends so
    std::string pathUri; // that parameter's URI as the module maps it, where its Turtle says otherwise
    bool byState = false; // the file given as a restored state, not by patch:Set
    // The symbols are matched against the input control ports in addInstance; a symbol that
    // matches no port is passed over without an error, and a port not listed keeps its default.
    std::vector<std::pair<std::string, float>> controls; // control ports by symbol
    std::vector<std::pair<std::string, float>> parameters; // our patch:Set floats, by the parameter's URI suffix
    // runChild takes the smaller of this and --seconds, so the default of 1.0e9 means no limit.
    // Since cases may then differ in length, parseResult scales the CPU figures to 60 s of audio
    // before they are compared.
    double maxSeconds = 1.0e9; // audio per case, for one too slow to run a minute of
};

// The parent and each child build this table for themselves, so the shortest space, which the
// parent finds by building them all, is handed to the children as --shortest and comes in here as
// an argument. The order of the entries is the order of the runs and of the rows printed.
std::vector<Peer> peers (int shortest)
{
    return {
        { .name = "zita", .label = "zita-convolver alone (reference)" },
        { .name = "ours",
          .uri = oursUri,
          .label = "Vorn, Glacier Cathedral, reverb 100 %",
          .parameters = { { ":reverb", 100.0f }, { ":space", (float) longest } } },
        // The convolution runs at reverb 0 too (turning it up needs no catching up).
        { .name = "ours-chain",
          .uri = oursUri,
          .label = "Vorn's chain alone (shortest space, reverb 0)",
          .parameters = { { ":reverb", 0.0f }, { ":space", (float) shortest } } },
        // Its four convolvers default to a four-track true-stereo file: two of them play our
        // two tracks, left to left and right to right, and the other two have no file. Its
        // Turtle names the file http://lsp-plug.in//ports#ifn0; the module maps its own URI's.
        { .name = "lsp",
          .uri = "http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo",
          .label = "LSP Impulse Reverb Stereo",
          .pathSuffix = "#ifn0",
          .pathUri = "http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo/ports#ifn0",
          .controls = { { "dry", 0.0f },
                        { "wet", 1.0f },
                        { "csf0", 1.0f },
                        { "cst0", 0.0f },
                        { "cim0", -100.0f },
                        { "com0", -100.0f },
                        { "csf1", 1.0f },
                        { "cst1", 1.0f },
                        { "cim1", 100.0f },
                        { "com1", 100.0f },
                        { "csf2", 0.0f },
                        { "csf3", 0.0f } } },
        // This build's worker takes a file only from a restored state: the path it forwards
        // from a patch:Set is refused by its own work().
        { .name = "x42",
          .uri = "http://gareus.org/oss/lv2/zeroconvolv#CfgStereo",
          .label = "x42 IR Convolver Stereo, zero latency",
          .pathSuffix = "#ir",
          .byState = true,
          .controls = { { "buffered", 0.0f }, { "dry", -60.0f }, { "wet", 0.0f } } },
        // One uniform partition the size of the block, all on the audio thread: a minute of
        // audio at 64 samples and 8 instances costs over ten minutes, so it runs 5 s a case.
        { .name = "convolv2",
          .uri = "http://gareus.org/oss/lv2/convoLV2#Stereo",
          .label = "x42 convoLV2 Stereo (5 s per case)",
          .pathSuffix = "#impulse",
          .maxSeconds = 5.0 },
    };
}

//==============================================================================
// What the process costs: CPU of every thread, memory, and each live thread's own account.

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage); // every thread, the ended ones too
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double threadCpuSeconds() { return 1.0e-6 * bench::threadCpuMicroseconds(); }

// The field is given with its colon, as in "VmRSS:", and matched at the start of a line. atol
// skips the padding and stops at the unit, so "VmRSS:    5120 kB" gives 5120. A field that is not
// there gives 0.
long statusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));

    return 0;
}

struct ThreadStat
{
    std::string comm;
    double cpuSeconds = 0.0;
    long voluntary = 0, involuntary = 0;
    std::string waitsIn; // the system call it sleeps in, which tells unnamed threads apart
};

// The text is the first line of a thread's syscall file: the word "running", or the number of the
// call it is in, followed by its arguments, where atoi stops. The numbers in the table are those
// of Linux on x86-64; another architecture needs its own. A number not listed is printed as it is.
std::string syscallName (const std::string& text)
{
    if (text.rfind ("running", 0) == 0)
        return "running";

    static const std::map<int, const char*> names { { 0, "read" },         { 7, "poll" },    { 23, "select" },
                                                    { 35, "nanosleep" },   { 202, "futex" }, { 230, "clock_nanosleep" },
                                                    { 232, "epoll_wait" }, { 271, "ppoll" }, { 281, "epoll_pwait" } };
    const auto found = names.find (std::atoi (text.c_str()));
    return found != names.end() ? found->second : "syscall " + std::to_string (std::atoi (text.c_str()));
}

// A snapshot by thread id of counters that run from each thread's start, so a figure for a stretch
// of time is the difference of two snapshots, as runChild takes it. Threads that end before the
// second one are missing from it.
std::map<int, ThreadStat> threadStats()
{
    std::map<int, ThreadStat> stats;
    // CPU times in the stat file are counted in clock ticks. At 100 ticks a second, 250 ticks are
    // 2.5 s, and nothing shorter than 10 ms shows.
    const auto ticks = (double) sysconf (_SC_CLK_TCK);

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            const auto base = std::string ("/proc/self/task/") + entry->d_name;
            ThreadStat stat;
            std::ifstream statFile (base + "/stat");
            std::string text ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
            // The name stands in brackets and may itself hold spaces and brackets, so it is taken
            // from the first opening one to the last closing one. Splitting the line at its spaces
            // from the start would shift the later fields for such a name.
            const auto open = text.find ('('), close = text.rfind (')');

            // A thread may end between the listing of the directory and the reading of its file;
            // the text is then empty and the thread is left out.
            if (open == std::string::npos || close == std::string::npos)
                continue;

            stat.comm = text.substr (open + 1, close - open - 1);
            // Two characters on from the closing bracket skip it and the space after it, so the
            // first field read here is field 3, where the count below starts.
            std::istringstream fields (text.substr (close + 2));
            std::string field;

            // After the name: state is field 3, utime and stime fields 14 and 15.
            for (int index = 3; index <= 15 && fields >> field; ++index)
                if (index == 14 || index == 15)
                    stat.cpuSeconds += std::atof (field.c_str()) / ticks;

            std::ifstream status (base + "/status");
            std::string line;

            while (std::getline (status, line))
            {
                // The match has to be at position 0, because the other counter's name contains
                // this one's. The offsets 24 and 27 are the lengths of the two prefixes with their
                // colons.
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    stat.voluntary = std::atol (line.c_str() + 24);
                else if (line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                    stat.involuntary = std::atol (line.c_str() + 27);
            }

            std::ifstream syscall (base + "/syscall");
            std::string call;
            std::getline (syscall, call);
            stat.waitsIn = syscallName (call);
            stats[std::atoi (entry->d_name)] = stat;
        }

        closedir (dir);
    }

    return stats;
}

//==============================================================================
// The input: stereo pink noise (a fixed seed and the usual three-pole filter), the same in
// every process.

class PinkNoise
{
public:
    // The seed must not be zero: shifts and exclusive-ors keep a zero state at zero, and the noise
    // would be a constant. The two channels use different seeds so that they are not the same
    // signal.
    explicit PinkNoise (uint32_t seed)
        : state (seed)
    {}

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The 32-bit state divided by 2^31 lies between 0 and 2, and taking 1 away centres it: a
        // state of 0x80000000 gives 0, one of 0xC0000000 gives 0.5.
        const auto white = (float) state / 2147483648.0f - 1.0f;
        // Three one-pole low-passes with different corners are summed with a little of the white
        // input. Their sum falls with frequency roughly as pink noise does, which one pole alone
        // would not.
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        return 0.05f * (b0 + b1 + b2 + white * 0.1848f);
    }

private:
    uint32_t state;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
};

//==============================================================================
// The LV2 host: URIDs, options, a worker thread per instance, atom ports for patch:Set.

class UridMap
{
public:
    // Gives a URI the same number each time it is asked for. Numbers start at 1, as LV2 keeps 0
    // for "no URID": the first URI is stored at index 0 and gets the size after the push, 1, and
    // unmap takes the 1 off again.
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex); // worker threads map too
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Zero and numbers not yet given out return null. The pointer stays good after the lock is
        // released, since strings are only ever added and a deque does not move its elements when
        // it grows at the end.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    // The C callbacks get this object back through the handle, so it must stay at one address for
    // as long as a plug-in may map. The lambdas capture nothing, which is what lets them turn into
    // plain function pointers.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris;
};

bool showPluginLog = false; // only where the response is checked: the timed children stay quiet

// Called by the plug-in from whichever thread it logs on. When quiet it returns 0 without touching
// the arguments.
int logPrint (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
{
    if (! showPluginLog)
        return 0;

    std::fprintf (stderr, "  [plug-in log] ");
    return std::vfprintf (stderr, format, args);
}

int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto written = logPrint (handle, type, format, args);
    va_end (args);
    return written;
}

/** The worker a host gives a plug-in: its requests run on a thread of their own, the answers
    are handed back on the audio thread after run(). */
class Worker
{
public:
    // stop() has to run before the members go: destroying a std::thread that is still joinable
    // ends the program.
    ~Worker() { stop(); }

    // The interface and the handle are set before the thread is made, so serve() needs no lock to
    // read them. Requests a plug-in schedules earlier, while it is being instantiated, wait in the
    // queue and are served once the thread runs.
    void start (const LV2_Worker_Interface* interfaceToUse, LV2_Handle handleToUse)
    {
        interface = interfaceToUse;
        handle = handleToUse;
        thread = std::thread ([this] { serve(); });
    }

    // May be called twice, as ~Lv2Rack and then the destructor do; the second time there is
    // nothing left to join. Requests still in the queue are dropped, one in progress is finished
    // first, and the worker cannot be started again because quit stays true.
    void stop()
    {
        {
            // quit is set under the lock so that it cannot change between the thread's test of its
            // condition and its going to sleep; the notification would be lost and the join would
            // wait for ever.
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

    LV2_Worker_Status schedule (uint32_t size, const void* data)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The bytes are copied because the plug-in may reuse its buffer as soon as this
            // returns, long before the worker gets to the request.
            requests.emplace_back (static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
        }

        wake.notify_one();
        return LV2_WORKER_SUCCESS;
    }

    // Hands the answers over on the thread that calls run(), which Lv2Rack::process does after
    // every block. A plug-in without the worker extension never had start() called, so its
    // interface is null and there is nothing to do.
    void deliver()
    {
        if (interface == nullptr)
            return;

        std::deque<std::vector<uint8_t>> ready;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The answers are taken out in one swap and handed over without the lock.
            // work_response may schedule further work, and schedule() takes the same mutex, which
            // is not recursive: holding it here would deadlock.
            ready.swap (responses);
        }

        for (auto& response : ready)
            interface->work_response (handle, (uint32_t) response.size(), response.data());

        // end_run is optional in the extension and so may be null. It is called once for each
        // block, whether answers came or not.
        if (interface->end_run != nullptr)
            interface->end_run (handle);
    }

    LV2_Worker_Schedule scheduleFeature { this, [] (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
                                          { return static_cast<Worker*> (h)->schedule (size, data); } };

private:
    void serve()
    {
        for (;;)
        {
            std::vector<uint8_t> request;

            {
                std::unique_lock<std::mutex> lock (mutex);
                // The condition is tested before sleeping and after each waking, so a request
                // queued before the thread got here is found, and a spurious wake-up does no harm.
                wake.wait (lock, [this] { return quit || ! requests.empty(); });

                // Tested before the queue, so stopping does not wait for requests that have not
                // been started.
                if (quit)
                    return;

                request = std::move (requests.front());
                requests.pop_front();
            }

            // The plug-in calls this from within work(), any number of times. It takes the mutex
            // itself, which is why the lock above is released before work() is called. The answer
            // is copied, as its memory belongs to the plug-in only during the call.
            const auto respond = [] (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
            {
                auto& self = *static_cast<Worker*> (h);
                const std::lock_guard<std::mutex> lock (self.mutex);
                self.responses.emplace_back (static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
                return LV2_WORKER_SUCCESS;
            };

            interface->work (handle, respond, this, (uint32_t) request.size(), request.data());
        }
    }

    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Both queues and quit are shared between the audio thread and the worker thread and are
    // guarded by the mutex. Requests go one way and answers the other, each in the order it was
    // put in.
    std::deque<std::vector<uint8_t>> requests, responses;
    bool quit = false;
};

/** One LV2 plug-in, N instances, run in turn on the calling thread. */
class Lv2Rack
{
public:
    // Nothing is thrown: the first failure is put in error and ends the setting up, so a caller
    // has to look at getError() before it uses process() or output(). The steps depend on each
    // other: the world is loaded, the plug-in found, the URIDs and options made, the parameters
    // resolved, and only then the instances created.
    Lv2Rack (const std::string& bundle, const Peer& peer, int block, int numInstances, const std::string& responseFile)
        : world (lilv_world_new()),
          blockSize (block)
    {
        lilv_world_load_all (world);

        if (! bundle.empty())
        {
            // The bundle's URI must end in a slash, since lilv resolves the names of the files
            // within it against this URI. It is loaded besides the installed ones, so a plug-in
            // that has not been installed can be found too.
            auto* bundleUri = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
            lilv_world_load_bundle (world, bundleUri);
            lilv_node_free (bundleUri);
        }

        auto* uri = lilv_new_uri (world, peer.uri.c_str());
        // The plug-in belongs to the world and is not freed on its own; the URI node is ours and
        // is freed once the search is done.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
        {
            error = "not installed: " + peer.uri;
            return;
        }

        const auto urid = [this] (const char* u) { return urids.map (u); };
        atomSequence = urid (LV2_ATOM__Sequence);
        atomChunk = urid (LV2_ATOM__Chunk);
        maxBlock = block;
        const auto intType = urid (LV2_ATOM__Int);
        // The options hold addresses of members of this rack, not values, so the members must keep
        // their place and their values while instances exist. Smallest, largest and nominal block
        // are all the one block size, which matches the fixed-block feature given in addInstance.
        // The entry of zeros ends the list.
        options = { { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
                    { LV2_OPTIONS_INSTANCE, 0, urid (LV2_PARAMETERS__sampleRate), sizeof (float), urid (LV2_ATOM__Float), &sampleRate },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        // The response is the writable atom:Path parameter its Turtle names, set by patch:Set on
        // the plug-in's control port or as a restored state (Peer::byState); ours takes its
        // float parameters by the same message.
        std::vector<std::pair<LV2_URID, std::string>> paths;
        std::vector<std::pair<LV2_URID, float>> floats;
        auto* writable = lilv_new_uri (world, LV2_PATCH__writable);
        auto* writables = lilv_plugin_get_value (plugin, writable); // loads the plug-in's data first
        lilv_node_free (writable);

        LILV_FOREACH (nodes, i, writables)
        {
            const std::string property = lilv_node_as_uri (lilv_nodes_get (writables, i));
            // The property must be longer than the suffix and end in it. An empty suffix matches
            // nothing, so a peer without an impulse-file parameter gets no path; without that test
            // every writable property would be taken for one.
            const auto endsWith = [&property] (const std::string& suffix)
            {
                return ! suffix.empty() && property.size() > suffix.size()
                       && property.compare (property.size() - suffix.size(), suffix.size(), suffix) == 0;
            };

            if (endsWith (peer.pathSuffix))
                paths.emplace_back (urid (peer.pathUri.empty() ? property.c_str() : peer.pathUri.c_str()), responseFile);

            for (const auto& [suffix, value] : peer.parameters)
                if (endsWith (suffix))
                    floats.emplace_back (urid (property.c_str()), value);
        }

        lilv_nodes_free (writables);

        if (! peer.pathSuffix.empty() && paths.empty())
        {
            error = "no writable impulse-file parameter ending in " + peer.pathSuffix;
            return;
        }

        // One entry is expected for each parameter asked for. If one were quietly missing, the
        // plug-in would be measured at its default setting under a label that says otherwise.
        if (floats.size() != peer.parameters.size())
        {
            error = "a parameter to set is not writable";
            return;
        }

        for (int n = 0; n < numInstances && error.empty(); ++n)
            addInstance (peer, paths, floats);
    }

    // The worker is stopped first, so that no work() is running in an instance while it is
    // deactivated and freed. The world goes last because the plug-in's description and its loaded
    // data belong to it.
    ~Lv2Rack()
    {
        for (auto& instance : instances)
        {
            instance->worker.stop();
            lilv_instance_deactivate (instance->lv2);
            lilv_instance_free (instance->lv2);
        }

        lilv_world_free (world);
    }

    const std::string& getError() const { return error; }
    // The port is an output the plug-in writes, so the value means something only after a block
    // has been run. The first instance speaks for all, since they are set up alike. With no such
    // port the answer is 0.
    int getLatency() const { return instances.empty() || latencyPort < 0 ? 0 : (int) instances.front()->controls[(size_t) latencyPort]; }
    const float* output (size_t instance, int channel) const { return instances[instance]->outputs[(size_t) channel].data(); }

    /** One block through every instance in turn, from the same input. */
    void process (const float* const* input)
    {
        for (auto& instance : instances)
        {
            // addInstance only notes the indices of the audio inputs; this is where they are
            // connected, and it must come before the run. All instances read the same two buffers,
            // and the const is cast away because the LV2 call takes a plain pointer for inputs and
            // outputs alike.
            for (size_t c = 0; c < instance->inputs.size(); ++c)
                lilv_instance_connect_port (instance->lv2, instance->inputs[c], const_cast<float*> (input[c]));

            for (const auto port : instance->atomOutputs)
            {
                // Before each run an atom output has to say how much room it has: the type Chunk
                // and a size without the 8-byte header, 262144 - 8 = 262136 bytes. The plug-in
                // writes its own sequence over this, so it is set again for every block.
                auto* atom = reinterpret_cast<LV2_Atom*> (instance->atoms[port].data());
                atom->size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
                atom->type = atomChunk;
            }

            lilv_instance_run (instance->lv2, (uint32_t) blockSize);
            instance->worker.deliver();

            // Messages go out with the first block only; then the sequence stays empty.
            if (instance->controlIn >= 0)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (instance->atoms[(uint32_t) instance->controlIn].data());
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = atomSequence;
            }
        }
    }

private:
    // The plug-in keeps pointers into controls, atoms and outputs, so after addInstance these may
    // be written to but not resized. The worker's address is handed out as well, which is why
    // instances are held by pointer: the list can grow without moving them.
    struct Instance
    {
        LilvInstance* lv2 = nullptr;
        Worker worker;
        std::vector<float> controls;
        std::map<uint32_t, std::vector<uint64_t>> atoms; // 8-byte aligned
        std::vector<uint32_t> atomOutputs, inputs;
        std::vector<std::vector<float>> outputs;
        int controlIn = -1;
    };

    // Creates one instance and gets it ready for its first block: ports connected, worker running,
    // file and parameters on their way, then activated. It joins the list only at the very end, so
    // the list holds complete instances alone; on a failure the reason is left in error.
    void addInstance (const Peer& peer, const std::vector<std::pair<LV2_URID, std::string>>& paths,
                      const std::vector<std::pair<LV2_URID, float>>& floats)
    {
        auto instance = std::make_unique<Instance>();
        auto& self = *instance;
        // These structures last only for this call, but what they point to lies in the rack or in
        // the instance and outlives the plug-in's use of it. The three block-length features carry
        // no data; their presence is the statement.
        const LV2_Feature mapF { LV2_URID__map, &urids.mapFeature }, unmapF { LV2_URID__unmap, &urids.unmapFeature },
            optionsF { LV2_OPTIONS__options, options.data() }, boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr },
            fixedF { LV2_BUF_SIZE__fixedBlockLength, nullptr }, powerOf2F { LV2_BUF_SIZE__powerOf2BlockLength, nullptr },
            logF { LV2_LOG__log, &log }, scheduleF { LV2_WORKER__schedule, &self.worker.scheduleFeature };
        const LV2_Feature* features[] = { &mapF, &unmapF, &optionsF, &boundedF, &fixedF, &powerOf2F, &logF, &scheduleF, nullptr };

        self.lv2 = lilv_plugin_instantiate (plugin, rate, features);

        if (self.lv2 == nullptr)
        {
            error = "instantiation failed";
            return;
        }

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        // lilv fills in NaN for a value the Turtle does not give, which is why the default is
        // tested before use further down.
        std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
        // Sized for all ports at once, also those that are not controls, so that a port's index is
        // its index here and the addresses connected below do not move.
        self.controls.assign (numPorts, 0.0f);
        self.outputs.assign (2, std::vector<float> ((size_t) blockSize));

        auto* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* controlDesignation = lilv_new_uri (world, LV2_CORE__control);
        auto* reportsLatency = lilv_new_uri (world, LV2_CORE__reportsLatency);
        const auto* designated = lilv_plugin_get_port_by_designation (plugin, inputClass, controlDesignation);
        const auto designatedIndex = designated != nullptr ? (int) lilv_port_get_index (plugin, designated) : -1;
        auto outputsSeen = 0;

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audio))
            {
                if (isInput)
                    self.inputs.push_back (p);
                else if (outputsSeen < 2)
                    lilv_instance_connect_port (self.lv2, p, self.outputs[(size_t) outputsSeen++].data());
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                // The default first, then the peer's own setting over it. For the entry "x42" the
                // port "dry" ends at -60 whatever its default is. Outputs are left out of the
                // match, as the plug-in writes those.
                self.controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

                for (const auto& [name, value] : peer.controls)
                    if (isInput && name == symbol)
                        self.controls[p] = value;

                if (! isInput && lilv_port_has_property (plugin, port, reportsLatency))
                    latencyPort = (int) p;

                lilv_instance_connect_port (self.lv2, p, &self.controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                // A map keeps its elements in place as others are added, so the address connected
                // below stays right. The buffer starts as an empty sequence: a body header and no
                // events.
                auto& buffer = self.atoms[p];
                buffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = atomSequence;

                // The first atom input is taken for the messages until the one designated as
                // lv2:control turns up. With atom inputs at 4 and 6 and the designation on 6,
                // controlIn is 4 and then 6; with it on 4, the input at 6 changes nothing.
                if (! isInput)
                    self.atomOutputs.push_back (p);
                else if (self.controlIn < 0 || (int) p == designatedIndex)
                    self.controlIn = (int) p;

                lilv_instance_connect_port (self.lv2, p, buffer.data());
            }
            else
            {
                lilv_instance_connect_port (self.lv2, p, nullptr);
            }
        }

        for (auto* node : { audio, control, atom, inputClass, controlDesignation, reportsLatency })
            lilv_node_free (node);

        if (self.inputs.size() != 2 || outputsSeen != 2)
        {
            error = "not a stereo plug-in";
            return;
        }

        // The worker must be running before the state is restored and before the first block,
        // since both may ask it to load the file. A plug-in without the interface gets no thread,
        // and its deliver() returns at once.
        if (const auto* worker =
                static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (self.lv2, LV2_WORKER__interface)))
            self.worker.start (worker, lilv_instance_get_handle (self.lv2));

        // Only the first matching path is restored this way. The other branch writes the file and
        // the floats into the control port's buffer, where they wait for the first run();
        // process() empties the buffer after it, so they are not sent again with every block.
        if (peer.byState && ! paths.empty())
        {
            if (! restoreFile (self, paths.front().first, paths.front().second))
                return;
        }
        else if (! paths.empty() || ! floats.empty())
        {
            if (self.controlIn < 0)
            {
                error = "no atom input to send patch:Set to";
                return;
            }

            writeMessages (self.atoms[(uint32_t) self.controlIn], paths, floats);
        }

        lilv_instance_activate (self.lv2);
        instances.push_back (std::move (instance));
    }

    /** Gives the file as a session's restored state does: the one property is the path, read
        through state:mapPath, and the plug-in loads it on the worker (state:threadSafeRestore). */
    bool restoreFile (Instance& self, LV2_URID key, const std::string& path)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (self.lv2, LV2_STATE__interface));

        if (state == nullptr)
        {
            error = "no state interface to restore the file by";
            return false;
        }

        // Stands in for a saved session with a single property in it. It lives on the stack, and
        // so do the features below, which is enough because restore() reads them during the call.
        struct Store
        {
            LV2_URID key, pathType;
            std::string path;
        } store { key, urids.map (LV2_ATOM__Path), path };

        // restore() calls this for each property it wants. Any key but the file's gets null,
        // meaning not saved. The size counts the closing zero of the string: a path of 10
        // characters has size 11.
        const auto retrieve = [] (LV2_State_Handle h, uint32_t wanted, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            const auto& s = *static_cast<const Store*> (h);

            if (wanted != s.key)
                return nullptr;

            *size = s.path.size() + 1;
            *type = s.pathType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s.path.c_str();
        };

        // Paths are absolute here, so mapping one is copying it.
        LV2_State_Map_Path mapPath { nullptr, [] (LV2_State_Map_Path_Handle, const char* p) { return strdup (p); },
                                     [] (LV2_State_Map_Path_Handle, const char* p) { return strdup (p); } };
        // The paths handed out above come from strdup, that is from malloc, so they go back
        // through free and not through delete.
        LV2_State_Free_Path freePath { nullptr, [] (LV2_State_Free_Path_Handle, char* p) { std::free (p); } };
        const LV2_Feature mapF { LV2_STATE__mapPath, &mapPath }, freeF { LV2_STATE__freePath, &freePath },
            scheduleF { LV2_WORKER__schedule, &self.worker.scheduleFeature };
        const LV2_Feature* features[] = { &mapF, &freeF, &scheduleF, nullptr };

        if (state->restore (lilv_instance_get_handle (self.lv2), retrieve, &store, 0, features) != LV2_STATE_SUCCESS)
        {
            error = "restoring the file failed";
            return false;
        }

        return true;
    }

    // Fills the control port's buffer with one sequence holding a patch:Set object for each path
    // and each float. The forge writes straight into the buffer, over the empty sequence put there
    // before.
    void writeMessages (std::vector<uint64_t>& buffer, const std::vector<std::pair<LV2_URID, std::string>>& paths,
                        const std::vector<std::pair<LV2_URID, float>>& floats)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer.data()), atomBufferBytes);
        LV2_Atom_Forge_Frame sequence, object;
        // The frame remembers where the sequence starts, so that its size grows with everything
        // written until it is popped. Frames have to be closed from the inside out: each object
        // first, the sequence last.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        const auto patchSet = urids.map (LV2_PATCH__Set), property = urids.map (LV2_PATCH__property), value = urids.map (LV2_PATCH__value);

        // Every message has the same form: the parameter's URID under patch:property, then its
        // value under patch:value. Only the value's atom differs, a path or a float, so writing it
        // is passed in, and it must run right after the second key.
        const auto message = [&] (LV2_URID key, const std::function<void()>& writeValue)
        {
            // In a sequence each event starts with its time. All are at frame 0, so they are in
            // order and take effect at the start of the first block.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, property);
            lv2_atom_forge_urid (&forge, key);
            lv2_atom_forge_key (&forge, value);
            writeValue();
            lv2_atom_forge_pop (&forge, &object);
        };

        for (const auto& [key, path] : paths)
            message (key, [&] { lv2_atom_forge_path (&forge, path.c_str(), (uint32_t) path.size()); });

        for (const auto& [key, v] : floats)
            message (key, [&] { lv2_atom_forge_float (&forge, v); });

        lv2_atom_forge_pop (&forge, &sequence);
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    LV2_Log_Log log { nullptr, logPrintf, logPrint };
    std::vector<LV2_Options_Option> options;
    int32_t maxBlock = 0, sequenceSize = (int32_t) atomBufferBytes;
    float sampleRate = (float) rate;
    LV2_URID atomSequence = 0, atomChunk = 0;
    int blockSize, latencyPort = -1;
    // Declared after the URID map, the log and the options, and so destroyed before them: what the
    // instances were given pointers to is still there when they go.
    std::vector<std::unique_ptr<Instance>> instances;
    std::string error;
};

/** zita-convolver alone, as bench/ConvolutionBench sets it up for zero latency. */
class ZitaRack
{
public:
    // As in Lv2Rack, a failure is left in error. The order is the library's: configure, then the
    // response, then start_process, and only then process. A convolver enters the list once it has
    // been started, so the destructor finds none that was not.
    ZitaRack (const juce::AudioBuffer<float>& response, int block, int numInstances)
        : blockSize (block)
    {
        const auto length = (uint32_t) response.getNumSamples();

        for (int n = 0; n < numInstances; ++n)
        {
            auto zita = std::make_unique<Convproc>();
            zita->set_options (0);

            // Two inputs and two outputs allow four paths, of which two are used, left to left and
            // right to right: hence the density of 0.5. The block is given both as the quantum and
            // as the smallest partition, so no samples have to be collected before the first
            // output.
            if (zita->configure (2, 2, length, (uint32_t) block, (uint32_t) block, Convproc::MAXPART, 0.5f) != 0)
            {
                error = "configure failed";
                return;
            }

            // Step 1 takes the samples one after another, and the range from 0 to length is the
            // whole response.
            for (int c = 0; c < 2; ++c)
                zita->impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (response.getReadPointer (c)), 0, (int32_t) length);

            zita->start_process (0, SCHED_OTHER);
            convolvers.push_back (std::move (zita));
        }
    }

    ~ZitaRack()
    {
        for (auto& zita : convolvers)
        {
            // stop_process only asks the convolver's threads to end. check_stop tells when they
            // have, and until then cleanup would free memory they are still working on.
            zita->stop_process();

            while (! zita->check_stop())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            zita->cleanup();
        }
    }

    const std::string& getError() const { return error; }
    // Points into the convolver's own output buffer, so it has to be read before the next
    // process(), which writes there again.
    const float* output (size_t instance, int channel) const { return convolvers[instance]->outdata ((uint32_t) channel); }

    // Unpaced, process (true) waits for a late level, so none of its work is skipped.
    void process (const float* const* input, bool paced)
    {
        for (auto& zita : convolvers)
        {
            for (int c = 0; c < 2; ++c)
                std::copy_n (input[c], blockSize, zita->inpdata ((uint32_t) c));

            zita->process (! paced);
        }
    }

private:
    std::vector<std::unique_ptr<Convproc>> convolvers;
    int blockSize;
    std::string error;
};

// Returns a buffer without channels when the file cannot be opened or is not a WAV file; runChild
// tells by the number of channels. The reader owns the stream and deletes it.
juce::AudioBuffer<float> readWav (const std::string& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (juce::File (path)), true));
    juce::AudioBuffer<float> buffer;

    if (reader != nullptr)
    {
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    return buffer;
}

//==============================================================================
// The child: one plug-in, one block size, N instances.

struct ChildOptions
{
    std::string name, bundle, responseFile;
    int block = 256, instances = 1, shortest = 0;
    double seconds = 60.0, settle = 3.0;
    bool verify = false, paced = false;
};

// The envelope in 10 ms windows: where it last stands above -60 dB of its loudest window.
double tailSeconds (const float* x, size_t n)
{
    // 480 samples at 48 kHz. Samples at the end that do not fill a window are not counted.
    const size_t window = (size_t) (0.01 * rate);
    std::vector<double> energy;

    for (size_t start = 0; start + window <= n; start += window)
    {
        double sum = 0.0;

        for (size_t i = start; i < start + window; ++i)
            sum += (double) x[i] * x[i];

        energy.push_back (sum);
    }

    // Windows are compared by energy, the sum of squares, so -60 dB is a factor of 1.0e-6 and not
    // 1.0e-3.
    const auto peak = energy.empty() ? 0.0 : *std::max_element (energy.begin(), energy.end());
    size_t last = 0;

    // The last window above the limit decides, so a quiet gap in the middle does not end the tail.
    // If that is window 99, last is 100 and the result is 100 * 480 / 48000 = 1 s. In silence no
    // window is above zero, and the result is 0.
    for (size_t w = 0; w < energy.size(); ++w)
        if (energy[w] > peak * 1.0e-6)
            last = w + 1;

    return (double) (last * window) / rate;
}

// The child speaks to the parent through the first word of its lines on standard output: ERROR,
// SKIP, VERIFY, RESULT or THREAD. The setting up and the settling are common to both kinds of run;
// after them --verify leads to the impulse test, and otherwise the timed run follows.
int runChild (const ChildOptions& options)
{
    const auto response = readWav (options.responseFile);

    if (response.getNumChannels() != 2)
    {
        std::printf ("ERROR cannot read %s\n", options.responseFile.c_str());
        return 1;
    }

    const auto allPeers = peers (options.shortest);
    const auto peer = std::find_if (allPeers.begin(), allPeers.end(), [&] (const Peer& p) { return p.name == options.name; });

    if (peer == allPeers.end())
    {
        std::printf ("ERROR no such plug-in %s\n", options.name.c_str());
        return 1;
    }

    const auto block = options.block;
    const auto isZita = peer->uri.empty();
    // Read after the response file has been loaded here, so this program's own copy of it does not
    // count towards the memory of the plug-in. The CPU account starts here as well.
    const auto rssBefore = statusKilobytes ("VmRSS:");
    const auto cpuStart = processCpuSeconds();

    std::unique_ptr<Lv2Rack> lv2;
    std::unique_ptr<ZitaRack> zita;

    if (isZita)
        zita = std::make_unique<ZitaRack> (response, block, options.instances);
    else
        lv2 = std::make_unique<Lv2Rack> (options.bundle, *peer, block, options.instances, options.responseFile);

    const auto& error = isZita ? zita->getError() : lv2->getError();

    if (! error.empty())
    {
        // Returns 0 on purpose: a plug-in that is not installed or cannot be set up is not a
        // failure of the child. The parent finds the word SKIP and leaves the plug-in out of the
        // runs.
        std::printf ("SKIP %s\n", error.c_str());
        return 0;
    }

    std::vector<float> left ((size_t) block), right ((size_t) block);
    // The pointers are taken once, so the two vectors are refilled in place for every block and
    // must not change their size.
    const float* input[] = { left.data(), right.data() };
    const auto run = [&] { isZita ? zita->process (input, options.paced) : lv2->process (input); };
    const auto blockDuration = std::chrono::duration<double> (block / rate);

    // Silence at real time: the file loads, the worker answers, background builds finish.
    {
        const auto start = bench::Clock::now();

        // The count is rounded down: 3 s at 256 samples is 562 blocks. Each deadline is counted
        // from the start and not from the block before, so a late waking does not add up over the
        // run.
        for (int b = 1; b <= (int) (options.settle * rate / block); ++b)
        {
            run();
            std::this_thread::sleep_until (start + std::chrono::duration_cast<bench::Clock::duration> (blockDuration * b));
        }
    }

    const auto setupCpu = processCpuSeconds() - cpuStart;
    const auto rssReady = statusKilobytes ("VmRSS:");
    // Only the first instance is listened to. All of them get the same input and the same
    // settings.
    const auto output = [&] (int channel) { return isZita ? zita->output (0, channel) : lv2->output (0, channel); };

    if (options.verify)
    {
        // An impulse, then the response's length and a second more, at real time.
        const auto total = (size_t) response.getNumSamples() + (size_t) rate;
        std::vector<std::vector<float>> out (2);
        const auto start = bench::Clock::now();

        // Whole blocks are collected until there is at least the response and one second more.
        // That second is what lets the search below read up to 0.1 s past a sample of the response
        // without leaving the output.
        for (int b = 1; out[0].size() < total; ++b)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);

            if (b == 1)
                left[0] = right[0] = 1.0f;

            run();

            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), output (c), output (c) + block);

            std::this_thread::sleep_until (start + std::chrono::duration_cast<bench::Clock::duration> (blockDuration * b));
        }

        // The lag of the best match over the response's first 0.2 s (within 100 ms: latency,
        // pre-delay), then the match and the level over the whole response at that lag.
        const auto window = (size_t) (0.2 * rate), maxLag = (size_t) (0.1 * rate), length = (size_t) response.getNumSamples();
        std::printf ("VERIFY latency %d", isZita ? 0 : lv2->getLatency());

        for (int c = 0; c < 2; ++c)
        {
            const auto* h = response.getReadPointer (c);
            const auto& y = out[(size_t) c];
            auto bestLag = (size_t) 0;
            auto best = -1.0;

            // Tries each lag from 0 to 4800 samples over a window of 9600, so the furthest sample
            // read is number 14399. The sum is not normalized, which is enough to find the place;
            // the strict comparison keeps the earliest of equal lags.
            for (size_t lag = 0; lag <= maxLag; ++lag)
            {
                double sum = 0.0;

                for (size_t i = 0; i < window; ++i)
                    sum += (double) y[lag + i] * h[i];

                if (sum > best)
                {
                    best = sum;
                    bestLag = lag;
                }
            }

            // yh / sqrt (yy * hh) compares the shapes whatever the level: 1 is the same shape. The
            // level is the ratio of the energies: an output at half the amplitude has a quarter of
            // the energy, or -6.02 dB. The test for yy and the floor of 1.0e-30 keep a silent
            // output from a division by zero and the logarithm of zero.
            double yh = 0.0, yy = 0.0, hh = 0.0;

            for (size_t i = 0; i < length && bestLag + i < y.size(); ++i)
            {
                yh += (double) y[bestLag + i] * h[i];
                yy += (double) y[bestLag + i] * y[bestLag + i];
                hh += (double) h[i] * h[i];
            }

            std::printf (" ch%d lag_ms %.2f corr %.5f gain_db %.2f tail_s %.2f ir_tail_s %.2f", c, 1000.0 * (double) bestLag / rate,
                         yy > 0.0 ? yh / std::sqrt (yy * hh) : 0.0, 10.0 * std::log10 (std::max (yy, 1.0e-30) / hh),
                         tailSeconds (y.data(), y.size()), tailSeconds (h, length));
        }

        std::printf ("\n");
        return 0;
    }

    // The timed run: pink noise, every instance in turn each block, unpaced unless asked.
    PinkNoise noiseLeft (0x9e3779b9u), noiseRight (0x85ebca6bu);
    // 60 s at 256 samples is 11250 blocks. With a maxSeconds of 5 and 64 samples it is 3750,
    // whatever --seconds asks for beyond 5.
    const auto blocks = (int) (std::min (options.seconds, peer->maxSeconds) * rate / block);
    std::vector<double> blockMicroseconds;
    // Reserved beforehand so that the vector does not allocate and copy in the middle of the run,
    // which would count in the audio thread's CPU.
    blockMicroseconds.reserve ((size_t) blocks);
    double outputEnergy = 0.0;
    // The thread snapshots lie outside the CPU readings at both ends, as reading /proc costs CPU
    // itself.
    const auto threadsBefore = threadStats();
    const auto cpuBefore = processCpuSeconds();
    const auto audioBefore = threadCpuSeconds();
    const auto start = bench::Clock::now();

    for (int b = 1; b <= blocks; ++b)
    {
        // Making the noise, and summing the output's energy below, happen on the audio thread and
        // are part of its CPU figure, the same amount for every plug-in. The time of a block
        // covers run() alone.
        for (int i = 0; i < block; ++i)
        {
            left[(size_t) i] = noiseLeft.next();
            right[(size_t) i] = noiseRight.next();
        }

        const auto before = bench::Clock::now();
        run();
        blockMicroseconds.push_back (bench::microsecondsSince (before));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                outputEnergy += (double) output (c)[i] * output (c)[i];

        if (options.paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<bench::Clock::duration> (blockDuration * b));
    }

    const auto wallSeconds = 1.0e-6 * bench::microsecondsSince (start);
    const auto audioCpu = threadCpuSeconds() - audioBefore;
    const auto allCpu = processCpuSeconds() - cpuBefore;
    const auto threadsAfter = threadStats();
    // Taken from the blocks really run and not from --seconds, since their number was rounded down
    // and may have been limited.
    const auto audioSeconds = blocks * block / rate;

    // parseResult reads this line as pairs of a name and a number separated by spaces, so each new
    // figure needs a name without spaces and one numeric value. The table looks the figures up by
    // these names.
    std::printf (
        "RESULT setup_cpu %.4f all_cpu %.4f audio_cpu %.4f audio_s %.3f worst_us %.1f p99_us %.1f median_us %.1f rss_before_kb %ld "
        "rss_ready_kb %ld rss_end_kb %ld hwm_kb %ld rms %.6g latency %d threads %zu wall_s %.3f\n",
        setupCpu, allCpu, audioCpu, audioSeconds, bench::percentile (blockMicroseconds, 100), bench::percentile (blockMicroseconds, 99),
        bench::percentile (blockMicroseconds, 50), rssBefore, rssReady, statusKilobytes ("VmRSS:"), statusKilobytes ("VmHWM:"),
        std::sqrt (outputEnergy / (2.0 * blocks * block)), isZita ? 0 : lv2->getLatency(), threadsAfter.size(), wallSeconds);

    // Each live thread over the timed run; what ended meanwhile is the rest of all_cpu.
    for (const auto& [tid, after] : threadsAfter)
    {
        // A thread started during the run is not in the first snapshot and is compared with zeros,
        // so all it has used counts.
        const auto found = threadsBefore.find (tid);
        const auto before = found != threadsBefore.end() ? found->second : ThreadStat {};
        // The name comes last because it may contain spaces: runParent takes the rest of the line
        // for it, and its sscanf pattern has to follow this format. The thread whose id equals the
        // process id is the main one, which runs the blocks.
        std::printf ("THREAD cpu_s %.3f voluntary %ld involuntary %ld name %s\n", after.cpuSeconds - before.cpuSeconds,
                     after.voluntary - before.voluntary, after.involuntary - before.involuntary,
                     tid == getpid() ? "audio thread" : ("\"" + after.comm + "\" in " + after.waitsIn).c_str());
    }

    return 0;
}

//==============================================================================
// The parent: writes the response, starts the children, prints the table.

std::string runProcess (const std::vector<std::string>& arguments)
{
    // The program's own path, not /proc/self/exe: threads are named after what is executed.
    char self[4096] {};

    // readlink does not end the text with a zero. One byte less is asked for than there is room,
    // and the array starts as zeros, so the path is always closed.
    if (readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
        return {};

    int pipeFds[2];

    if (pipe (pipeFds) != 0)
        return {};

    const auto pid = fork();

    if (pid == 0)
    {
        // Only standard output goes into the pipe. Standard error stays where it is, so the
        // plug-ins' log messages appear on the terminal and not in the text that is parsed.
        dup2 (pipeFds[1], STDOUT_FILENO);
        close (pipeFds[0]);
        close (pipeFds[1]);
        std::vector<char*> argv;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        execv (self, argv.data());
        // Reached only when execv fails. _exit ends the copy without flushing the output buffers
        // it inherited by fork, which would otherwise print the parent's pending text a second
        // time.
        _exit (127);
    }

    // The parent has to close its own writing end: read() reports the end only when no writer is
    // left, and the loop below would not finish.
    close (pipeFds[1]);
    std::string text;
    char chunk[4096];

    // Everything is read before waitpid. Waiting first could hang, because a child whose output
    // fills the pipe stops until someone reads it.
    for (ssize_t n; (n = read (pipeFds[0], chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);

    close (pipeFds[0]);
    int status = 0;
    waitpid (pid, &status, 0);

    // The number is the raw status of waitpid, so an exit code of 1 shows as 256. What the child
    // wrote before it failed is kept in front of this line.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        text += "\nERROR the child ended with status " + std::to_string (status) + "\n";

    return text;
}

// An empty map means that there was no result, and the callers test for that. So the search for
// RESULT comes before any use of the brackets, which would add an entry.
std::map<std::string, double> parseResult (const std::string& text)
{
    std::map<std::string, double> values;
    const auto at = text.find ("RESULT ");

    if (at == std::string::npos)
        return values;

    std::istringstream fields (text.substr (at + 7, text.find ('\n', at) - at - 7));

    for (std::string key, value; fields >> key >> value;)
        values[key] = std::atof (value.c_str());

    // Per 60 s of audio: a case may have run less than the others (Peer::maxSeconds).
    for (const auto* cpu : { "all", "audio" })
        values[std::string (cpu) + "_per60"] = values[std::string (cpu) + "_cpu"] * 60.0 / std::max (1.0e-9, values["audio_s"]);

    return values;
}

// The rest of the line from the prefix on, with the prefix itself, or an empty string when it is
// not found.
std::string firstLine (const std::string& text, const char* prefix)
{
    const auto at = text.find (prefix);
    return at == std::string::npos ? std::string() : text.substr (at, text.find ('\n', at) - at);
}

int runParent (int argc, char** argv, const std::string& bundle)
{
    const auto seconds = bench::argument (argc, argv, "--seconds", 60.0);
    const auto runs = std::max (1, (int) bench::argument (argc, argv, "--runs", 3));
    const auto settle =
        bench::textArgument (argc, argv, "--settle").empty() ? std::string ("3") : bench::textArgument (argc, argv, "--settle");
    const auto paced = bench::argument (argc, argv, "--paced", 0) != 0.0;
    const auto only = bench::textArgument (argc, argv, "--only");

    // The response every plug-in plays: the engine's own build of the longest space at 48 kHz.
    const auto response = vorn::ResponseBuilder::build (longest, 1.0f, rate);
    const std::string responseFile = "/tmp/vorn-peer-bench-glacier-cathedral.wav";

    {
        // The old file must go first: JUCE's FileOutputStream opens an existing file at its end,
        // and the new data would be added to the old.
        juce::File (responseFile).deleteFile();
        juce::WavAudioFormat wav;
        // The writer lives only within this block. Its destruction completes and closes the file,
        // which has to happen before the first child reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (juce::File (responseFile)), rate, 2, 32, {}, 0));

        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples()))
        {
            std::printf ("cannot write %s\n", responseFile.c_str());
            return 1;
        }
    }

    // The spaces are built to compare their real lengths in samples; of equal ones the first is
    // kept. This is done once here, and the children are given the index.
    auto shortest = 0;

    for (int space = 0, fewest = INT32_MAX; space < vorn::numSpaces; ++space)
    {
        const auto samples = vorn::ResponseBuilder::build (space, 1.0f, rate).getNumSamples();

        if (samples < fewest)
        {
            fewest = samples;
            shortest = space;
        }
    }

    // Counts the cores this process may run on, which under taskset are fewer than the machine
    // has. The children inherit the same set through fork and execv.
    cpu_set_t cpus;
    CPU_ZERO (&cpus);
    sched_getaffinity (0, sizeof (cpus), &cpus);

    std::printf ("PEERS: %s, %.2f s, 2 channels, 32-bit float at %.0f Hz, written to %s; the chain alone plays %s. "
                 "%.0f s of stereo pink noise per case, %s, after %s s of silence at real time; our bundle %s; on %d of %u cores\n\n",
                 vorn::spaceLibrary[longest].name, response.getNumSamples() / rate, rate, responseFile.c_str(),
                 vorn::spaceLibrary[shortest].name, seconds, paced ? "paced at real time" : "unpaced", settle.c_str(), bundle.c_str(),
                 CPU_COUNT (&cpus), std::thread::hardware_concurrency());

    // The first entry is only the name shown for the process; runProcess executes the program's
    // own path. The --child after it is what makes main() take the child's way. Numbers travel as
    // text and are parsed again there.
    const auto common = [&] (const std::string& name, int block, int instances)
    {
        return std::vector<std::string> { "VornPeerBench",
                                          "--child",
                                          name,
                                          "--block",
                                          std::to_string (block),
                                          "--instances",
                                          std::to_string (instances),
                                          "--seconds",
                                          std::to_string (seconds),
                                          "--ir",
                                          responseFile,
                                          "--shortest",
                                          std::to_string (shortest),
                                          "--bundle",
                                          bundle,
                                          "--settle",
                                          settle,
                                          "--paced",
                                          paced ? "1" : "0" };
    };

    std::vector<std::string> names;

    std::printf ("The response in use: an impulse in at real time, block 256, against the response (lag of the best match, its "
                 "correlation and level over the whole response, the -60 dB point of the 10 ms envelope):\n");

    for (const auto& peer : peers (shortest))
    {
        // The reference is run even when --only names another plug-in, because each ratio in the
        // table needs it.
        if (! only.empty() && peer.name != only && peer.name != "zita")
            continue;

        auto arguments = common (peer.name, 256, 1);
        arguments.insert (arguments.end(), { "--verify", "1" });
        const auto text = runProcess (arguments);
        const auto skip = firstLine (text, "SKIP ");

        if (! skip.empty())
        {
            std::printf ("  %-10s %s: %s, left out\n", peer.name.c_str(), peer.label.c_str(), skip.c_str() + 5);
            continue;
        }

        std::printf ("  %-10s %s\n             %s\n", peer.name.c_str(), peer.label.c_str(), firstLine (text, "VERIFY ").c_str());
        names.push_back (peer.name);
    }

    std::printf ("  ir.lv2     not run: it takes its response only from its own window (through instance-access), and a host "
                 "without that window cannot give it one\n\n");

    using Key = std::tuple<int, int, std::string>; // block, instances, plug-in
    // The entry at index r of each list is run r. medianRatio relies on this to pair a plug-in
    // with the reference of the same run.
    std::map<Key, std::vector<std::map<std::string, double>>> results;
    std::map<Key, std::string> threadReports;

    // The runs are the outermost loop and the plug-ins the innermost, so the plug-ins of one case
    // follow each other directly and a slow drift of the machine, by heat or clock rate, touches
    // them about equally. With six plug-ins and three runs this starts 3 * 3 * 2 * 6 = 108
    // children.
    for (int r = 0; r < runs; ++r)
        for (const auto block : { 64, 256, 1024 })
            for (const auto instances : { 1, 8 })
                for (const auto& name : names)
                {
                    const auto text = runProcess (common (name, block, instances));
                    auto values = parseResult (text);

                    if (values.empty())
                        std::printf ("%s %d x%d: no result: %s\n", name.c_str(), block, instances, text.c_str());

                    // An empty result is stored too. Leaving it out would move the later runs down
                    // by one and pair them with the wrong reference.
                    results[{ block, instances, name }].push_back (values);

                    if (r == 0)
                        threadReports[{ block, instances, name }] = text;
                }

    const auto medianOf = [&] (const Key& key, const std::function<double (const std::map<std::string, double>&)>& figure)
    {
        std::vector<double> values;

        for (const auto& run : results[key])
            if (! run.empty())
                values.push_back (figure (run));

        return bench::median (values);
    };

    // Each figure against zita-convolver's in the same run, then the median of those ratios.
    const auto medianRatio = [&] (const Key& key, const char* field)
    {
        std::vector<double> ratios;
        // results[key] below may add an entry, but a std::map leaves its other elements where they
        // are, so this reference stays good.
        const auto& reference = results[{ std::get<0> (key), std::get<1> (key), "zita" }];

        for (size_t r = 0; r < results[key].size() && r < reference.size(); ++r)
        {
            // Copied because the bracket operator is not available on a const map. 6 s against the
            // reference's 4 s in the same run gives 1.5; a run where either side has no result or
            // the reference is zero is left out.
            auto run = results[key][r], zita = reference[r];

            if (! run.empty() && ! zita.empty() && zita[field] > 0.0)
                ratios.push_back (run[field] / zita[field]);
        }

        return bench::median (ratios);
    };

    std::printf ("CPU seconds per 60 s of audio (all threads of the process; the audio thread alone), the median of %d runs; x zita: "
                 "the same against zita-convolver alone in the same run. Worst and 99th-percentile block: all instances' "
                 "wall time. Setup: CPU of all threads from instantiation to the end of the settling. RSS: per instance from "
                 "before instantiation to after settling; the process's at the end, and its peak. Level: output RMS against zita's.\n\n",
                 runs);
    std::printf ("%-10s %5s %3s | %8s %7s | %8s %7s | %9s %9s | %7s | %8s %8s %8s | %7s %5s\n", "plug-in", "block", "N", "all s", "x zita",
                 "audio s", "x zita", "worst us", "p99 us", "setup s", "MB/inst", "MB end", "MB peak", "level", "lat");

    for (const auto block : { 64, 256, 1024 })
        for (const auto instances : { 1, 8 })
        {
            for (const auto& name : names)
            {
                const Key key { block, instances, name };
                // Makes the function that picks one figure out of a run. at() throws for a name
                // the RESULT line does not have; medianOf passes it no empty run.
                const auto field = [] (const char* f) { return [f] (const std::map<std::string, double>& v) { return v.at (f); }; };
                // The growth in kilobytes from before instantiation to after settling, in
                // megabytes and shared out: 102400 kB more with 8 instances is 12.5 MB each.
                const auto perInstance = [instances] (const std::map<std::string, double>& v)
                { return (v.at ("rss_ready_kb") - v.at ("rss_before_kb")) / 1024.0 / instances; };
                // The level is an amplitude ratio, so 20 times the logarithm: half the reference's
                // RMS prints as -6.0 dB. The floor of 1.0e-12 keeps a silent output from the
                // logarithm of zero.
                std::printf ("%-10s %5d %3d | %8.3f %6.2fx | %8.3f %6.2fx | %9.1f %9.1f | %7.2f | %8.1f %8.1f %8.1f | %+6.1fdB %5.0f\n",
                             name.c_str(), block, instances, medianOf (key, field ("all_per60")), medianRatio (key, "all_per60"),
                             medianOf (key, field ("audio_per60")), medianRatio (key, "audio_per60"), medianOf (key, field ("worst_us")),
                             medianOf (key, field ("p99_us")), medianOf (key, field ("setup_cpu")), medianOf (key, perInstance),
                             medianOf (key, field ("rss_end_kb")) / 1024.0, medianOf (key, field ("hwm_kb")) / 1024.0,
                             20.0 * std::log10 (std::max (1.0e-12, medianRatio (key, "rms"))), medianOf (key, field ("latency")));
            }

            std::printf ("\n");
        }

    std::printf ("The threads alive at the end of the first run, block 256, by name and the system call each sleeps in, over the "
                 "timed run (its wall time): CPU seconds, voluntary context switches (waits) and involuntary ones:\n");

    for (const auto instances : { 1, 8 })
        for (const auto& name : names)
        {
            std::istringstream lines (threadReports[{ 256, instances, name }]);
            std::map<std::string, std::tuple<int, double, long, long>> byName; // threads, CPU, switches

            for (std::string line; std::getline (lines, line);)
            {
                double cpu = 0.0;
                long voluntary = 0, involuntary = 0;
                int nameAt = 0;

                // %n stores how many characters have been read when it is reached and is not
                // counted in the result of 3. It stays 0 if the line breaks off before the name,
                // and a line of another kind converts nothing; both are skipped.
                if (std::sscanf (line.c_str(), "THREAD cpu_s %lf voluntary %ld involuntary %ld name %n", &cpu, &voluntary, &involuntary,
                                 &nameAt)
                        != 3
                    || nameAt == 0)
                    continue;

                // Threads with the same name that sleep in the same call fall together here, and
                // their figures are added up. The names are bound to the entry in the map itself,
                // which starts as zeros.
                auto& [count, seconds, waits, preempted] = byName[line.substr ((size_t) nameAt)];
                count += 1;
                seconds += cpu;
                waits += voluntary;
                preempted += involuntary;
            }

            // Without a RESULT line the bracket operator gives 0 for wall_s; the floor of 1 ms
            // keeps the waits per second below from a division by zero.
            const auto wall = std::max (1.0e-3, parseResult (threadReports[{ 256, instances, name }])["wall_s"]);
            std::printf ("  %-10s x%d, %.2f s:", name.c_str(), instances, wall);

            for (const auto& [thread, entry] : byName)
                std::printf ("  %d x %s %.3f s, %ld waits (%.0f/s), %ld preempted;", std::get<0> (entry), thread.c_str(),
                             std::get<1> (entry), std::get<2> (entry), std::get<2> (entry) / wall, std::get<3> (entry));

            std::printf ("\n");
        }

    return 0;
}
} // namespace

// The same program is both sides: started by hand it is the parent, and with --child, as
// runProcess starts it, it measures one case. The usage text leaves out the options that only the
// parent passes on.
int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv,
                            "VornPeerBench [--seconds 60] [--runs 3] [--settle 3] [--only ours|ours-chain|lsp|x42|convolv2] "
                            "[--bundle DIR] [--paced 0|1]",
                            { "--seconds", "--runs", "--settle", "--only", "--bundle", "--paced", "--child", "--block", "--instances",
                              "--ir", "--shortest", "--verify" },
                            { "zita", "ours", "ours-chain", "lsp", "x42", "convolv2" });

    auto bundle = bench::textArgument (argc, argv, "--bundle");

    if (bundle.empty())
        bundle = VORN_LV2_BUNDLE;

    if (const auto child = bench::textArgument (argc, argv, "--child"); ! child.empty())
    {
        ChildOptions options;
        options.name = child;
        options.bundle = bundle;
        options.responseFile = bench::textArgument (argc, argv, "--ir");
        options.block = (int) bench::argument (argc, argv, "--block", 256);
        options.instances = std::max (1, (int) bench::argument (argc, argv, "--instances", 1));
        options.shortest = (int) bench::argument (argc, argv, "--shortest", 0);
        options.seconds = bench::argument (argc, argv, "--seconds", 60.0);
        options.settle = bench::argument (argc, argv, "--settle", 3.0);
        options.verify = bench::argument (argc, argv, "--verify", 0) != 0.0;
        options.paced = bench::argument (argc, argv, "--paced", 0) != 0.0;
        // Set before runChild creates the plug-ins, whose own threads read it without a lock, and
        // not changed after that.
        showPluginLog = options.verify;
        return runChild (options);
    }

    return runParent (argc, argv, bundle);
}
