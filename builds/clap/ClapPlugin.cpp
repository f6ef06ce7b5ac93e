// One CLAP plug-in instance over the shared processor. Host changes are timed events inside
// the process call: the block is played in pieces that each start at an event, with its value
// in force, through the processor's lock-free setter. The window's edits go back to the host
// as gestures and values. The state is the processor's own state block, the one the VST3 and
// AAX formats store, so a project moved between formats keeps its sound.

#include "ClapPlugin.h"
#include "ClapWindow.h"
#include "HostEventLoop.h"
#include "WindowEdits.h"

#include "../../processor/PluginProcessor.h"
#include "../../processor/ValueText.h"

#include <VornVersion.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn::clap
{
namespace
{
using Processor = VornLoFiConvolutionReverbAudioProcessor;

// The closing nullptr is the only sign of the list's length, so new entries go before it.
const char* const features[] = { "audio-effect", "reverb", "stereo", nullptr };

// The factory compares a requested plug-in id with the id here, and each instance's desc points to
// this same object, so it has to live as long as the module is loaded.
const PluginDescriptor pluginDescriptor {
    interfaceVersion,
    "audio.ostrel.vorn-lofi-convolution-reverb",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    VORN_VERSION_STRING,
    "Convolution reverb with thirty spaces and a lo-fi colour",
    features,
};

// Pieces are never longer than this, whatever the host's largest block.
constexpr std::uint32_t longestPiece = 8192;

// The largest state a host may hand back: far beyond any this plug-in writes.
constexpr std::uint64_t largestState = 100 * 1024 * 1024;

// The port configurations: stereo in, and mono in, both with stereo out.
struct PortConfig
{
    // Sent back by the host in select, which searches by this value and not by the position in the
    // list.
    Id id;
    const char* name;
    std::uint32_t inputChannels;
};

// The first entry is the layout init chooses, so reordering the list changes what a host sees by
// default.
constexpr PortConfig portConfigs[] = { { 0, "Stereo", 2 }, { 1, "Mono to stereo", 1 } };

// Copies text into a fixed array, cut to fit and terminated. With a capacity of 256, at most 255
// bytes of text are kept.
void copyName (char* destination, std::uint32_t capacity, const char* text)
{
    // Without this, capacity - 1 would wrap round to 0xffffffff and the copy would run past the
    // buffer.
    if (capacity == 0)
        return;

    // strncpy writes no terminator when the text fills the space, so the last byte is set
    // separately.
    std::strncpy (destination, text, capacity - 1);
    destination[capacity - 1] = 0;
}

// The cast is unchecked: Extension has to be the table type that belongs to the id. A host without
// getExtension counts as one without the extension.
template <typename Extension>
const Extension* hostExtension (const Host* host, const char* id)
{
    return host->getExtension != nullptr ? static_cast<const Extension*> (host->getExtension (host, id)) : nullptr;
}

//==============================================================================
class Instance final : private juce::AudioProcessorParameter::Listener
{
public:
    // Nothing is asked of the host yet; that waits for init. clapPlugin starts with an empty
    // pluginData, and until it is set here no callback could find its instance.
    explicit Instance (const Host* hostToUse)
        : host (hostToUse)
    {
        clapPlugin.pluginData = this;
    }

    // Reached through the destroy callback, also for an instance whose init failed or never ran.
    ~Instance() override
    {
        // init creates the processor before the event loop and the window, so without a processor
        // there is neither of them to take down.
        if (processor == nullptr)
            return;

        // The window was built on references to the processor and the event loop, so it goes
        // first.
        window.reset();
        eventLoop.reset();

        // The parameters hold a bare pointer to this object, which must not outlast it.
        for (auto* parameter : processor->getParameters())
            parameter->removeListener (this);

        // Covers a host that destroys the instance without deactivating it first.
        processor->releaseResources();
    }

    // The pointer leads into this object, so it is valid until the destroy callback deletes the
    // instance.
    const Plugin* object() const noexcept { return &clapPlugin; }

private:
    static Instance& of (const Plugin* plugin) { return *static_cast<Instance*> (plugin->pluginData); }

    // Without the host's thread check both questions are answered with yes, so calls go through on
    // hosts that can't tell.
    bool onMainThread() const { return threadCheck == nullptr || threadCheck->isMainThread (host); }
    bool onAudioThread() const { return threadCheck == nullptr || threadCheck->isAudioThread (host); }

    //==============================================================================
    bool init()
    {
        // Read ahead of everything else, as onMainThread in the next test relies on it.
        threadCheck = hostExtension<HostThreadCheck> (host, extThreadCheck);

        // A second init is refused: replacing the processor would leave the window and the event
        // loop tied to the old one.
        if (processor != nullptr || ! onMainThread())
            return false;

        hostParams = hostExtension<HostParams> (host, extParams);

        // JUCE's AudioProcessor constructor picks this type up, so it has to be set before the
        // processor is made.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        // createPluginFilter returns the base class and the cast is unchecked, so this module has
        // to be built with the factory that makes this Processor.
        processor.reset (static_cast<Processor*> (createPluginFilter()));

        if (processor == nullptr)
            return false;

        // A parameter's id is its row number, which rowOf relies on. The same number indexes
        // parameterTable and the processor's parameter list, so the three have to keep one order.
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = (Id) i;

        for (auto* parameter : processor->getParameters())
            parameter->addListener (this);

        // Made before the window, which takes a reference to it.
        eventLoop = std::make_unique<HostEventLoop> (*host);
        // The callback carries the window's size requests to the host. The host's gui table is
        // looked up once, while the lambda is built, and may be null.
        window =
            std::make_unique<ClapWindow> (*processor, *eventLoop,
                                          [this, gui = hostExtension<HostGui> (host, extGui)] (std::uint32_t width, std::uint32_t height)
                                          {
                                              if (gui != nullptr && gui->requestResize != nullptr)
                                                  gui->requestResize (host, width, height);
                                          });
        // The default layout decides the result too. If it is refused, the processor stays in
        // place for the destructor to clean up.
        return selectConfig (portConfigs[0]);
    }

    // Prepares everything process needs, so that the audio thread finds its buffers already
    // allocated.
    bool activate (double sampleRate, std::uint32_t maxFrames)
    {
        if (! onMainThread() || active || ! Engine::servesSampleRate (sampleRate) || maxFrames < 1)
            return false;

        // The processor is prepared for pieces, not for the host's block: with maxFrames at 32768
        // it gets 8192, and process cuts a full block into at least four pieces.
        pieceLength = std::min (maxFrames, longestPiece);
        // Two channels, as playPiece hands the processor two whatever the port layout, and one
        // piece long.
        scratch.setSize (2, (int) pieceLength);
        processor->setRateAndBufferSizeDetails (sampleRate, (int) pieceLength);
        processor->prepareToPlay (sampleRate, (int) pieceLength);

        // A preparation that ran out of memory leaves an instance that plays silence: the host
        // is told it failed.
        if (! processor->isReadyToPlay())
        {
            // active stays false on this path, so a later process call answers with processError.
            processor->releaseResources();
            return false;
        }

        // Built on the longest tail, so the answer holds for all settings. A tail of 2.5 seconds
        // at 48000 Hz would come to 120000 samples.
        tailSamples = (std::uint32_t) std::lround (Processor::longestTailSeconds() * sampleRate);
        active = true;
        return true;
    }

    // A repeated call, or one without an activation before it, changes nothing.
    void deactivate()
    {
        if (! onMainThread() || ! active)
            return;

        processor->releaseResources();
        active = false;
    }

    //==============================================================================
    std::int32_t process (const Process& data)
    {
        // Leaves before the processor or the scratch buffer is touched, as neither is prepared
        // without activate.
        if (! active || ! onAudioThread())
            return processError;

        // Read once per block, so a change of render mode takes effect at the next block and not
        // between two pieces.
        processor->setNonRealtime (offline.load (std::memory_order_relaxed));

        const auto frames = data.framesCount;
        const auto* in = data.inEvents;
        const auto numEvents = in != nullptr ? in->size (in) : 0u;
        // Index of the first event not yet applied. It only grows, so no event is applied twice.
        std::uint32_t next = 0;

        // An event timed at or past the block's end is applied after the block's last piece.
        const auto eventTime = [&] (std::uint32_t index)
        {
            // A null event counts as time 0: it falls due at once, and applyEvent then drops it,
            // so it can't hold up the loop.
            const auto* event = in->get (in, index);
            return event != nullptr ? event->time : 0u;
        };

        // With 512 frames, pieces of at most 256 and events at 0, 100 and 600, the loop applies
        // the first, plays 0 to 100, applies the second, plays 100 to 356 and 356 to 512, then
        // applies the third and stops.
        for (std::uint32_t start = 0;;)
        {
            // Events out of order are applied at once.
            while (next < numEvents && (eventTime (next) <= start || start >= frames))
                applyEvent (in->get (in, next++));

            // Tested after the events, so a block of zero frames still applies all of its changes.
            if (start >= frames)
                break;

            // The next event here is later than start, and pieceLength is at least 1, so end lies
            // beyond start and each round moves forward.
            const auto until = next < numEvents ? std::min (eventTime (next), frames) : frames;
            const auto end = std::min (until, start + pieceLength);
            playPiece (data, start, end - start);
            start = end;
        }

        // Sends out what tellHost has queued from the window since the last process or flush.
        if (data.outEvents != nullptr)
            edits.pushTo (*data.outEvents);

        // Clears bits left from before, which would tell the host that a channel holds one
        // constant value.
        for (std::uint32_t port = 0; data.audioOutputs != nullptr && port < data.audioOutputsCount; ++port)
            data.audioOutputs[port].constantMask = 0;

        // Never asks to be put to sleep, so the host keeps calling and the reverb's tail can ring
        // out after the input stops.
        return processContinue;
    }

    // Serves both process and flush. Events other than parameter values are ignored, gestures and
    // modulation among them.
    void applyEvent (const EventHeader* event) noexcept
    {
        // The size is compared before the cast, as a shorter event would be read past its end.
        if (event == nullptr || event->spaceId != coreEventSpace || event->type != eventParamValue
            || event->size < sizeof (EventParamValue))
            return;

        const auto& change = *reinterpret_cast<const EventParamValue*> (event);

        // Unknown ids give row -1 and are dropped. The value is already in plain units, so it
        // isn't converted from 0 to 1.
        if (const auto row = rowOf (change.paramId); row >= 0)
            processor->applyHostPlainValue (row, (float) change.value);
    }

    // Brings the input into the output buffers and lets the processor work there in place. The
    // length never exceeds pieceLength, which is what the processor and the scratch buffer are
    // prepared for.
    void playPiece (const Process& data, std::uint32_t start, std::uint32_t length)
    {
        const auto* input = data.audioInputsCount > 0 && data.audioInputs != nullptr ? &data.audioInputs[0] : nullptr;
        const auto* output = data.audioOutputsCount > 0 && data.audioOutputs != nullptr ? &data.audioOutputs[0] : nullptr;
        const auto numInputs = (std::uint32_t) processor->getTotalNumInputChannels();
        float* channels[2] {};

        // An output channel the host doesn't provide is played into scratch and lost. No start is
        // added there, as scratch is just one piece long and is reused for each piece.
        for (std::uint32_t channel = 0; channel < 2; ++channel)
        {
            auto* hostChannel =
                output != nullptr && output->data32 != nullptr && channel < output->channelCount ? output->data32[channel] : nullptr;
            channels[channel] = hostChannel != nullptr ? hostChannel + start : scratch.getWritePointer ((int) channel);
        }

        for (std::uint32_t channel = 0; channel < numInputs && channel < 2; ++channel)
        {
            const auto* hostChannel =
                input != nullptr && input->data32 != nullptr && channel < input->channelCount ? input->data32[channel] : nullptr;

            // A missing input channel becomes silence; otherwise the processor would take whatever
            // the output buffer held as its input.
            if (hostChannel == nullptr)
                std::fill_n (channels[channel], length, 0.0f);
            else if (hostChannel + start != channels[channel]) // in place, the input is there already
                std::memmove (channels[channel], hostChannel + start, sizeof (float) * length);
        }

        // view refers to the channels chosen above and copies nothing, so the result lands
        // directly in the host's buffers.
        view.setDataToReferTo (channels, 2, (int) length);

        // By now the output holds a copy of the input, so a suspended processor has to clear it or
        // the dry signal would be heard.
        if (processor->isSuspended())
            view.clear();
        else
            processor->processBlock (view, midi);
    }

    // Applies the events in list order and without regard to their times, as there is no audio
    // here for them to line up with.
    void flush (const InputEvents* in, const OutputEvents* out)
    {
        for (std::uint32_t i = 0, count = in != nullptr ? in->size (in) : 0u; i < count; ++i)
            applyEvent (in->get (in, i));

        if (out != nullptr)
            edits.pushTo (*out);
    }

    //==============================================================================
    // The window's edits reach the processor through the parameters; these hand them on to the
    // host. A host's own values never come back this way (applyHostPlainValue tells no one),
    // and a restore tells the host by a rescan instead.
    void parameterValueChanged (int index, float normalisedValue) override
    {
        // While load runs, each restored parameter would otherwise be queued as an edit of the
        // user's.
        if (restoring || ! juce::isPositiveAndBelow (index, (int) ids.size()))
            return;

        // Listeners receive 0 to 1 while the host expects plain values: in a linear range of 0 to
        // 100, 0.25 goes out as 25. The cast requires each parameter to be a RangedAudioParameter.
        const auto* parameter = processor->getParameters()[index];
        const auto plain = static_cast<const juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (normalisedValue);
        tellHost ({ WindowEdits::Kind::value, ids[(size_t) index], (double) plain });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        // Gestures carry no value, so the last field is just filled with 0.
        if (! restoring && juce::isPositiveAndBelow (index, (int) ids.size()))
            tellHost ({ starting ? WindowEdits::Kind::begin : WindowEdits::Kind::end, ids[(size_t) index], 0.0 });
    }

    // Queues the edit, which leaves with the next process or flush. The request makes a host that
    // isn't processing call flush, so the edit isn't stuck until playback starts.
    void tellHost (const WindowEdits::Edit& edit)
    {
        if (edits.push (edit) && hostParams != nullptr)
            hostParams->requestFlush (host);
    }

    //==============================================================================
    int rowOf (Id id) const noexcept { return id < ids.size() ? (int) id : -1; }

    bool paramInfo (std::uint32_t index, ParamInfo& info) const
    {
        if (index >= parameterTable.size())
            return false;

        const auto& row = parameterTable[index];
        // Clearing first leaves cookie null and module empty, and neither is set below.
        info = {};
        info.id = ids[index];
        // A choice is flagged as stepped and as an enumeration, so the host treats its values as
        // list entries and not as a continuous range.
        info.flags = paramIsAutomatable | (isChoice (row) ? paramIsStepped | paramIsEnum : 0u);
        copyName (info.name, nameSize, row.name);
        info.minValue = row.start;
        info.maxValue = row.end;
        info.defaultValue = row.defaultValue;
        return true;
    }

    bool valueToText (Id id, double value, char* buffer, std::uint32_t capacity) const
    {
        const auto row = rowOf (id);

        // Infinities and NaN are turned away here, since neither the limiting nor the rounding to
        // a list index gives a usable result for NaN.
        if (row < 0 || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
            return false;

        const auto& entry = parameterTable[(size_t) row];
        // Limited before it becomes an index, so the lookup stays within the table's range. For a
        // choice the value is then rounded: 2.6 gives index 3, the fourth name.
        const auto limited = juce::jlimit ((double) entry.start, (double) entry.end, value);
        const auto text = isChoice (entry) ? spaceNames[(int) std::lround (limited)] : valueText (limited, unitSuffix (entry));
        copyName (buffer, capacity, text.toRawUTF8());
        return true;
    }

    bool textToValue (Id id, const char* text, double& value) const
    {
        const auto row = rowOf (id);

        if (row < 0 || text == nullptr)
            return false;

        const auto& entry = parameterTable[(size_t) row];
        const auto typed = juce::String::fromUTF8 (text).trim();

        // A choice has to match a whole name, in upper or lower case; anything else is refused,
        // not guessed at.
        if (isChoice (entry))
        {
            const auto index = spaceNames.indexOf (typed, true);

            if (index < 0)
                return false;

            value = index;
            return true;
        }

        // Numbers outside the range are moved to its nearest end, where an unknown name above
        // fails.
        value = juce::jlimit ((double) entry.start, (double) entry.end, valueFromText (typed, unitSuffix (entry)));
        return true;
    }

    //==============================================================================
    bool save (const OutputStream& stream)
    {
        if (! onMainThread())
            return false;

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        const auto* bytes = static_cast<const char*> (state.getData());

        // The stream may take less than it is offered. A state of 10000 bytes, written at most
        // 4096 at a time, goes out as 4096, 4096 and 1808.
        for (std::uint64_t written = 0; written < state.getSize();)
        {
            const auto count = stream.write (&stream, bytes + written, state.getSize() - written);

            // Zero counts as a failure as well, as the loop would otherwise go on forever with a
            // stream that takes nothing.
            if (count <= 0)
                return false;

            written += (std::uint64_t) count;
        }

        return true;
    }

    bool load (const InputStream& stream)
    {
        if (! onMainThread())
            return false;

        // The stream doesn't announce its length, so everything is gathered first and the
        // processor is left alone until the whole state has arrived.
        std::vector<char> bytes;
        char block[4096];

        for (;;)
        {
            const auto count = stream.read (&stream, block, sizeof (block));

            // A count larger than the block would make the insert below read past its end.
            if (count < 0 || (std::uint64_t) count > sizeof (block))
                return false;

            if (count == 0)
                break;

            // Checked before the insert, so memory stays bounded. The limit of 104857600 bytes
            // also keeps the size within an int for restoreState.
            if (bytes.size() + (std::uint64_t) count > largestState)
                return false;

            bytes.insert (bytes.end(), block, block + count);
        }

        if (bytes.empty())
            return false;

        // Mutes the parameter listeners for the length of the restore; the single rescan below
        // tells the host instead.
        restoring = true;
        const auto restored = processor->restoreState (bytes.data(), (int) bytes.size());
        restoring = false;

        if (restored && hostParams != nullptr)
            hostParams->rescan (host, paramRescanValues);

        return restored;
    }

    //==============================================================================
    bool selectConfig (const PortConfig& config)
    {
        // The processor's bus layout is the one record of the chosen configuration: portInfo and
        // playPiece both read the input channel count from it.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet ((int) config.inputChannels));
        layout.outputBuses.add (juce::AudioChannelSet::stereo());

        return processor->setBusesLayout (layout);
    }

    bool portInfo (std::uint32_t index, bool isInput, AudioPortInfo& info) const
    {
        // There is one port in each direction, so 0 is the only valid index.
        if (index != 0)
            return false;

        const auto channels = isInput ? (std::uint32_t) processor->getTotalNumInputChannels() : 2u;
        info = {};
        info.id = 0;
        copyName (info.name, nameSize, isInput ? "Input" : "Output");
        info.flags = audioPortIsMain;
        info.channelCount = channels;
        info.portType = channels == 1 ? portMono : portStereo;

        // In place only where the ports match.
        info.inPlacePair = channels == 2 ? 0 : invalidId;
        return true;
    }

    //==============================================================================
    static const void* extension (const Plugin* plugin, const char* extensionId)
    {
        // The tables are static and shared by all instances, so each function finds its own
        // instance through the plugin pointer, and the host may keep a table's address.
        static const PluginAudioPorts audioPorts {
            [] (const Plugin*, bool) -> std::uint32_t { return 1; },
            [] (const Plugin* p, std::uint32_t index, bool isInput, AudioPortInfo* info)
            { return info != nullptr && of (p).portInfo (index, isInput, *info); },
        };

        static const PluginAudioPortsConfig audioPortsConfig {
            [] (const Plugin*) -> std::uint32_t { return (std::uint32_t) std::size (portConfigs); },
            [] (const Plugin*, std::uint32_t index, AudioPortsConfig* config)
            {
                if (config == nullptr || index >= std::size (portConfigs))
                    return false;

                const auto& entry = portConfigs[index];
                *config = {};
                config->id = entry.id;
                copyName (config->name, nameSize, entry.name);
                config->inputPortCount = config->outputPortCount = 1;
                config->hasMainInput = config->hasMainOutput = true;
                config->mainInputChannelCount = entry.inputChannels;
                config->mainInputPortType = entry.inputChannels == 1 ? portMono : portStereo;
                config->mainOutputChannelCount = 2;
                config->mainOutputPortType = portStereo;
                return true;
            },
            [] (const Plugin* p, Id configId)
            {
                auto& self = of (p);

                // The layout may change only while inactive, as activate prepares the processor
                // for the layout in force.
                if (self.active || ! self.onMainThread())
                    return false;

                for (const auto& entry : portConfigs)
                    if (entry.id == configId)
                        return self.selectConfig (entry);

                return false;
            },
        };

        static const PluginParams params {
            [] (const Plugin*) -> std::uint32_t { return (std::uint32_t) parameterTable.size(); },
            [] (const Plugin* p, std::uint32_t index, ParamInfo* info) { return info != nullptr && of (p).paramInfo (index, *info); },
            [] (const Plugin* p, Id id, double* value)
            {
                const auto row = of (p).rowOf (id);

                if (row < 0 || value == nullptr)
                    return false;

                *value = of (p).processor->getPlainValue (row);
                return true;
            },
            [] (const Plugin* p, Id id, double value, char* buffer, std::uint32_t capacity)
            { return of (p).valueToText (id, value, buffer, capacity); },
            [] (const Plugin* p, Id id, const char* text, double* value)
            { return value != nullptr && of (p).textToValue (id, text, *value); },
            [] (const Plugin* p, const InputEvents* in, const OutputEvents* out) { of (p).flush (in, out); },
        };

        static const PluginState state {
            [] (const Plugin* p, const OutputStream* stream) { return stream != nullptr && of (p).save (*stream); },
            [] (const Plugin* p, const InputStream* stream) { return stream != nullptr && of (p).load (*stream); },
        };

        static const PluginLatency latency { [] (const Plugin*) -> std::uint32_t { return 0; } };
        // Stays 0 until the first successful activation, which computes it from the sample rate.
        static const PluginTail tail { [] (const Plugin* p) -> std::uint32_t { return of (p).tailSamples; } };

        static const PluginRender render {
            [] (const Plugin*) { return false; },
            [] (const Plugin* p, std::int32_t mode)
            {
                // An unknown mode is refused and leaves the previous one in force.
                if (mode != renderRealtime && mode != renderOffline)
                    return false;

                of (p).offline.store (mode == renderOffline, std::memory_order_relaxed);
                return true;
            },
        };

        // These functions use the window without a null test, which holds because the table is
        // given out only once init has made the processor, and the window with it. The size is
        // fixed, so a host that asks for an adjusted size gets the current one.
        static const PluginGui gui {
            [] (const Plugin* p, const char* api, bool isFloating) { return of (p).window->isApiSupported (api, isFloating); },
            [] (const Plugin* p, const char** api, bool* isFloating)
            {
                // Only the platform's own window system, embedded in the host's window, is offered
                // as the preferred one.
                if (api == nullptr || isFloating == nullptr || ! of (p).window->isApiSupported (ClapWindow::nativeApi(), false))
                    return false;

                *api = ClapWindow::nativeApi();
                *isFloating = false;
                return true;
            },
            [] (const Plugin* p, const char* api, bool isFloating)
            { return of (p).onMainThread() && of (p).window->create (api, isFloating); },
            [] (const Plugin* p)
            {
                if (of (p).onMainThread())
                    of (p).window->destroy();
            },
            [] (const Plugin* p, double scale) { return of (p).window->setScale (scale); },
            [] (const Plugin* p, std::uint32_t* width, std::uint32_t* height)
            { return width != nullptr && height != nullptr && of (p).window->getSize (*width, *height); },
            [] (const Plugin*) { return false; },
            [] (const Plugin*, GuiResizeHints*) { return false; },
            [] (const Plugin* p, std::uint32_t* width, std::uint32_t* height)
            { return width != nullptr && height != nullptr && of (p).window->getSize (*width, *height); },
            [] (const Plugin* p, std::uint32_t width, std::uint32_t height) { return of (p).window->setSize (width, height); },
            [] (const Plugin* p, const Window* window)
            { return window != nullptr && of (p).onMainThread() && of (p).window->setParent (*window); },
            [] (const Plugin*, const Window*) { return false; },
            [] (const Plugin*, const char*) {},
            [] (const Plugin* p) { return of (p).window->show(); },
            [] (const Plugin* p) { return of (p).window->hide(); },
        };

#if JUCE_LINUX || JUCE_BSD
        static const PluginPosixFdSupport fdSupport {
            [] (const Plugin* p, int fd, std::uint32_t) { of (p).eventLoop->onFd (fd); },
        };
#endif

        if (extensionId == nullptr)
            return nullptr;

        const std::pair<const char*, const void*> extensions[] = {
            { extAudioPorts, &audioPorts },
            { extAudioPortsConfig, &audioPortsConfig },
            { extParams, &params },
            { extState, &state },
            { extLatency, &latency },
            { extTail, &tail },
            { extRender, &render },
            { extGui, &gui },
#if JUCE_LINUX || JUCE_BSD
            { extPosixFdSupport, &fdSupport },
#endif
        };

        // Names are compared by content, as the host's string has its own address. Before init has
        // made a processor the answer is nullptr, since the functions would reach through null
        // pointers.
        for (const auto& [name, table] : extensions)
            if (std::strcmp (extensionId, name) == 0)
                return of (plugin).processor != nullptr ? table : nullptr;

        return nullptr;
    }

    const Host* host;
    const HostThreadCheck* threadCheck = nullptr;
    const HostParams* hostParams = nullptr;

    // Members are destroyed in reverse order, so these three keep the window ahead of the event
    // loop and the processor, as the destructor does by hand.
    std::unique_ptr<Processor> processor;
    std::unique_ptr<HostEventLoop> eventLoop;
    std::unique_ptr<ClapWindow> window;
    std::array<Id, parameterTable.size()> ids {};
    WindowEdits edits;
    bool restoring = false;

    bool active = false;
    // Atomic because the render mode is set outside process, which reads it on the audio thread.
    // Relaxed order is enough, as no other data hangs on the flag.
    std::atomic<bool> offline { false };
    std::uint32_t pieceLength = longestPiece, tailSamples = 0;
    // Kept as members so that playPiece needs no new buffers; view owns no samples of its own.
    juce::AudioBuffer<float> scratch, view;
    // Nothing is put in here; it is there because processBlock asks for a buffer.
    juce::MidiBuffer midi;

    // Filled by position, so the functions have to follow the member order of Plugin. destroy
    // deletes the whole instance, this table included, so the host's pointer is dead afterwards.
    // minFrames is dropped, as pieces may be as short as one sample anyway.
    Plugin clapPlugin {
        &pluginDescriptor,
        nullptr,
        [] (const Plugin* p) { return of (p).init(); },
        [] (const Plugin* p) { delete &of (p); },
        [] (const Plugin* p, double rate, std::uint32_t, std::uint32_t maxFrames) { return of (p).activate (rate, maxFrames); },
        [] (const Plugin* p) { of (p).deactivate(); },
        [] (const Plugin* p) { return of (p).active; },
        [] (const Plugin*) {},
        [] (const Plugin* p)
        {
            // Without an activation there is no prepared processor to reset.
            if (of (p).active)
                of (p).processor->reset();
        },
        [] (const Plugin* p, const Process* data) { return data != nullptr ? of (p).process (*data) : (std::int32_t) processError; },
        extension,
        [] (const Plugin*) {},
    };
};
} // namespace

const PluginDescriptor& descriptor() { return pluginDescriptor; }

// The instance belongs to the host from here on and is freed by its destroy callback. It has no
// processor until the host calls init, and the host pointer is kept, so it has to outlive the
// instance.
const Plugin* createPlugin (const Host* host) { return (new Instance (host))->object(); }
} // namespace vorn::clap
