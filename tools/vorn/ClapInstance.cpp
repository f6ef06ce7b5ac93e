/*
 * Loads a CLAP module from disk, creates the first plug-in it lists and drives it as a JUCE
 * plug-in instance. openClapModule brings the module and plug-in up and hands both to Instance,
 * which looks up the extensions and adds one ClapParameter for each parameter described to it. A
 * parameter change becomes an event in the instance's pending list, which either the next process
 * call or an immediate flush delivers. Teardown runs in reverse: stop, deactivate, destroy the
 * plug-in, then deinit and unload the module.
 */
#include "ClapInstance.h"

#include "../../builds/clap/ClapInterface.h"

#include <VornVersion.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vorn
{
namespace
{
using namespace clap;

/** The loaded module: its entry's init and deinit around everything made from it. */
class LoadedModule
{
public:
    // RTLD_NOW resolves the module's symbols here, so an unresolved function fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    explicit LoadedModule (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        handle = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle != nullptr)
            entry = static_cast<const PluginEntry*> (dlsym (handle, "clap_entry"));

        // A module of another major version, or one whose init fails, gets its entry reset to
        // null, so the destructor does not call deinit without a successful init. The handle stays
        // set, which lets openClapModule tell this case from a failed dlopen.
        if (entry != nullptr && entry->clapVersion.major == 1 && entry->init (path.toRawUTF8()))
            factory = static_cast<const PluginFactory*> (entry->getFactory (pluginFactoryId));
        else
            entry = nullptr;
    }

    // The entry lives inside the module, so deinit has to run before dlclose unmaps it.
    ~LoadedModule()
    {
        if (entry != nullptr)
            entry->deinit();

        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    const PluginEntry* entry = nullptr;
    const PluginFactory* factory = nullptr;

    JUCE_DECLARE_NON_COPYABLE (LoadedModule)
};

class Instance;

/** A plug-in parameter as the framework's hosting sees one: a fraction of its range. */
class ClapParameter final : public juce::HostedAudioProcessorParameter
{
public:
    ClapParameter (Instance& ownerToUse, const ParamInfo& infoToUse);

    float getValue() const override { return value; }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return normalised (info.defaultValue); }
    juce::String getName (int maximumLength) const override { return juce::String (info.name).substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    // A stepped range counts both ends: 0 to 3 has 4 steps. The large number is JUCE's convention
    // for a continuous parameter.
    int getNumSteps() const override { return isStepped() ? (int) std::lround (info.maxValue - info.minValue) + 1 : 0x7fffffff; }
    bool isDiscrete() const override { return isStepped(); }
    juce::String getParameterID() const override { return juce::String (info.id); }

    // Maps a fraction to the plug-in's own range, rounding stepped parameters to a whole value:
    // 0.5 of a stepped 0 to 3 is 1.5, which becomes 2.
    double plain (float normalisedValue) const
    {
        const auto exact = info.minValue + (double) normalisedValue * (info.maxValue - info.minValue);
        return isStepped() ? std::round (exact) : exact;
    }

    // The inverse of plain: -15 in a range of -60 to 0 gives 0.75. An empty range gives 0 instead
    // of dividing by zero.
    float normalised (double plainValue) const
    {
        return info.maxValue > info.minValue ? (float) ((plainValue - info.minValue) / (info.maxValue - info.minValue)) : 0.0f;
    }

    // Declared before value because the constructor calls normalised, which reads info, to
    // initialise value.
    const ParamInfo info;

private:
    bool isStepped() const { return (info.flags & paramIsStepped) != 0; }

    Instance& owner;
    // Starts from the plug-in's current value; setValue then stores the clamped fraction, not
    // rounded to a step.
    float value;
};

//==============================================================================
class Instance final : public juce::AudioPluginInstance
{
public:
    // The extension lookups go through plugin, so plugin must be declared, and thus initialised,
    // before the extension pointers.
    Instance (std::unique_ptr<LoadedModule> moduleToUse, const Plugin* pluginToUse)
        : AudioPluginInstance (BusesProperties()
                                   .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          module (std::move (moduleToUse)),
          plugin (pluginToUse),
          params (extension<PluginParams> (extParams)),
          state (extension<PluginState> (extState)),
          configs (extension<PluginAudioPortsConfig> (extAudioPortsConfig)),
          render (extension<PluginRender> (extRender)),
          tail (extension<PluginTail> (extTail))
    {
        // Without the parameters extension the count is 0 and construction still succeeds;
        // isComplete reports the lack afterwards.
        for (std::uint32_t i = 0, count = params != nullptr ? params->count (plugin) : 0; i < count; ++i)
        {
            ParamInfo info {};

            // An index the plug-in does not describe is skipped, so hosted parameter indices need
            // not match the plug-in's. Values are therefore addressed by id.
            if (params->getInfo (plugin, i, &info))
                addHostedParameter (std::make_unique<ClapParameter> (*this, info));
        }
    }

    // The plug-in must be inactive before it is destroyed. The module member goes after this body,
    // so the plug-in's code is still mapped while destroy runs.
    ~Instance() override
    {
        releaseResources();
        plugin->destroy (plugin);
    }

    // Value and state calls use these two pointers without a null check, so an instance that fails
    // this must not be handed out. The other extensions are optional and tested where used.
    bool isComplete() const { return params != nullptr && state != nullptr; }

    //==============================================================================
    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = description.descriptiveName = plugin->desc->name;
        description.manufacturerName = plugin->desc->vendor;
        description.version = plugin->desc->version;
        description.pluginFormatName = "CLAP";
        description.category = "Fx";
        description.fileOrIdentifier = juce::String::fromUTF8 (plugin->desc->id);
        description.numInputChannels = getTotalNumInputChannels();
        description.numOutputChannels = getTotalNumOutputChannels();
        description.isInstrument = false;
    }

    const juce::String getName() const override { return plugin->desc->name; }

    // The output has to be stereo. Mono input is accepted only when the plug-in offers port
    // configurations, since prepareToPlay must select one for it.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto inputs = layout.getMainInputChannels();
        return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() && (inputs == 2 || (inputs == 1 && configs != nullptr));
    }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        // A port configuration may only be selected, and the plug-in only activated, while it is
        // inactive, so a repeated prepare first stops the earlier run.
        releaseResources();

        // Stereo in is the plug-in's first configuration, mono in its second.
        if (configs != nullptr)
            configs->select (plugin, getTotalNumInputChannels() == 1 ? 1 : 0);

        if (render != nullptr)
            render->set (plugin, isNonRealtime() ? renderOffline : renderRealtime);

        // Blocks may hold 1 to maximumBlockSize frames, with the maximum raised to at least 1. If
        // activation or the start of processing is refused, active is false and processBlock gives
        // silence.
        active =
            plugin->activate (plugin, sampleRate, 1, (std::uint32_t) juce::jmax (1, maximumBlockSize)) && plugin->startProcessing (plugin);
        rate = sampleRate;
    }

    void releaseResources() override
    {
        // Makes repeated calls harmless: prepareToPlay and the destructor both come here whatever
        // the state.
        if (! active)
            return;

        plugin->stopProcessing (plugin);
        plugin->deactivate (plugin);
        active = false;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (! active)
        {
            buffer.clear();
            return;
        }

        // In place: the plug-in reads its input from the buffer it writes.
        auto* const channels = const_cast<float**> (buffer.getArrayOfWritePointers());
        // With mono input the plug-in reads channel 0 alone but still writes channels 0 and 1, so
        // the buffer needs two channels in either case.
        AudioBuffer input { channels, nullptr, (std::uint32_t) getTotalNumInputChannels(), 0, 0 };
        AudioBuffer output { channels, nullptr, 2, 0, 0 };
        Process data {};
        // In CLAP, -1 says that the host has no steady sample clock.
        data.steadyTime = -1;
        data.framesCount = (std::uint32_t) buffer.getNumSamples();
        data.audioInputs = &input;
        data.audioOutputs = &output;
        data.audioInputsCount = data.audioOutputsCount = 1;
        data.inEvents = &pendingEvents;

        // After an error the buffer may hold partial output or the untouched input, so it is
        // silenced.
        if (plugin->process (plugin, &data) == processError)
            buffer.clear();

        // Cleared only after process, which reads the events through pendingEvents; left in place
        // they would be sent again with the next block.
        pending.clear();
    }

    using AudioPluginInstance::processBlock;

    // The plug-in gives its tail in samples: 96000 at 48 kHz is 2 seconds. Before a successful
    // prepare, or after a release, this is 0.
    double getTailLengthSeconds() const override
    {
        return tail != nullptr && active && rate > 0.0 ? (double) tail->get (plugin) / rate : 0.0;
    }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override
    {
        destination.reset();
        // The plug-in may save in several writes. Each is appended whole, and returning the full
        // size tells it nothing is left over.
        const OutputStream out { &destination,
                                 [] (const OutputStream* stream, const void* bytes, std::uint64_t size) -> std::int64_t
                                 {
                                     static_cast<juce::MemoryBlock*> (stream->ctx)->append (bytes, (size_t) size);
                                     return (std::int64_t) size;
                                 } };
        state->save (plugin, &out);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        // The stream borrows the caller's bytes without copying, which is enough because it is
        // used only during this load. A negative size counts as empty.
        juce::MemoryInputStream bytes (data, (size_t) juce::jmax (0, sizeInBytes), false);
        // One read returns at most 1 MiB, so the size fits JUCE's int. The plug-in reads on until
        // it gets 0 at the end of the data.
        const InputStream in {
            &bytes,
            [] (const InputStream* stream, void* buffer, std::uint64_t size) -> std::int64_t
            { return static_cast<juce::MemoryInputStream*> (stream->ctx)->read (buffer, (int) juce::jmin (size, (std::uint64_t) 1 << 20)); }
        };
        state->load (plugin, &in);
    }

    //==============================================================================
    /** The plug-in's own text for a value, and its reading of typed text. */
    juce::String valueText (Id id, double value) const
    {
        // If the plug-in has no text for the value, the plain number is shown.
        char text[256] {};
        return params->valueToText (plugin, id, value, text, sizeof (text)) ? juce::String::fromUTF8 (text) : juce::String (value);
    }

    bool valueOfText (Id id, const juce::String& text, double& value) const
    {
        return params->textToValue (plugin, id, text.toRawUTF8(), &value);
    }

    double currentValue (Id id) const
    {
        double value = 0.0;
        params->getValue (plugin, id, &value);
        return value;
    }

    /** A value set between blocks, for the next block's start. */
    void queue (Id id, double value)
    {
        // Several changes before one block are kept in the order they were made, even for the same
        // parameter.
        pending.push_back (paramValueEvent (id, 0, value));

        // Outside processing the plug-in takes it at once, so its value reads back.
        if (! active)
        {
            // The list is emptied after the flush so that the first block does not deliver these
            // events a second time.
            params->flush (plugin, &pendingEvents, nullptr);
            pending.clear();
        }
    }

private:
    // Gives null where the plug-in lacks the extension. The cast trusts the caller to pair the
    // type with the matching id.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    using Pending = std::vector<EventParamValue>;

    // Declared first of the members, so destroyed last of them: the pointers below lead into code
    // and data the module holds.
    std::unique_ptr<LoadedModule> module;
    const Plugin* plugin;
    const PluginParams* params;
    const PluginState* state;
    const PluginAudioPortsConfig* configs;
    const PluginRender* render;
    const PluginTail* tail;
    Pending pending;
    // A view of pending as a CLAP event list. It keeps the address of that member, and the header
    // pointers it returns last only until pending changes.
    const InputEvents pendingEvents { &pending,
                                      [] (const InputEvents* list) { return (std::uint32_t) static_cast<Pending*> (list->ctx)->size(); },
                                      [] (const InputEvents* list, std::uint32_t index) -> const EventHeader*
                                      { return &(*static_cast<Pending*> (list->ctx))[index].header; } };
    bool active = false;
    double rate = 0.0;
};

