/*
 * Opens a plug-in module, drives it through VST3 interfaces and renders audio with it.
 * LoadedModule yields the factory, ConnectedPlugin creates and joins the two halves from it, and
 * PlayingPlugin adds the processor and the saved starting state. render() cuts a signal into
 * blocks, wraps each block's automation in BlockChanges and PointQueue, and hands both to
 * PlayingPlugin::processBlock(), so start() must have succeeded first, with a block size at least
 * as large. The interface pointers lead into the module's code, so a LoadedModule has to outlive
 * whatever its factory created.
 */
#pragma once

// The built VST3 module loaded as hosts load it, through its own entry points and interfaces,
// with no hosting layer of the framework's in between.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::test
{
using namespace Steinberg;

/** A stream over bytes in memory, as hosts hand a saved chunk to a plug-in. */
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> initialBytes)
        : bytes (std::move (initialBytes))
    {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }

    // Nothing is counted: the stream belongs to the C++ code that declared it, often on the stack,
    // so a plug-in's release() must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A request past the end is cut short, and a negative one counts as zero. With 10 bytes
        // and position 8, asking for 4 copies 2 and leaves position at 10. The subtraction can't
        // wrap, because read, write and seek keep position at or below the size.
        const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        // A short read is still a success; the caller learns of the end from numBytesRead alone.
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Bytes under the position are overwritten and the buffer grows just by what reaches past
        // its end: with 10 bytes and position 8, writing 4 gives 12. The resize comes before
        // data() is taken, as it may move the storage.
        bytes.resize (std::max (bytes.size(), position + (size_t) numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // A mode that is neither set nor current counts from the end, so -4 in a stream of 10
        // bytes leads to position 6.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();

        // The end itself is a valid target, where the next read gives zero bytes. A refused seek
        // leaves the position where it was.
        if (base + offset < 0 || base + offset > (int64) bytes.size())
            return kInvalidArgument;

        position = (size_t) (base + offset);
        return tell (result);
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    std::vector<char> bytes;
    // Shared by reading and writing, so a stream that was just written has to be rewound before it
    // is read back.
    size_t position = 0;
};

// Owns the shared library and one reference to its factory. A failed load throws nothing and
// leaves factory null, which callers check before they use it.
class LoadedModule
{
public:
    LoadedModule()
    {
        // RTLD_NOW resolves the module's symbols here, so a missing one makes the load fail
        // instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen (VORN_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        // On Linux the entry function takes the library's own handle, and it has to run before the
        // factory is asked for.
        if (auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);

        if (auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        // The reverse of loading: the factory's code lives in the library, so its release and
        // ModuleExit must both come before dlclose unmaps it.
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();

            dlclose (handle);
        }
    }

    void* handle = nullptr;
    // What ModuleEntry answered; it also stays false if the library didn't load or has no such
    // function.
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

/** The component and the controller, created from the factory and connected as hosts do. */
class ConnectedPlugin
{
public:
    explicit ConnectedPlugin (IPluginFactory& factory)
    {
        PClassInfo componentInfo, controllerInfo;

        // Class 0 is taken as the component and class 1 as the controller. The first failure ends
        // the chain and the constructor, leaving both connection points null, which isConnected()
        // reports.
        if (factory.getClassInfo (0, &componentInfo) != kResultOk || factory.getClassInfo (1, &controllerInfo) != kResultOk
            || factory.createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
            || factory.createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &controller) != kResultOk)
            return;

        component->initialize (nullptr);
        controller->initialize (nullptr);

        // Each successful query adds a reference, which the destructor gives back separately from
        // those of the component and controller.
        if (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint) == kResultOk
            && controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint) == kResultOk)
        {
            // A connection point knows just the peer it was given, so messages in both directions
            // take two calls.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~ConnectedPlugin()
    {
        // Taken down in reverse: the halves part while both are alive, then the points are
        // released, and terminate() comes before the last release of each half. The null checks
        // let a half-built instance pass through.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // Points are queried after both instances exist, so true also means that component and
    // controller are not null.
    bool isConnected() const { return componentPoint != nullptr && controllerPoint != nullptr; }

    std::vector<Vst::ParameterInfo> parameters() const
    {
        std::vector<Vst::ParameterInfo> infos ((size_t) controller->getParameterCount());

        // One failed query empties the whole list, so a caller can't take a partial list for the
        // full one. The controller must exist.
        for (size_t i = 0; i < infos.size(); ++i)
            if (controller->getParameterInfo ((int32) i, infos[i]) != kResultOk)
                return {};

        return infos;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

// The numbers hosts store automation under, written out as saved projects hold them.
inline const struct
{
    const char* id;
    Vst::ParamID number;
} hostNumbers[] = {
    { "reverb", 1213131218 },  { "lofi", 3327366 },    { "input", 100358090 },   { "predelay", 856962240 },
    { "length", 1041119974 },  { "width", 113126854 }, { "preamp", 1167368257 }, { "noise", 104998682 },
    { "flutter", 1387149340 }, { "space", 109637894 }, { "output", 1141971201 },
};

//==============================================================================
/** One parameter's points for one block, as a host's automation hands them over. */
class PointQueue final : public Vst::IParamValueQueue
{
public:
    PointQueue (Vst::ParamID idToUse, std::vector<std::pair<int32, double>> pointsToUse)
        : id (idToUse),
          points (std::move (pointsToUse))
    {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        // An index out of range leaves both output arguments untouched.
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;

        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }

    // The queue is input for the plug-in, which may read points but not add any.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id;
    std::vector<std::pair<int32, double>> points;
};

// One block's automation, holding a queue for each parameter that has points in it.
class BlockChanges final : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // The pointer leads into the vector, and adding a queue may move its elements, so the
        // queues must be complete before the plug-in sees them.
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    std::vector<PointQueue> queues;
};

/** The module's component and controller, connected, with its processor set up as a DAW sets
    it up: stereo buses, a rate, a largest block and a process mode. */
class PlayingPlugin
{
public:
    explicit PlayingPlugin (IPluginFactory& factory)
        : plugin (factory)
    {
        if (plugin.component != nullptr)
        {
            plugin.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
            // Captured before a caller can change a parameter, so start() can return to it each
            // time.
            plugin.component->getState (&defaults);
        }
    }

    ~PlayingPlugin()
    {
        // This body runs before the members are destroyed, so processing has stopped and the
        // processor is released before ConnectedPlugin terminates the component.
        stop();

        if (processor != nullptr)
            processor->release();
    }

    /** Prepared again, from the state the instance was created with: each render starts alike. */
    bool start (int blockSize, bool offline, double sampleRate = 48000.0)
    {
        // VST3 allows bus arrangements and processing set-up to change just while the component is
        // inactive.
        stop();
        // getState left the position at the end of what it wrote, and the last start() left it
        // where reading stopped; without the rewind setState would find no bytes from the
        // beginning.
        defaults.position = 0;
        plugin.component->setState (&defaults);
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        Vst::SpeakerArrangement input = inputChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        Vst::ProcessSetup setup { offline ? Vst::kOffline : Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        mode = setup.processMode;

        if (processor == nullptr || processor->setBusArrangements (&input, 1, &stereo, 1) != kResultTrue
            || processor->setupProcessing (setup) != kResultTrue || plugin.component->setActive (true) != kResultOk)
            return false;

        // Set once setActive has succeeded, so after a failed start() the next stop() has nothing
        // to undo.
        active = true;
        processor->setProcessing (true);
        return true;
    }

    void stop()
    {
        // Makes repeated calls harmless: start() and the destructor both call this whether or not
        // the plug-in is running.
        if (active)
        {
            processor->setProcessing (false);
            plugin.component->setActive (false);
            active = false;
        }
    }

    /** One block, with the host's input and output buffers apart (as most DAWs give them) or
        the same; with no samples, a flush of parameter changes alone, with no buses. */
    void processBlock (float* const* in, float* const* out, int numSamples, Vst::IParameterChanges* changes)
    {
        Vst::AudioBusBuffers inputBus, outputBus;
        // Must still be the count that start() arranged the bus with, so change inputChannels just
        // before a start().
        inputBus.numChannels = inputChannels;
        outputBus.numChannels = 2;
        inputBus.channelBuffers32 = const_cast<float**> (in);
        outputBus.channelBuffers32 = const_cast<float**> (out);

        Vst::ProcessData data;
        data.processMode = mode;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        // With zero samples the bus count is 0 and the bus pointers are null, so in and out are
        // not read and may be null.
        data.numInputs = data.numOutputs = numSamples > 0 ? 1 : 0;
        data.inputs = numSamples > 0 ? &inputBus : nullptr;
        data.outputs = numSamples > 0 ? &outputBus : nullptr;
        data.inputParameterChanges = changes;
        processor->process (data);
    }

    ConnectedPlugin plugin;
    vorn::test::MemoryStream defaults;
    Vst::IAudioProcessor* processor = nullptr;
    // Kept from start() so that each block names the mode the processor was set up for.
    int32 mode = Vst::kRealtime;
    int32 inputChannels = 2; // the input bus's: 1 or 2, taken at the next start
    bool active = false;
};

//==============================================================================
inline Vst::ParamID hostNumber (std::string_view id)
{
    for (const auto& row : vorn::test::hostNumbers)
        if (id == row.id)
            return row.number;

    // Marks the test as failed but lets it run on, so a misspelt name shows up in the report even
    // though a number is returned.
    ADD_FAILURE() << "no parameter " << id;
    return 0;
}

/** A point of automation: at a sample of the whole render, a parameter's value, as a fraction. */
struct Point
{
    const char* parameter;
    int sample;
    double value;
};

/** Plays a signal through in blocks, each point of automation handed over in the block it
    falls in, at its offset there. A mono signal feeds a mono input bus. */
inline juce::AudioBuffer<float> render (PlayingPlugin& player, const juce::AudioBuffer<float>& input, int blockSize,
                                        const std::vector<Point>& points = {})
{
    juce::AudioBuffer<float> in (input), output (2, input.getNumSamples());
    output.clear();

    // The last block may be shorter: 600 samples in blocks of 256 give lengths 256, 256 and 88.
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, input.getNumSamples() - start);
        BlockChanges changes;

        for (const auto& point : points)
        {
            // The range is half open, so a point on a boundary belongs to the later block alone.
            // Points at or past the input's end fall in no block and are dropped.
            if (point.sample < start || point.sample >= start + length)
                continue;

            const auto id = hostNumber (point.parameter);
            auto queue = std::find_if (changes.queues.begin(), changes.queues.end(), [id] (auto& q) { return q.id == id; });

            // insert() returns the new element's place, which stays valid even if the vector moved
            // its storage.
            if (queue == changes.queues.end())
                queue = changes.queues.insert (changes.queues.end(), PointQueue { id, {} });

            // Offsets count from the block's start: sample 300 with blocks of 256 becomes offset
            // 44 in the second. Points keep the order of the list, and VST3 expects rising
            // offsets, so list each parameter's points by time.
            queue->points.emplace_back (point.sample - start, point.value);
        }

        // For a mono signal the index is min(1, 0) = 0, so both pointers name the one channel and
        // the second never reaches past the buffer.
        const float* inputs[] = { in.getReadPointer (0, start), in.getReadPointer (std::min (1, in.getNumChannels() - 1), start) };
        float* outputs[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        player.processBlock (const_cast<float* const*> (inputs), outputs, length, &changes);
    }

    return output;
}

} // namespace vorn::test
