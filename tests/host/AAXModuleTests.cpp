// The built AAX module, loaded by a host of ours through its entry points: the description it
// gives, its state chunk, and its sound against the VST3 build's.

#include "../../builds/aax/standin/StandInAAX.h"
#include "../HeapCallCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace standin_aax;

namespace
{
// Plays host to the built AAX module: loads it, lets it describe itself, then creates instances
// and renders through the pointers it registered. The Recorded types implement the host's side of
// the description, handing the module the objects it asks for and keeping what it says. Most tests
// call describe() first, because the effect it returns holds the instance creator and, per
// component, the render callback. Sound and state are checked against the VST3 build hosted
// through JUCE, with both builds given the same settings. An instance must be deleted while the
// module is still loaded.
struct RecordedPropertyMap final : PropertyMap
{
    Result addProperty (std::uint32_t property, std::int64_t value) override
    {
        entries.emplace_back (property, value);
        return success;
    }

    // Keeps the order of the calls and any repeated property, so comparing with an expected list
    // checks both.
    std::vector<std::pair<std::uint32_t, std::int64_t>> entries;
};

struct RecordedComponent final : ComponentDescriptor
{
    Result addField (std::uint32_t index, FieldKind kind, std::uint32_t size) override
    {
        fields.push_back ({ index, kind, size });
        return success;
    }

    // The map stays owned here while the module gets a plain pointer. Growth of the vector moves
    // only the unique_ptr, so pointers handed out earlier stay valid.
    PropertyMap* newPropertyMap() override { return maps.emplace_back (std::make_unique<RecordedPropertyMap>()).get(); }

    Result addProcessProc (ProcessProc proc, PropertyMap* map) override
    {
        processProc = proc;
        // The cast holds only for maps that newPropertyMap of these recorders handed out, which
        // are the only ones the module is given.
        properties = static_cast<RecordedPropertyMap*> (map);
        return success;
    }

    struct Field
    {
        std::uint32_t index;
        FieldKind kind;
        std::uint32_t size;
    };
    std::vector<Field> fields;
    std::vector<std::unique_ptr<RecordedPropertyMap>> maps;
    RecordedPropertyMap* properties = nullptr;
    ProcessProc processProc = nullptr;
};

struct RecordedEffect final : EffectDescriptor
{
    ComponentDescriptor* newComponentDescriptor() override { return owned.emplace_back (std::make_unique<RecordedComponent>()).get(); }
    // Creating a component does not list it: one that is made but not added stays in owned and is
    // missing from components. The order of adding is what the tests index by, mono input at 0 and
    // stereo input at 1.
    Result addComponent (ComponentDescriptor* c) override
    {
        components.push_back (static_cast<RecordedComponent*> (c));
        return success;
    }
    Result addName (const char* name) override
    {
        names.push_back (name);
        return success;
    }
    Result addCategory (std::uint32_t bits) override
    {
        // Bits gather over several calls: 0x2000 and then 0x0040 would leave 0x2040.
        category |= bits;
        return success;
    }
    PropertyMap* newPropertyMap() override { return maps.emplace_back (std::make_unique<RecordedPropertyMap>()).get(); }
    Result setProperties (PropertyMap* map) override
    {
        properties = static_cast<RecordedPropertyMap*> (map);
        return success;
    }
    Result addCreateInstanceProc (CreateInstanceProc proc) override
    {
        createInstance = proc;
        return success;
    }

    std::vector<std::unique_ptr<RecordedComponent>> owned;
    std::vector<RecordedComponent*> components;
    std::vector<std::string> names;
    std::uint32_t category = 0;
    std::vector<std::unique_ptr<RecordedPropertyMap>> maps;
    RecordedPropertyMap* properties = nullptr;
    CreateInstanceProc createInstance = nullptr;
};

struct RecordedCollection final : Collection
{
    EffectDescriptor* newDescriptor() override
    {
        // With canSupplyDescriptors off this returns null, which is how a test plays a host that
        // cannot supply a descriptor.
        return canSupplyDescriptors ? owned.emplace_back (std::make_unique<RecordedEffect>()).get() : nullptr;
    }

