// The AAX format layer: describes the plug-in to an AAX host through the stand-in platform
// layer, creates processor instances for it, runs them from the native processing callback
// and carries their state as a "juce" chunk.

#include "standin/StandInAAX.h"

#include "../../engine/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace
{
using namespace standin_aax;

// The one chunk type getChunkSize, getChunk and setChunk accept; a request with another type gets
// errorInvalidArgument.
constexpr std::uint32_t stateChunkType = fourCharCode ("juce");

struct StemFormat
{
    // Built from the layout's position in the table and its channel count, so inserting or
    // reordering layouts changes the codes of those that move.
    std::uint32_t code;
    juce::AudioChannelSet layout;
};

// Every layout the framework's AAX layer knows, in its order; the plug-in is described once
// for each input/output pair its layout rule accepts.
const std::vector<StemFormat>& stemFormats()
{
    // Built on the first call and not changed afterwards, so the pointers findStemFormat returns
    // into it stay valid.
    static const std::vector<StemFormat> formats = []
    {
        const juce::AudioChannelSet layouts[] = { juce::AudioChannelSet::mono(),
                                                  juce::AudioChannelSet::stereo(),
                                                  juce::AudioChannelSet::createLCR(),
                                                  juce::AudioChannelSet::createLCRS(),
                                                  juce::AudioChannelSet::quadraphonic(),
                                                  juce::AudioChannelSet::create5point0(),
                                                  juce::AudioChannelSet::create5point1(),
                                                  juce::AudioChannelSet::create6point0(),
                                                  juce::AudioChannelSet::create6point1(),
                                                  juce::AudioChannelSet::create7point0(),
                                                  juce::AudioChannelSet::create7point1(),
                                                  juce::AudioChannelSet::create7point0SDDS(),
                                                  juce::AudioChannelSet::create7point1SDDS(),
                                                  juce::AudioChannelSet::create7point0point2(),
                                                  juce::AudioChannelSet::create7point1point2(),
                                                  juce::AudioChannelSet::ambisonic (1),
                                                  juce::AudioChannelSet::ambisonic (2),
                                                  juce::AudioChannelSet::ambisonic (3) };

        std::vector<StemFormat> result;

        // The size before the push is the layout's index: stereo gets makeStemFormat (1, 2). The
        // index keeps layouts of equal width apart: LCRS, quadraphonic and first-order ambisonic
        // all have four channels, but indices 3, 4 and 15.
        for (const auto& layout : layouts)
            result.push_back ({ makeStemFormat ((std::uint32_t) result.size(), (std::uint32_t) layout.size()), layout });

        return result;
    }();

    return formats;
}

// Returns null for a code outside the table, which prepare turns into errorInvalidArgument.
const StemFormat* findStemFormat (std::uint32_t code)
{
    for (const auto& format : stemFormats())
        if (format.code == code)
            return &format;

    return nullptr;
}

// Spaces and hyphens are dropped from the name, so one such as "My Plug-in" would end the
// identifier as MyPlugin. Renaming the plug-in therefore changes the identifier it is registered
// under.
juce::String effectIdentifier() { return "audio.ostrel." + juce::String (JucePlugin_Name).removeCharacters (" -"); }

std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    // The AudioProcessor constructor reads this setting to fill in its wrapperType, so it has to
    // be set before createPluginFilter and put back afterwards, or a later processor made by other
    // means would also take itself for an AAX one.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// One main bus each way. JUCE refuses a layout whose bus counts differ from the processor's, so
// giving the processor another bus means extending this too.
juce::AudioProcessor::BusesLayout mainLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// Raised and lowered by PluginInstance's constructor and destructor, and read by ACFCanUnloadNow.
// The processor describeEffect creates for its queries is not counted.
std::atomic<int> liveInstances { 0 };
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> frameworkInitialiser;

//==============================================================================
class PluginInstance final : public EffectInstance
{
public:
    PluginInstance()
        : processor (createProcessor())
    {
        ++liveInstances;
    }

    ~PluginInstance() override
    {
        // The editor refers to the processor, so it goes first, and through closeView, so that the
        // processor is told before the editor is deleted.
        closeView();
        processor->releaseResources();
        --liveInstances;
    }

    Result prepare (double sampleRate, std::int32_t maximumBlockSize, std::uint32_t inputStemFormat,
                    std::uint32_t outputStemFormat) override
    {
        const auto* input = findStemFormat (inputStemFormat);
        const auto* output = findStemFormat (outputStemFormat);

        // Refused before the processor is touched, so a bad argument leaves an earlier preparation
        // as it was.
        if (input == nullptr || output == nullptr || ! vorn::Engine::servesSampleRate (sampleRate) || maximumBlockSize <= 0)
            return errorInvalidArgument;

        if (! processor->setBusesLayout (mainLayout (input->layout, output->layout)))
            return errorInvalidArgument;

        // The processor may still be prepared from an earlier call, so its resources are released
        // before the new rate and length are set. The rate and length go in before prepareToPlay,
        // so that getSampleRate and getBlockSize already answer with the new values inside it.
        processor->releaseResources();
        processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        processor->prepareToPlay (sampleRate, maximumBlockSize);

        numInputs = input->layout.size();
        numOutputs = output->layout.size();
        // The processor works in place, so the buffer needs room for the wider side: mono to
        // stereo takes two channels. Its length also becomes the piece length in process.
        buffer.setSize (juce::jmax (numInputs, numOutputs), maximumBlockSize);
        return success;
    }

    // Blocks longer than prepared are played in pieces of the prepared length: nothing is
    // resized, allocated or locked on the audio thread.
    void process (const ProcessContext& context)
    {
        const auto numSamples = *context.bufferLength;
        const auto pieceLength = buffer.getNumSamples();

        // Prepared for 512 samples, a block of 1200 is played as 512, 512 and 176. The test on
        // pieceLength matters before the first prepare: the buffer is then empty and start would
        // never advance.
        for (int start = 0; start < numSamples && pieceLength > 0; start += pieceLength)
        {
            const auto length = juce::jmin (pieceLength, numSamples - start);
            // Refers to the samples of the member buffer without copying them, and only shortens
            // the length for the last piece.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), length);

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
            {
                // Channels beyond the inputs still hold the previous piece's output, so they are
                // cleared rather than left.
                if (channel < numInputs)
                    block.copyFrom (channel, 0, context.inputs[channel] + start, length);
                else
                    block.clear (channel, 0, length);
            }

            // JUCE leaves it to the wrapper to honour suspendProcessing; a suspended processor is
            // handled like a bypassed one.
            if (*context.bypass != 0 || processor->isSuspended())
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);

            // Only the output channels are handed back: from stereo to mono the buffer has two
            // channels and the second is dropped.
            for (int channel = 0; channel < numOutputs; ++channel)
                juce::FloatVectorOperations::copy (context.outputs[channel] + start, block.getReadPointer (channel), length);
        }
    }

    // processInstances casts the context's instance pointer to PluginInstance, so this must hand
    // out that exact type, not a base class pointer.
    void* getPrivateInstance() override { return this; }

    std::int32_t getNumParameters() override { return processor->getParameters().size(); }

    Result setParameterNormalised (std::int32_t index, float value) override
    {
        auto* parameter = processor->getParameters()[index];

        // JUCE's Array returns null for an index out of range, negative ones included, so this
        // covers every bad index.
        if (parameter == nullptr)
            return errorInvalidArgument;

        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
        return success;
    }

    // The size is found by serialising the whole state and discarding it, so it costs as much as
    // getChunk.
    Result getChunkSize (std::uint32_t chunkType, std::uint32_t* size) override
    {
        if (chunkType != stateChunkType || size == nullptr)
            return errorInvalidArgument;

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        *size = (std::uint32_t) state.getSize();
        return success;
    }

    Result getChunk (std::uint32_t chunkType, void* data, std::uint32_t size) override
    {
        if (chunkType != stateChunkType || data == nullptr)
            return errorInvalidArgument;

        juce::MemoryBlock state;
        processor->getStateInformation (state);

        // The state is serialised afresh here, so if its length has changed since getChunkSize the
        // call fails and writes nothing; the caller has to ask for the size again.
        if (state.getSize() != size)
            return errorInvalidArgument;

        state.copyTo (data, 0, size);
        return success;
    }

    Result setChunk (std::uint32_t chunkType, const void* data, std::uint32_t size) override
    {
        // setStateInformation takes an int, and a size above 2147483647 would not fit in it.
        if (chunkType != stateChunkType || data == nullptr || size > (std::uint32_t) std::numeric_limits<int>::max())
            return errorInvalidArgument;

        processor->setStateInformation (data, (int) size);
        return success;
    }

    Result openView (void** view) override
    {
        if (view == nullptr)
            return errorInvalidArgument;

        // A second call returns the editor already open. The instance keeps ownership, so the
        // caller's pointer is good only until closeView. A processor without an editor gives a
        // null view and errorUnimplemented.
        if (editor == nullptr)
            editor.reset (processor->createEditorIfNeeded());

        *view = editor.get();
        return editor != nullptr ? success : errorUnimplemented;
    }

    Result closeView() override
    {
        if (editor != nullptr)
        {
            // Makes the processor forget its active editor; otherwise the next
            // createEditorIfNeeded would return the deleted one. With no editor open, closeView
            // does nothing and still succeeds.
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }

        return success;
    }

private:
    // Declared before the editor, so it is destroyed after it.
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int numInputs = 0, numOutputs = 0;
};

