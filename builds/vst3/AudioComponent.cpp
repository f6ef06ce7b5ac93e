// The component as hosts see it. The framework's component keeps what it does well (bus
// layouts, the controller's connection, the state format, the process context it hands the
// controller), and ours takes the rest:
//
// - Identity. Every interface a host can ask for is answered by this object, whichever
//   interface it asks from, so FUnknown is the same pointer from each, and no path of queries
//   leads past the state check to the framework's own setState.
// - State. A restored chunk is read whole and its framework trailer checked (StateTrailer.h)
//   before the framework reads it.
// - Processing. The framework's process takes only the last point of each parameter queue, at
//   the block's start, and allocates and locks in every block. Ours plays the block in pieces
//   that start at the host's points, applies each value at its own sample without a listener or
//   lock (the processor's applyHostValue), and runs the processor on the host's own buffers.
//   The framework still sees every block, with no audio: that keeps its process context and its
//   bypass value up to date and sends the window's changes back to the host.
// - Rates. A sample rate outside the range the engine serves is refused at setupProcessing,
//   before anything is allocated for it.

#include "AudioComponent.h"
#include "HostChangeReader.h"
#include "RefCounted.h"
#include "StateTrailer.h"

#include "../shared/MessageThread.h"

#include "../../processor/PluginProcessor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace Steinberg;

namespace vorn::vst3
{
namespace
{
/** A restored state, held whole in memory, for the framework's component to read. */
class StateStream final : public RefCounted<IBStream>, public ISizeableStream
{
public:
    explicit StateStream (std::vector<char> bytesToRead)
        : bytes (std::move (bytesToRead))
    {}

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE (queriedIid, obj, IBStream::iid, IBStream)
        QUERY_INTERFACE (queriedIid, obj, ISizeableStream::iid, ISizeableStream)
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return RefCounted<IBStream>::addRef(); }
    uint32 PLUGIN_API release() override { return RefCounted<IBStream>::release(); }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
        const auto target = base + offset;

        if (target < 0 || target > (int64) bytes.size())
            return kInvalidArgument;

        position = (size_t) target;
        return tell (result);
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

private:
    std::vector<char> bytes;
    size_t position = 0;
};

/** The host's changes of one parameter, handed to the framework's process on their own. */
class OneQueue final : public Vst::IParameterChanges
{
public:
    explicit OneQueue (Vst::IParamValueQueue* queueToHand)
        : queue (queueToHand)
    {}

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, Vst::IParameterChanges)
        QUERY_INTERFACE (queriedIid, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the stack for one call.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return 1; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? queue : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

private:
    Vst::IParamValueQueue* queue;
};

template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* found = nullptr;
    return object->queryInterface (Interface::iid, &found) == kResultOk ? static_cast<Interface*> (found) : nullptr;
}

// The framework numbers a parameter by the hash of its ID, kept positive for hosts that
// need it so, and its own bypass parameter 'byps' (the host tests hold these numbers as
// saved projects do, so a change in the framework's settings shows there).
Vst::ParamID hostNumberOf (const char* parameterId) { return (Vst::ParamID) juce::String (parameterId).hashCode() & 0x7fffffff; }
constexpr Vst::ParamID bypassNumber = 0x62797073;