    Result addEffect (const char* id, EffectDescriptor* effect) override
    {
        effects.emplace_back (id, static_cast<RecordedEffect*> (effect));
        return success;
    }

    Result setManufacturerName (const char* name) override
    {
        manufacturer = name;
        return success;
    }
    Result addPackageName (const char* name) override
    {
        packageNames.push_back (name);
        return success;
    }
    Result setPackageVersion (std::uint32_t version) override
    {
        packageVersion = version;
        return success;
    }

    bool canSupplyDescriptors = true;
    std::vector<std::unique_ptr<RecordedEffect>> owned;
    std::vector<std::pair<std::string, RecordedEffect*>> effects;
    std::string manufacturer;
    std::vector<std::string> packageNames;
    std::uint32_t packageVersion = 0;
};

// Holds the module open for its own lifetime. Any of the pointers may be null after construction,
// so users check handle and factory first, as the fixture's SetUp does.
class LoadedAAXModule
{
public:
    // RTLD_NOW resolves every function at load, so a missing dependency fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    LoadedAAXModule()
        : handle (dlopen (VORN_AAX_MODULE, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;

        startup = symbol<StartupFunction> ("ACFStartup");
        shutdown = symbol<ShutdownFunction> ("ACFShutdown");
        getFactory = symbol<GetClassFactoryFunction> ("ACFGetClassFactory");
        getVersion = symbol<GetSDKVersionFunction> ("ACFGetSDKVersion");
        canUnload = symbol<CanUnloadNowFunction> ("ACFCanUnloadNow");

        // The factory is asked for only after a successful startup. If either step fails it stays
        // null, so one check of factory covers both.
        if (startup != nullptr && startup() == success && getFactory != nullptr)
            getFactory (&factory);
    }

    ~LoadedAAXModule()
    {
        if (handle == nullptr)
            return;

        // Shutdown is code inside the module, so it has to run before dlclose can unmap it.
        if (shutdown != nullptr)
            shutdown();

        dlclose (handle);
    }

    template <typename Function>
    Function symbol (const char* name)
    {
        // dlsym gives null for a name the module does not export, and the cast passes that on. The
        // caller must name the right function type, as nothing checks it.
        return reinterpret_cast<Function> (dlsym (handle, name));
    }

    void* handle = nullptr;
    StartupFunction startup = nullptr;
    ShutdownFunction shutdown = nullptr;
    GetClassFactoryFunction getFactory = nullptr;
    GetSDKVersionFunction getVersion = nullptr;
    CanUnloadNowFunction canUnload = nullptr;
    ModuleFactory* factory = nullptr;
};

// The framework's default plug-in IDs: a base code plus the places of the input and output
// layouts in its list, where disabled is 0, mono 1 and stereo 2.
std::int64_t defaultPluginID (int inputPlace, int outputPlace, bool audioSuite)
{
    // The places are added, not merged as bits, since the base's low bytes are already 0x61. Mono
    // to stereo gives 0x6a636161 + 0x0102 = 0x6a636263, and stereo to stereo 0x6a636363; OR would
    // lose the mono 1.
    return (audioSuite ? 0x6a796161 : 0x6a636161) + ((inputPlace << 8) | outputPlace);
}

// Stereo noise between -0.3 and 0.3, the same for the same seed and length: a random 0.75 becomes
// (1.5 - 1) * 0.3 = 0.15. Channel 0 is filled completely before channel 1, so another length
// changes what channel 1 gets.
juce::AudioBuffer<float> noiseBlock (int samples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, samples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);