EffectInstance* createInstance() { return new PluginInstance(); }

void processInstances (ProcessContext* const* contexts, std::int32_t numContexts)
{
    for (std::int32_t i = 0; i < numContexts; ++i)
    {
        const auto& context = *contexts[i];
        auto* instance = static_cast<PluginInstance*> (context.pluginInstance);

        // A context without an instance, or whose prepared flag is missing or zero, is skipped and
        // its outputs are not written; the others in the batch still run.
        if (instance != nullptr && context.isPrepared != nullptr && *context.isPrepared != 0)
            instance->process (context);
    }
}

//==============================================================================
Result describeComponent (EffectDescriptor& effect, const StemFormat& input, const StemFormat& output,
                          const juce::AudioProcessor& processor)
{
    auto* component = effect.newComponentDescriptor();

    if (component == nullptr)
        return errorNullObject;

    // The context the callback receives: audio, buffer length, the host's bypass, our
    // instance and prepared flag, and the side-chain slot every context carries (unused).
    component->addField (0, FieldKind::audioInput, 0);
    component->addField (1, FieldKind::audioOutput, 0);
    component->addField (2, FieldKind::bufferLength, sizeof (std::int32_t));
    component->addField (3, FieldKind::dataInPort, sizeof (std::int32_t));
    component->addField (4, FieldKind::privateData, sizeof (void*));
    component->addField (5, FieldKind::privateData, sizeof (std::int32_t));
    component->addField (6, FieldKind::placeholder, 0);

    auto* properties = component->newPropertyMap();

    if (properties == nullptr)
        return errorNullObject;

    // The ID depends on the pair of layouts, and the last argument picks the AudioSuite variant,
    // so each component carries two IDs.
    const auto nativeID = processor.getAAXPluginIDForMainBusConfig (input.layout, output.layout, false);
    const auto audioSuiteID = processor.getAAXPluginIDForMainBusConfig (input.layout, output.layout, true);

    properties->addProperty (propertyManufacturerID, JucePlugin_ManufacturerCode);
    properties->addProperty (propertyProductID, JucePlugin_PluginCode);
    properties->addProperty (propertyCanBypass, 1);
    properties->addProperty (propertyInputStemFormat, input.code);
    properties->addProperty (propertyOutputStemFormat, output.code);
    // Follows the processor: the generic interface is asked for only where it reports no editor of
    // its own.
    properties->addProperty (propertyUsesGenericGUI, processor.hasEditor() ? 0 : 1);
    properties->addProperty (propertyNativeID, nativeID);
    properties->addProperty (propertyAudioSuiteID, audioSuiteID);
    properties->addProperty (propertySupportsMultiMono, 1);
    properties->addProperty (propertyObservesTransportState, 1);

    if (const auto result = component->addProcessProc (processInstances, properties); result != success)
        return result;

    return effect.addComponent (component);
}