const TUID frameworkProcessorIid = INLINE_UID (0x0101ABAB, 0xABCDEF01, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

// Pieces are played through a scratch buffer where the host gives no output channel, so none
// is longer than it; hosts' blocks are far shorter.
constexpr int32 longestPiece = 8192;
constexpr int32 defaultBlockSize = 1024;

class AudioComponent final : public RefCounted<Vst::IComponent>,
                             public Vst::IAudioProcessor,
                             public Vst::IProcessContextRequirements,
                             public Vst::IConnectionPoint,
                             public Vst::IUnitInfo
{
public:
    explicit AudioComponent (Vst::IComponent* frameworkComponentToWrap)
        : component (frameworkComponentToWrap),
          processor (VornLoFiConvolutionReverbAudioProcessor::takeLastCreated()),
          audioProcessor (queryFrom<Vst::IAudioProcessor> (component)),
          contextRequirements (queryFrom<Vst::IProcessContextRequirements> (component)),
          connectionPoint (queryFrom<Vst::IConnectionPoint> (component)),
          unitInfo (queryFrom<Vst::IUnitInfo> (component))
    {
        for (size_t i = 0; i < hostNumbers.size(); ++i)
            hostNumbers[i] = hostNumberOf (vorn::parameterTable[i].id);

        scratch.setSize (2, defaultBlockSize);
    }

    ~AudioComponent() override
    {
        for (FUnknown* held : std::initializer_list<FUnknown*> { unitInfo, connectionPoint, contextRequirements, audioProcessor })
            if (held != nullptr)
                held->release();

        component->release();
    }

    /** False when the framework's component is not the one this layer was written for. */
    bool isComplete() const noexcept
    {
        return processor != nullptr && audioProcessor != nullptr && contextRequirements != nullptr && connectionPoint != nullptr
               && unitInfo != nullptr;
    }

    //==============================================================================
    uint32 PLUGIN_API addRef() override { return RefCounted<Vst::IComponent>::addRef(); }
    uint32 PLUGIN_API release() override { return RefCounted<Vst::IComponent>::release(); }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, Vst::IComponent)
        QUERY_INTERFACE (queriedIid, obj, IPluginBase::iid, Vst::IComponent)
        QUERY_INTERFACE (queriedIid, obj, Vst::IComponent::iid, Vst::IComponent)
        QUERY_INTERFACE (queriedIid, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
        QUERY_INTERFACE (queriedIid, obj, Vst::IProcessContextRequirements::iid, Vst::IProcessContextRequirements)
        QUERY_INTERFACE (queriedIid, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
        QUERY_INTERFACE (queriedIid, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)

        // The framework's controller finds its processor through a private interface of the
        // framework's own, which no host knows and which answers no other.
        if (FUnknownPrivate::iidEqual (queriedIid, frameworkProcessorIid))
            return component->queryInterface (queriedIid, obj);

        *obj = nullptr;
        return kNoInterface;
    }

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto result = component->setActive (state);

        // A preparation that ran out of memory leaves an instance that plays silence, and
        // inactive, as the host is told.
        if (result == kResultOk && state != 0 && ! processor->isReadyToPlay())
        {
            component->setActive (false);
            return kOutOfMemory;
        }

        return result;
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        std::vector<char> bytes;

        if (state->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue || ! readAll (*state, bytes) || bytes.empty())
            return kResultFalse;

        auto checkedBytes = withSoundTrailer (bytes.data(), bytes.size());
        restoredBypass.store (storedBypass (checkedBytes) ? 1 : 0);

        auto* checked = new StateStream (std::move (checkedBytes));
        const auto result = component->setState (checked);
        checked->release();
        return result;
    }

    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                           int32 numOuts) override
    {
        return audioProcessor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return audioProcessor->getBusArrangement (dir, index, arrangement);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return audioProcessor->canProcessSampleSize (symbolicSampleSize);
    }

    uint32 PLUGIN_API getLatencySamples() override { return audioProcessor->getLatencySamples(); }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        if (! vorn::Engine::servesSampleRate (setup.sampleRate) || setup.maxSamplesPerBlock < 1)
            return kResultFalse;

        const auto result = audioProcessor->setupProcessing (setup);

        if (result == kResultTrue)
        {
            pieceLength = std::min (setup.maxSamplesPerBlock, longestPiece);
            scratch.setSize (2, pieceLength);
        }

        return result;
    }

    tresult PLUGIN_API setProcessing (TBool state) override { return audioProcessor->setProcessing (state); }
    uint32 PLUGIN_API getTailSamples() override { return audioProcessor->getTailSamples(); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (data.symbolicSampleSize != Vst::kSample32)
            return kResultFalse;

        const auto numSamples = std::max (0, data.numSamples);
        changes.start (data.inputParameterChanges, numSamples);

        if (const auto restored = restoredBypass.exchange (-1); restored >= 0)
            bypassed = restored == 1;

        tellFramework (data);
        processor->setNonRealtime (data.processMode == Vst::kOffline);

        const auto applyPoint = [this] (Vst::ParamID id, Vst::ParamValue value)
        {
            if (id == bypassNumber)
                bypassed = value >= 0.5;
            else if (const auto row = rowOf (id); row >= 0)
                processor->applyHostValue (row, (float) value);
        };

        for (int32 start = 0;;)
        {
            changes.applyUpTo (start, applyPoint);

            if (start >= numSamples)
                break;

            const auto end = std::min (changes.nextPointAfter (start), start + pieceLength);
            playPiece (data, start, end - start);
            start = end;
        }

        for (int32 bus = 0; data.outputs != nullptr && bus < data.numOutputs; ++bus)
            data.outputs[bus].silenceFlags = 0;

        return kResultTrue;
    }

    //==============================================================================
    uint32 PLUGIN_API getProcessContextRequirements() override { return contextRequirements->getProcessContextRequirements(); }

    //==============================================================================
    tresult PLUGIN_API connect (IConnectionPoint* other) override { return connectionPoint->connect (other); }
    tresult PLUGIN_API disconnect (IConnectionPoint* other) override { return connectionPoint->disconnect (other); }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return connectionPoint->notify (message); }

    //==============================================================================
    int32 PLUGIN_API getUnitCount() override { return unitInfo->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo (int32 index, Vst::UnitInfo& info) override { return unitInfo->getUnitInfo (index, info); }
    int32 PLUGIN_API getProgramListCount() override { return unitInfo->getProgramListCount(); }

    tresult PLUGIN_API getProgramListInfo (int32 index, Vst::ProgramListInfo& info) override
    {
        return unitInfo->getProgramListInfo (index, info);
    }

    tresult PLUGIN_API getProgramName (Vst::ProgramListID list, int32 index, Vst::String128 name) override
    {
        return unitInfo->getProgramName (list, index, name);
    }

    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID list, int32 index, Vst::CString attribute, Vst::String128 value) override
    {
        return unitInfo->getProgramInfo (list, index, attribute, value);
    }

    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID list, int32 index) override
    {
        return unitInfo->hasProgramPitchNames (list, index);
    }

    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID list, int32 index, int16 pitch, Vst::String128 name) override
    {
        return unitInfo->getProgramPitchName (list, index, pitch, name);
    }

    Vst::UnitID PLUGIN_API getSelectedUnit() override { return unitInfo->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unit) override { return unitInfo->selectUnit (unit); }

    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 bus, int32 channel, Vst::UnitID& unit) override
    {
        return unitInfo->getUnitByBus (type, dir, bus, channel, unit);
    }

    tresult PLUGIN_API setUnitProgramData (int32 listOrUnit, int32 index, IBStream* data) override
    {
        return unitInfo->setUnitProgramData (listOrUnit, index, data);
    }

