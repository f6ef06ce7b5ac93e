/*
 * Lays out tables of function pointers through which a host and a plug-in call each other without
 * sharing C++ classes. A host starts at PluginEntry, asks it for a PluginFactory by id string and
 * creates a Plugin, handing over the Host table that serves calls in the other direction. Further
 * tables are found by string id through getExtension on either side, so each learns at run time
 * what the other offers. Audio and timed events travel in Process. The order and types of the
 * members are the binary contract: moving, inserting or resizing one breaks hosts that were
 * compiled separately.
 */
#pragma once

// The part of the CLAP plug-in interface this plug-in and its tests use, declared from the
// format's public interface definition (version 1.x, a stable C ABI): the entry, the plug-in
// factory, the plug-in and host objects, the process call and its events, and the extensions
// the plug-in offers or asks for. Only what we use is declared; tests/unit/ClapLayoutTests.cpp
// checks every structure here against the sizes and offsets the format's C layout gives.

#include <cstdint>

namespace vorn::clap
{
// Function pointer types declared inside get C language linkage, as the code on the other side of
// the boundary may come from a C compiler.
extern "C"
{
    using Id = std::uint32_t;
    // All bits set stands for "no id"; a port info uses it as inPlacePair when the port has no
    // partner to share a buffer with.
    inline constexpr Id invalidId = 0xffffffffu;
    // Array lengths inside the structures, terminator included, so they are part of the layout and
    // can't be raised for a longer name.
    inline constexpr std::uint32_t nameSize = 256;
    inline constexpr std::uint32_t pathSize = 1024;

    struct Version
    {
        std::uint32_t major, minor, revision;
    };

    /** The interface version this plug-in is written against; hosts of any 1.x accept it. */
    inline constexpr Version interfaceVersion { 1, 1, 10 };

    struct Host;
    struct Plugin;

    // Holds bare pointers and owns nothing: the strings and the feature list have to outlive every
    // use the host makes of them.
    struct PluginDescriptor
    {
        Version clapVersion;
        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manualUrl;
        const char* supportUrl;
        const char* version;
        const char* description;
        const char* const* features; // ends with nullptr
    };

    // The host passes this pointer back as the first argument of each call, and pluginData leads
    // from there to the object that does the work. The order of life is init, activate,
    // startProcessing, process, then the same steps undone, with destroy last.
    struct Plugin
    {
        const PluginDescriptor* desc;
        void* pluginData;
        bool (*init) (const Plugin*);
        void (*destroy) (const Plugin*);
        // maxFrames bounds the framesCount of the process calls until deactivate, so buffers can
        // be sized here and not while audio runs.
        bool (*activate) (const Plugin*, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
        void (*deactivate) (const Plugin*);
        bool (*startProcessing) (const Plugin*);
        void (*stopProcessing) (const Plugin*);
        void (*reset) (const Plugin*);
        // Process is defined further down; writing "struct Process" here declares it in this
        // namespace, so the later definition is the same type.
        std::int32_t (*process) (const Plugin*, const struct Process*);
        // The id alone settles which table the untyped pointer leads to, so the caller casts
        // without a check; nullptr means not offered.
        const void* (*getExtension) (const Plugin*, const char* id);
        void (*onMainThread) (const Plugin*);
    };

    struct Host
    {
        Version clapVersion;
        void* hostData;
        const char* name;
        const char* vendor;
        const char* url;
        const char* version;
        const void* (*getExtension) (const Host*, const char* extensionId);
        void (*requestRestart) (const Host*);
        void (*requestProcess) (const Host*);
        // Asks the host to call the plug-in's onMainThread later, from the main thread.
        void (*requestCallback) (const Host*);
    };

    inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

    struct PluginFactory
    {
        std::uint32_t (*getPluginCount) (const PluginFactory*);
        const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, std::uint32_t index);
        const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
    };

    // The type of the exported clap_entry object. init comes before getFactory, and whatever the
    // factory made has to be gone before the matching deinit.
    struct PluginEntry
    {
        Version clapVersion;
        bool (*init) (const char* pluginPath);
        void (*deinit)();
        const void* (*getFactory) (const char* factoryId);
    };

    //==============================================================================
    // Processing
    enum ProcessStatus : std::int32_t
    {
        // The numbers are fixed by the interface. ClapPlugin.cpp answers with processError or
        // processContinue and leaves the quieter states alone.
        processError = 0,
        processContinue = 1,
        processContinueIfNotQuiet = 2,
        processTail = 3,
        processSleep = 4,
    };

    // Stands first in each event structure, so a header pointer can be cast to the full event once
    // spaceId, type and size have been checked.
    struct EventHeader
    {
        std::uint32_t size; // of the whole event, header included
        std::uint32_t time; // sample offset in the block
        std::uint16_t spaceId;
        std::uint16_t type;
        std::uint32_t flags;
    };

    // Type numbers have a meaning only within their space, so a reader has to compare both spaceId
    // and type.
    inline constexpr std::uint16_t coreEventSpace = 0;
    inline constexpr std::uint32_t eventIsLive = 1u << 0;

    enum EventType : std::uint16_t
    {
        eventParamValue = 5,
        eventParamMod = 6,
        eventParamGestureBegin = 7,
        eventParamGestureEnd = 8,
        eventTransport = 9,
    };

    // The value is in the parameter's own units, not 0 to 1. On a 64-bit target the header takes
    // 16 bytes, paramId sits at 16, cookie at 24, noteId at 32, the three short fields from 36,
    // and value at 48 after padding, 56 bytes in all.
    struct EventParamValue
    {
        EventHeader header;
        Id paramId;
        void* cookie;
        std::int32_t noteId; // -1 for all
        std::int16_t portIndex, channel, key;
        double value;
    };

    struct EventParamGesture
    {
        EventHeader header;
        Id paramId;
    };

    // The host owns the events; get takes an index below size, and the list is sorted by the
    // events' time.
    struct InputEvents
    {
        void* ctx;
        std::uint32_t (*size) (const InputEvents*);
        const EventHeader* (*get) (const InputEvents*, std::uint32_t index);
    };

    struct OutputEvents
    {
        void* ctx;
        bool (*tryPush) (const OutputEvents*, const EventHeader*);
    };

    // One pointer per channel, samples not interleaved. A set bit n in constantMask says that
    // channel n holds a single value through the whole block.
    struct AudioBuffer
    {
        float** data32;
        double** data64;
        std::uint32_t channelCount;
        std::uint32_t latency;
        std::uint64_t constantMask;
    };

    struct Process
    {
        std::int64_t steadyTime;
        std::uint32_t framesCount;
        const void* transport; // not read: the plug-in follows no tempo or position
        const AudioBuffer* audioInputs;
        AudioBuffer* audioOutputs;
        std::uint32_t audioInputsCount;
        std::uint32_t audioOutputsCount;
        const InputEvents* inEvents;
        const OutputEvents* outEvents;
    };

    //==============================================================================
    // Audio ports and their configurations
    inline constexpr const char* extAudioPorts = "clap.audio-ports";
    inline constexpr const char* extAudioPortsConfig = "clap.audio-ports-config";
    inline constexpr const char* portMono = "mono";
    inline constexpr const char* portStereo = "stereo";
    inline constexpr std::uint32_t audioPortIsMain = 1u << 0;

    // The plug-in fills this in memory the host provides. inPlacePair names the port of the other
    // direction that may share its buffer.
    struct AudioPortInfo
    {
        Id id;
        char name[nameSize];
        std::uint32_t flags;
        std::uint32_t channelCount;
        const char* portType;
        Id inPlacePair;
    };

    struct PluginAudioPorts
    {
        std::uint32_t (*count) (const Plugin*, bool isInput);
        bool (*get) (const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo*);
    };

    // Describes a whole port layout under one id, so that a host can switch inputs and outputs
    // together through select.
    struct AudioPortsConfig
    {
        Id id;
        char name[nameSize];
        std::uint32_t inputPortCount;
        std::uint32_t outputPortCount;
        bool hasMainInput;
        std::uint32_t mainInputChannelCount;
        const char* mainInputPortType;
        bool hasMainOutput;
        std::uint32_t mainOutputChannelCount;
        const char* mainOutputPortType;
    };

    struct PluginAudioPortsConfig
    {
        std::uint32_t (*count) (const Plugin*);
        bool (*get) (const Plugin*, std::uint32_t index, AudioPortsConfig*);
        bool (*select) (const Plugin*, Id configId);
    };

    //==============================================================================
    // Parameters
    inline constexpr const char* extParams = "clap.params";

    // Bit positions come from the interface, hence the gaps between them.
    enum ParamFlags : std::uint32_t
    {
        paramIsStepped = 1u << 0,
        paramIsAutomatable = 1u << 5,
        paramRequiresProcess = 1u << 15,
        paramIsEnum = 1u << 16,
    };

    enum ParamRescanFlags : std::uint32_t
    {
        paramRescanValues = 1u << 0,
        paramRescanText = 1u << 1,
        paramRescanInfo = 1u << 2,
        paramRescanAll = 1u << 3,
    };

    // cookie is a pointer the plug-in may give out to get it back in value events; left null, the
    // parameter is found by its id.
    struct ParamInfo
    {
        Id id;
        std::uint32_t flags;
        void* cookie;
        char name[nameSize];
        char module[pathSize];
        double minValue;
        double maxValue;
        double defaultValue;
    };

    // flush carries parameter events in both directions when no process call is there to do it;
    // requestFlush in HostParams is how the plug-in asks for one.
    struct PluginParams
    {
        std::uint32_t (*count) (const Plugin*);
        bool (*getInfo) (const Plugin*, std::uint32_t paramIndex, ParamInfo*);
        bool (*getValue) (const Plugin*, Id paramId, double* value);
        bool (*valueToText) (const Plugin*, Id paramId, double value, char* buffer, std::uint32_t capacity);
        bool (*textToValue) (const Plugin*, Id paramId, const char* text, double* value);
        void (*flush) (const Plugin*, const InputEvents*, const OutputEvents*);
    };

    struct HostParams
    {
        void (*rescan) (const Host*, std::uint32_t flags);
        void (*clear) (const Host*, Id paramId, std::uint32_t flags);
        void (*requestFlush) (const Host*);
    };

    //==============================================================================
    // State, latency, tail and render mode
    inline constexpr const char* extState = "clap.state";
    inline constexpr const char* extLatency = "clap.latency";
    inline constexpr const char* extTail = "clap.tail";
    inline constexpr const char* extRender = "clap.render";

    // read may deliver fewer bytes than asked for, as write below may take fewer, so both have to
    // be called in a loop.
    struct InputStream
    {
        void* ctx;
        std::int64_t (*read) (const InputStream*, void* buffer, std::uint64_t size); // 0 at the end, -1 on error
    };

    struct OutputStream
    {
        void* ctx;
        std::int64_t (*write) (const OutputStream*, const void* buffer, std::uint64_t size); // -1 on error
    };

    struct PluginState
    {
        bool (*save) (const Plugin*, const OutputStream*);
        bool (*load) (const Plugin*, const InputStream*);
    };

    struct PluginLatency
    {
        std::uint32_t (*get) (const Plugin*);
    };

    // Both this and the latency are counted in samples, so they depend on the sample rate.
    struct PluginTail
    {
        std::uint32_t (*get) (const Plugin*);
    };

    enum RenderMode : std::int32_t
    {
        renderRealtime = 0,
        renderOffline = 1,
    };

    struct PluginRender
    {
        bool (*hasHardRealtimeRequirement) (const Plugin*);
        bool (*set) (const Plugin*, std::int32_t mode);
    };

    //==============================================================================
    // Threads and file descriptors
    inline constexpr const char* extThreadCheck = "clap.thread-check";
    inline constexpr const char* extPosixFdSupport = "clap.posix-fd-support";

    // An optional host table: code that wants to know its thread has to cope with a host that
    // lacks it.
    struct HostThreadCheck
    {
        bool (*isMainThread) (const Host*);
        bool (*isAudioThread) (const Host*);
    };

    enum PosixFdFlags : std::uint32_t
    {
        fdRead = 1u << 0,
        fdWrite = 1u << 1,
        fdError = 1u << 2,
    };

    // The host watches the descriptors registered through HostPosixFdSupport in its own loop and
    // reports activity on them here.
    struct PluginPosixFdSupport
    {
        void (*onFd) (const Plugin*, int fd, std::uint32_t flags);
    };

    struct HostPosixFdSupport
    {
        bool (*registerFd) (const Host*, int fd, std::uint32_t flags);
        bool (*modifyFd) (const Host*, int fd, std::uint32_t flags);
        bool (*unregisterFd) (const Host*, int fd);
    };

    //==============================================================================
    // The window
    inline constexpr const char* extGui = "clap.gui";
    inline constexpr const char* windowApiX11 = "x11";
    inline constexpr const char* windowApiWin32 = "win32";

    // api tells which member of the union is valid. The pointers fix the union's size, since
    // unsigned long has just 4 bytes on 64-bit Windows.
    struct Window
    {
        const char* api;
        union
        {
            void* cocoa;
            unsigned long x11;
            void* win32;
            void* ptr;
        };
    };

    struct GuiResizeHints
    {
        bool canResizeHorizontally;
        bool canResizeVertically;
        bool preserveAspectRatio;
        std::uint32_t aspectRatioWidth;
        std::uint32_t aspectRatioHeight;
    };

    // create comes before the calls that size, parent or show the window, and destroy ends what
    // create began.
    struct PluginGui
    {
        bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
        bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
        bool (*create) (const Plugin*, const char* api, bool isFloating);
        void (*destroy) (const Plugin*);
        bool (*setScale) (const Plugin*, double scale);
        bool (*getSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
        bool (*canResize) (const Plugin*);
        bool (*getResizeHints) (const Plugin*, GuiResizeHints*);
        bool (*adjustSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
        bool (*setSize) (const Plugin*, std::uint32_t width, std::uint32_t height);
        bool (*setParent) (const Plugin*, const Window*);
        bool (*setTransient) (const Plugin*, const Window*);
        void (*suggestTitle) (const Plugin*, const char* title);
        bool (*show) (const Plugin*);
        bool (*hide) (const Plugin*);
    };

    struct HostGui
    {
        void (*resizeHintsChanged) (const Host*);
        bool (*requestResize) (const Host*, std::uint32_t width, std::uint32_t height);
        bool (*requestShow) (const Host*);
        bool (*requestHide) (const Host*);
        void (*closed) (const Host*, bool wasDestroyed);
    };

} // extern "C"

/** A value for every note, key, channel and port, as the plug-in and its hosts send one. */
inline EventParamValue paramValueEvent (Id paramId, std::uint32_t time, double value)
{
    // Filled by position: the four -1 values land in noteId, portIndex, channel and key. The size
    // covers the whole event, so a receiver's length check passes; paramValueEvent (3, 64, 0.5)
    // sets parameter 3 to 0.5 at sample 64.
    return { { sizeof (EventParamValue), time, coreEventSpace, eventParamValue, 0 }, paramId, nullptr, -1, -1, -1, -1, value };
}
} // namespace vorn::clap