    return buffer;
}

std::unique_ptr<juce::AudioPluginInstance> createVST3Instance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // The binary lies in an architecture folder inside Contents, so three steps up reach the
    // bundle, which is what the format scans.
    const auto bundle = juce::File (VORN_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (types, bundle.getFullPathName());

    juce::String error;
    // Null when the bundle holds no plug-in or it cannot be created; the error text is dropped, so
    // callers check the pointer.
    return types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

// The same settings for both builds, as normalised values in parameter order; noise off.
const float settings[] = { 0.6f, 0.3f, 0.55f, 0.1f, 0.8f, 0.7f, 0.25f, 0.0f, 0.2f, 27.0f / 29.0f, 0.45f };
} // namespace

// GoogleTest builds a new fixture for each test, so the module is loaded, started and shut down
// around every one and the collection starts empty.
class AAXModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (module.handle, nullptr) << dlerror();
        ASSERT_NE (module.factory, nullptr);
    }

    // Meant to be called once per test: the collection only grows, so a second call would break
    // the count of one. at() throws when nothing was recorded, which ends the test instead of
    // reading an empty vector.
    RecordedEffect& describe()
    {
        EXPECT_EQ (module.factory->getEffectDescriptions (&collection), success);
        EXPECT_EQ (collection.effects.size(), 1u);
        return *collection.effects.at (0).second;
    }

    // Owns the effect and also stores the integers that the render context points to, so they
    // outlive each callback. Copying one would delete the effect twice.
    struct Instance
    {
        ~Instance() { delete effect; }

        EffectInstance* effect = nullptr;
        std::int32_t bypass = 0, prepared = 1, length = 0;
    };

    void process (Instance& instance, juce::AudioBuffer<float>& buffer, ProcessProc proc)
    {
        instance.length = buffer.getNumSamples();
        ProcessContext context;
        context.inputs = buffer.getArrayOfWritePointers();
        // Inputs and outputs are the same channels, so rendering replaces the buffer's contents. A
        // test that needs the input afterwards keeps its own copy.
        context.outputs = buffer.getArrayOfWritePointers();
        context.bufferLength = &instance.length;
        context.bypass = &instance.bypass;
        context.isPrepared = &instance.prepared;
        context.pluginInstance = instance.effect->getPrivateInstance();
        // The callback takes an array of contexts and its length; here there is a single one.
        ProcessContext* contexts[] = { &context };
        proc (contexts, 1);
    }

    std::vector<char> chunkOf (EffectInstance& instance)
    {
        // The size is asked for first, and the chunk is then fetched into a buffer of exactly that
        // size.
        std::uint32_t size = 0;
        EXPECT_EQ (instance.getChunkSize (fourCharCode ("juce"), &size), success);
        std::vector<char> chunk (size);
        EXPECT_EQ (instance.getChunk (fourCharCode ("juce"), chunk.data(), size), success);
        return chunk;
    }

    LoadedAAXModule module;
    RecordedCollection collection;
};

TEST_F (AAXModule, ExportsExactlyTheSevenEntryPoints)
{
    juce::ChildProcess nm;
    // Lists only the symbols the module defines in its dynamic table, leaving out those it
    // imports.
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", VORN_AAX_MODULE }));
    juce::StringArray names;

    // Each line ends with the symbol's name, so "0000000000001234 T ACFStartup" yields
    // "ACFStartup".
    for (const auto& line : juce::StringArray::fromLines (nm.readAllProcessOutput().trim()))
        names.add (line.fromLastOccurrenceOf (" ", false, false));

    // Sorting makes the comparison independent of the order nm prints in. One extra exported name
    // fails it as surely as a missing one.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","),
               "ACFCanUnloadNow,ACFGetClassFactory,ACFGetSDKVersion,ACFRegisterComponent,ACFRegisterPlugin,ACFShutdown,ACFStartup");

    std::uint64_t version = 0;
    EXPECT_EQ (module.getVersion (&version), success);
    EXPECT_NE (version, 0u);
    EXPECT_TRUE (juce::File (VORN_AAX_MODULE).getFullPathName().contains ("Vorn Lo-Fi Convolution Reverb Free Demo.aaxplugin/Contents/"));
}