private:
    /** The framework's process, with no audio and only the host's bypass queue: its process
        context and bypass follow the host's, and the window's changes go back to the host. Its
        bypass is set only when it changes, so this takes no lock while bypass stays put. */
    void tellFramework (Vst::ProcessData& data)
    {
        Vst::ProcessData parametersOnly;
        parametersOnly.processMode = data.processMode;
        parametersOnly.symbolicSampleSize = data.symbolicSampleSize;
        parametersOnly.outputParameterChanges = data.outputParameterChanges;
        parametersOnly.processContext = data.processContext;

        OneQueue bypassQueue { changes.findQueue (bypassNumber) };

        if (bypassQueue.getParameterData (0) != nullptr)
            parametersOnly.inputParameterChanges = &bypassQueue;

        audioProcessor->process (parametersOnly);
    }

    void playPiece (Vst::ProcessData& data, int32 start, int32 length)
    {
        const auto* output = data.numOutputs > 0 && data.outputs != nullptr ? &data.outputs[0] : nullptr;
        const auto* input = data.numInputs > 0 && data.inputs != nullptr ? &data.inputs[0] : nullptr;
        float* channels[2] {};

        for (int32 channel = 0; channel < 2; ++channel)
        {
            auto* hostChannel = output != nullptr && channel < output->numChannels && output->channelBuffers32 != nullptr
                                    ? output->channelBuffers32[channel]
                                    : nullptr;
            channels[channel] = hostChannel != nullptr ? hostChannel + start : scratch.getWritePointer (channel);
        }

        for (int32 channel = 0; channel < processor->getTotalNumInputChannels() && channel < 2; ++channel)
        {
            const auto* hostChannel = input != nullptr && channel < input->numChannels && input->channelBuffers32 != nullptr
                                          ? input->channelBuffers32[channel]
                                          : nullptr;

            if (hostChannel == nullptr)
                std::fill_n (channels[channel], length, 0.0f);
            else if (hostChannel + start != channels[channel])
                std::memmove (channels[channel], hostChannel + start, sizeof (float) * (size_t) length);
        }

        view.setDataToReferTo (channels, 2, length);

        if (processor->isSuspended())
            view.clear();
        else if (bypassed)
            processor->processBlockBypassed (view, midi);
        else
            processor->processBlock (view, midi);
    }

    int rowOf (Vst::ParamID id) const noexcept
    {
        for (size_t i = 0; i < hostNumbers.size(); ++i)
            if (hostNumbers[i] == id)
                return (int) i;

        return -1;
    }

    // Reads to the end, as the framework does: some hosts report a wrong stream size.
    static bool readAll (IBStream& state, std::vector<char>& bytes)
    {
        // Far beyond any state this plug-in writes; the framework refuses larger ones too.
        constexpr size_t largest = 100 * 1024 * 1024;
        char block[4096];

        for (;;)
        {
            int32 count = 0;

            if (state.read (block, (int32) sizeof (block), &count) != kResultOk || count <= 0)
                return true;

            if (bytes.size() + (size_t) count > largest)
                return false;

            bytes.insert (bytes.end(), block, block + count);
        }
    }

    // Made after the framework's component, gone after it.
    MessageThreadHold messageThread;
    Vst::IComponent* component;
    VornLoFiConvolutionReverbAudioProcessor* processor;
    Vst::IAudioProcessor* audioProcessor;
    Vst::IProcessContextRequirements* contextRequirements;
    Vst::IConnectionPoint* connectionPoint;
    Vst::IUnitInfo* unitInfo;

    std::array<Vst::ParamID, vorn::parameterTable.size()> hostNumbers {};
    HostChangeReader changes;
    bool bypassed = false;
    std::atomic<int> restoredBypass { -1 }; // set by a restore, taken by the next block

    int32 pieceLength = defaultBlockSize;
    juce::AudioBuffer<float> scratch, view;
    juce::MidiBuffer midi;
};
} // namespace

Vst::IComponent* wrapComponent (Vst::IComponent* frameworkComponent)
{
    auto* wrapped = new AudioComponent (frameworkComponent);

    if (wrapped->isComplete())
        return wrapped;

    wrapped->release();
    return nullptr;
}
} // namespace vorn::vst3