Result describeEffect (Collection& collection)
{
    auto* effect = collection.newDescriptor();

    if (effect == nullptr)
        return errorNullObject;

    // Serves only to answer questions about layouts, IDs and the editor, and is deleted on return.
    const auto processor = createProcessor();

    effect->addName (JucePlugin_Name);
    effect->addCategory (categorySpecialEffect | categoryHarmonic);
    effect->addCreateInstanceProc (createInstance);

    // Unlike in describeComponent, a missing map is no error here: the effect is then described
    // without these properties.
    if (auto* properties = effect->newPropertyMap())
    {
        properties->addProperty (effectPropertyHostBypass, 1);
        properties->addProperty (effectPropertyMultiMono, 1);
        properties->addProperty (effectPropertyAudioSuite, 1);
        properties->addProperty (effectPropertyPageTable, 0);
        effect->setProperties (properties);
    }

    for (const auto& input : stemFormats())
    {
        for (const auto& output : stemFormats())
        {
            // All 18 by 18 layouts, 324 pairs, are tried. A refused pair is passed over, while a
            // failure to describe an accepted one ends the whole description before the effect is
            // added.
            if (! processor->checkBusesLayoutSupported (mainLayout (input.layout, output.layout)))
                continue;

            if (const auto result = describeComponent (*effect, input, output, *processor); result != success)
                return result;
        }
    }

    // The identifier is a temporary string, so its text lasts only for the duration of this call.
    if (const auto result = collection.addEffect (effectIdentifier().toRawUTF8(), effect); result != success)
        return result;

    collection.setManufacturerName (JucePlugin_Manufacturer);
    collection.addPackageName (JucePlugin_Desc);
    collection.addPackageName (JucePlugin_Name);
    collection.setPackageVersion (JucePlugin_VersionCode);
    return success;
}