TEST_F (AAXModule, DescriptionCarriesTheIdentityAndTwoStereoOutputComponents)
{
    auto& effect = describe();

    EXPECT_EQ (collection.effects[0].first, "audio.ostrel.VornLoFiConvolutionReverbFreeDemo");
    EXPECT_EQ (collection.manufacturer, "Ostrel");
    EXPECT_EQ (collection.packageNames,
               (std::vector<std::string> { "Vorn Lo-Fi Convolution Reverb Free Demo", "Vorn Lo-Fi Convolution Reverb Free Demo" }));
    EXPECT_EQ (collection.packageVersion, 0x10605u);
    EXPECT_EQ (effect.names, std::vector<std::string> { "Vorn Lo-Fi Convolution Reverb Free Demo" });
    EXPECT_EQ (effect.category, 0x2040u);
    ASSERT_NE (effect.properties, nullptr);
    EXPECT_EQ (effect.properties->entries, (std::vector<std::pair<std::uint32_t, std::int64_t>> { { effectPropertyHostBypass, 1 },
                                                                                                  { effectPropertyMultiMono, 1 },
                                                                                                  { effectPropertyAudioSuite, 1 },
                                                                                                  { effectPropertyPageTable, 0 } }));
    EXPECT_NE (effect.createInstance, nullptr);

    ASSERT_EQ (effect.components.size(), 2u);
    // Each row pairs the value expected under property 51 with the input layout's place in the
    // default ID, mono first and then stereo.
    const std::pair<std::uint32_t, int> inputs[] = { { 0x00000001, 1 }, { 0x00010002, 2 } };

    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto& component = *effect.components[i];
        ASSERT_NE (component.properties, nullptr);
        EXPECT_NE (component.processProc, nullptr);

        const std::vector<std::pair<std::uint32_t, std::int64_t>> expected {
            { 11, 0x4F73746C },
            { 12, 0x56726E63 },
            { 60, 1 },
            { 51, inputs[i].first },
            { 52, 0x00010002 },
            { 151, 0 },
            { 13, defaultPluginID (inputs[i].second, 2, false) },
            { 14, defaultPluginID (inputs[i].second, 2, true) },
            { 304, 1 },
            { 309, 1 },
        };
        // Compares whole lists, so an added, missing or reordered property fails too.
        EXPECT_EQ (component.properties->entries, expected);

        std::vector<FieldKind> kinds;

        for (const auto& field : component.fields)
            kinds.push_back (field.kind);

        EXPECT_EQ (kinds,
                   (std::vector<FieldKind> { FieldKind::audioInput, FieldKind::audioOutput, FieldKind::bufferLength, FieldKind::dataInPort,
                                             FieldKind::privateData, FieldKind::privateData, FieldKind::placeholder }));
        EXPECT_EQ (component.fields[3].size, 4u);
    }
}

TEST_F (AAXModule, MissingDescriptorFailsWithNullObjectAndAddsNothing)
{
    collection.canSupplyDescriptors = false;
    // Calls the factory directly because describe() expects success and one effect. The checks
    // below also require that no name or version was set before the failure.
    EXPECT_EQ (module.factory->getEffectDescriptions (&collection), -20004);
    EXPECT_TRUE (collection.effects.empty());
    EXPECT_TRUE (collection.manufacturer.empty());
    EXPECT_TRUE (collection.packageNames.empty());
    EXPECT_EQ (collection.packageVersion, 0u);
}