ClapParameter::ClapParameter (Instance& ownerToUse, const ParamInfo& infoToUse)
    : info (infoToUse),
      owner (ownerToUse),
      value (normalised (ownerToUse.currentValue (infoToUse.id)))
{}

void ClapParameter::setValue (float newValue)
{
    // The clamped fraction is kept here for getValue, while the plug-in receives the value in its
    // own range.
    value = juce::jlimit (0.0f, 1.0f, newValue);
    owner.queue (info.id, plain (value));
}

juce::String ClapParameter::getText (float normalisedValue, int maximumLength) const
{
    return owner.valueText (info.id, plain (normalisedValue)).substring (0, maximumLength);
}

float ClapParameter::getValueForText (const juce::String& text) const
{
    double plainValue = 0.0;
    // Text the plug-in cannot read leaves the parameter at its present fraction.
    return owner.valueOfText (info.id, text, plainValue) ? normalised (plainValue) : value;
}

// Offers no host extensions and ignores the plug-in's requests. It has static storage because a
// plug-in may keep the pointer for its whole life.
const Host host {
    interfaceVersion,
    nullptr,
    "vorn",
    "Ostrel",
    "https://ostrel.audio",
    VORN_VERSION_STRING,
    [] (const Host*, const char*) -> const void* { return nullptr; },
    [] (const Host*) {},
    [] (const Host*) {},
    [] (const Host*) {},
};
} // namespace