class Factory final : public ModuleFactory
{
public:
    Result getEffectDescriptions (Collection* collection) override
    {
        return collection != nullptr ? describeEffect (*collection) : errorNullObject;
    }
};
} // namespace

//==============================================================================
// Windows takes the export list from exports.def; elsewhere the symbols are made visible here
// and the version script hides everything else.
#if defined(_WIN32)
#define VORN_AAX_EXPORT extern "C"
#else
#define VORN_AAX_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

VORN_AAX_EXPORT Result ACFStartup()
{
    // Repeated startups keep the first initialiser and are not counted, so a single ACFShutdown
    // undoes them all.
    if (frameworkInitialiser == nullptr)
        frameworkInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    return success;
}

VORN_AAX_EXPORT Result ACFShutdown()
{
    // Processors and editors rely on JUCE's message manager, so they should be gone before this.
    frameworkInitialiser.reset();
    return success;
}

VORN_AAX_EXPORT Result ACFGetSDKVersion (std::uint64_t* version)
{
    if (version == nullptr)
        return errorInvalidArgument;

    *version = sdkVersion;
    return success;
}

VORN_AAX_EXPORT Result ACFGetClassFactory (ModuleFactory** factory)
{
    if (factory == nullptr)
        return errorInvalidArgument;

    // One factory serves every caller and lives as long as the module; callers borrow it and must
    // not delete it.
    static Factory moduleFactory;
    *factory = &moduleFactory;
    return success;
}

// Any result but success means "not yet": with one instance still alive, its code must stay
// loaded.
VORN_AAX_EXPORT Result ACFCanUnloadNow() { return liveInstances.load() == 0 ? success : errorUnimplemented; }

// Registration belongs to the host's plug-in database; there is nothing to record here.
VORN_AAX_EXPORT Result ACFRegisterPlugin() { return success; }
VORN_AAX_EXPORT Result ACFRegisterComponent() { return success; }