TEST_F (AAXModule, SoundsTheSameAsTheVST3BuildAndBypassPassesThrough)
{
    auto& effect = describe();
    Instance aax;
    aax.effect = effect.createInstance();
    ASSERT_EQ (aax.effect->getNumParameters(), 11);

    auto vst3 = createVST3Instance();
    ASSERT_NE (vst3, nullptr);

    for (int i = 0; i < 11; ++i)
    {
        // Both builds are addressed by index, which relies on their listing the parameters in the
        // same order.
        aax.effect->setParameterNormalised (i, settings[i]);
        vst3->getParameters()[i]->setValueNotifyingHost (settings[i]);
    }

    ASSERT_EQ (aax.effect->prepare (48000.0, 512, stemFormatStereo, stemFormatStereo), success);
    vst3->prepareToPlay (48000.0, 512);

    // Component 1 takes stereo input, matching the stereo formats prepared above.
    const auto proc = effect.components[1]->processProc;
    juce::MidiBuffer midi;
    double worst = 0.0, level = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        auto viaAAX = noiseBlock (512, block);
        // The copy has its own samples, so the in-place AAX render does not touch what the VST3
        // build receives.
        auto viaVST3 = viaAAX;
        process (aax, viaAAX, proc);
        vst3->processBlock (viaVST3, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                worst = std::max (worst, (double) std::abs (viaAAX.getSample (c, i) - viaVST3.getSample (c, i)));
                level = std::max (level, (double) std::abs (viaAAX.getSample (c, i)));
            }
    }

    EXPECT_LT (worst, 1.0e-6);
    // Two silent renders would also agree, so the output has to be clearly audible for the
    // comparison to mean anything.
    EXPECT_GT (level, 0.01);

    // The context points at this integer, so the next callback sees the change without a new
    // prepare. Bypassed samples must match exactly, not just closely.
    aax.bypass = 1;
    const auto input = noiseBlock (512, 99);
    auto bypassed = input;
    process (aax, bypassed, proc);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (bypassed.getSample (c, i), input.getSample (c, i));

    vst3->releaseResources();
}

TEST_F (AAXModule, StateChunkIsTheVST3ProcessorStateAndRestoresIntoIt)
{
    auto& effect = describe();
    Instance aax;
    aax.effect = effect.createInstance();
    auto vst3 = createVST3Instance();
    ASSERT_NE (vst3, nullptr);

    for (int i = 0; i < 11; ++i)
    {
        aax.effect->setParameterNormalised (i, settings[i]);
        vst3->getParameters()[i]->setValueNotifyingHost (settings[i]);
    }

    const auto chunk = chunkOf (*aax.effect);
    // Eight bytes of header and a closing zero make nine, so a longer chunk has some XML text in
    // it.
    ASSERT_GT (chunk.size(), 9u);

    // The hosted VST3 state wraps the component's state, which begins with the processor's
    // block and goes on with the framework's private data.
    juce::MemoryBlock vst3State;
    vst3->getStateInformation (vst3State);
    auto xml = juce::AudioProcessor::getXmlFromBinary (vst3State.getData(), (int) vst3State.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);

    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding (component->getAllSubText());
    // The component's state may be longer because of the framework's data behind it, so only its
    // first chunk.size() bytes are compared. This check keeps memcmp inside the buffer.
    ASSERT_GE (componentState.getSize(), chunk.size());
    EXPECT_EQ (std::memcmp (componentState.getData(), chunk.data(), chunk.size()), 0);

    // The AAX chunk alone restores into a fresh VST3 instance.
    auto fresh = createVST3Instance();
    // Reuses the VST3 wrapper but replaces the component's whole state with the chunk, so nothing
    // of the framework's trailing data can help the restore.
    component->deleteAllTextElements();
    component->addTextElement (juce::MemoryBlock (chunk.data(), chunk.size()).toBase64Encoding());
    juce::MemoryBlock restored;
    juce::AudioProcessor::copyXmlToBinary (*xml, restored);
    fresh->setStateInformation (restored.getData(), (int) restored.getSize());

    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR (fresh->getParameters()[i]->getValue(), settings[i], 1.0e-6f) << i;

    // And into a fresh AAX instance, which then saves the same chunk.
    Instance other;
    other.effect = effect.createInstance();
    EXPECT_EQ (other.effect->setChunk (fourCharCode ("juce"), chunk.data(), (std::uint32_t) chunk.size()), success);
    EXPECT_EQ (chunkOf (*other.effect), chunk);
    // A chunk under an ID other than "juce" must be refused, even though its bytes are good.
    EXPECT_NE (other.effect->setChunk (fourCharCode ("abcd"), chunk.data(), (std::uint32_t) chunk.size()), success);
}