std::unique_ptr<juce::AudioPluginInstance> openClapModule (const juce::File& file, juce::String& error)
{
    auto module = std::make_unique<LoadedModule> (file);

    if (module->factory == nullptr || module->factory->getPluginCount (module->factory) < 1)
    {
        // A null handle means dlopen itself failed, and dlerror then has the reason. Otherwise the
        // file loaded but offers no usable plug-in.
        error = module->handle == nullptr ? juce::String (dlerror()) : juce::String ("it has no CLAP plug-in");
        return nullptr;
    }

    const auto* descriptor = module->factory->getPluginDescriptor (module->factory, 0);
    const auto* plugin = descriptor != nullptr ? module->factory->createPlugin (module->factory, &host, descriptor->id) : nullptr;

    if (plugin == nullptr || ! plugin->init (plugin))
    {
        // CLAP wants a created plug-in destroyed even when its init fails. No Instance owns it
        // yet, so that happens here, before module unloads.
        if (plugin != nullptr)
            plugin->destroy (plugin);

        error = "its plug-in does not start";
        return nullptr;
    }

    // From here the instance owns both module and plug-in, so the early return below releases them
    // through its destructor.
    auto instance = std::make_unique<Instance> (std::move (module), plugin);

    if (! instance->isComplete())
    {
        error = "its plug-in has no parameters or state";
        return nullptr;
    }

    return instance;
}
} // namespace vorn