TEST_F (AAXModule, ViewShowsTheEditorAndInstancesKeepTheModuleLoaded)
{
    auto& effect = describe();
    {
        // The inner scope deletes the instance before the last check, as the module may report
        // that it can unload only once no instance is left.
        Instance aax;
        aax.effect = effect.createInstance();
        EXPECT_NE (module.canUnload(), success);

        void* view = nullptr;
        ASSERT_EQ (aax.effect->openView (&view), success);
        EXPECT_NE (view, nullptr);
        EXPECT_EQ (aax.effect->closeView(), success);
    }
    EXPECT_EQ (module.canUnload(), success);
}

// A rate no plug-in should run at is refused at preparation. The render callback allocates,
// frees and locks nothing, for blocks as prepared and longer ones (played in pieces), and what
// it renders is the same either way.
TEST_F (AAXModule, RefusesAbsurdRatesAndRendersWithoutHeapOrLockAtAnyBlockLength)
{
    auto& effect = describe();
    Instance aax;
    aax.effect = effect.createInstance();

    // The last two lie above 2147483647, the largest signed 32-bit integer, so they also cover
    // rates that would not survive a conversion to int.
    for (const auto rate : { 0.0, 1.0, 7999.0, 768001.0, 2147483648.0, 4294967294.0 })
        EXPECT_EQ (aax.effect->prepare (rate, 512, stemFormatStereo, stemFormatStereo), errorInvalidArgument) << rate;

    const auto proc = effect.components[1]->processProc;
    // 16384 samples divide evenly by both block lengths, into 64 blocks of 256 or 16 of 1024. A
    // length that does not divide it would make the copies run past the end.
    const auto input = noiseBlock (16 * 1024, 7);
    const auto render = [&] (int blockLength)
    {
        // Always prepared for 256, so blocks of 1024 are four times what was announced. Both
        // renders use one instance, so they agree only if preparing again clears what the earlier
        // one left.
        EXPECT_EQ (aax.effect->prepare (48000.0, 256, stemFormatStereo, stemFormatStereo), success);
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        vorn::test::HeapCalls calls;

        // One block as prepared first, uncounted; every block after it is counted, the first
        // longer one included.
        juce::AudioBuffer<float> first (2, 256);
        // A new AudioBuffer's samples are not initialised, so it is cleared to keep chance values
        // out of the render.
        first.clear();
        process (aax, first, proc);

        for (int start = 0; start < output.getNumSamples(); start += blockLength)
        {
            juce::AudioBuffer<float> block (2, blockLength);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, blockLength);

#if VORN_COUNTS_HEAP_CALLS
            // Only the callback and the process() helper run inside the count, so the helper
            // itself must not allocate. The block's buffer is made outside it.
            calls += vorn::test::countHeapCalls ([&] { process (aax, block, proc); });
#else
            process (aax, block, proc);
#endif

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, start, block, c, 0, blockLength);
        }

        // In a build without the counter nothing is ever added to calls, and only the comparison
        // of the two renders tests anything.
        EXPECT_EQ (calls.allocations + calls.frees + calls.locks, 0) << blockLength;
        return output;
    };

    const auto asPrepared = render (256);
    const auto longer = render (1024);
    double worst = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < asPrepared.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (asPrepared.getSample (c, i) - longer.getSample (c, i)));

    EXPECT_LT (worst, 1.0e-6);
}
