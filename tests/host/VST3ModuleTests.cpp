// The built VST3 module, loaded the way hosts load it: its exports and factory read directly,
// then an instance created through the framework's VST3 hosting.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

using namespace Steinberg;

// Declared outside the anonymous namespace: with internal linkage and no implementation in
// sight, the optimiser may assume nothing implements it and call the pure virtual directly.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};

namespace
{
using Bytes = std::array<unsigned char, 16>;

// The class-ID words of each factory class, in factory order.
constexpr juce::uint32 prefixWord = 0xABCDEF01, manufacturerWord = 0x4F73746C, pluginWord = 0x56726E63;
constexpr juce::uint32 secondWords[] = { 0x9182FAEB, 0x1234ABCD, 0xC0DEF00D };

Bytes bigEndianLayout (juce::uint32 a, juce::uint32 b, juce::uint32 c, juce::uint32 d)
{
    Bytes bytes {};
    const juce::uint32 words[] = { a, b, c, d };

    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (w * 4 + i)] = (unsigned char) (words[w] >> (24 - 8 * i));

    return bytes;
}

// On Windows the first word is stored little-endian and the second as its bytes 2, 3, 0, 1.
Bytes windowsLayout (juce::uint32 a, juce::uint32 b, juce::uint32 c, juce::uint32 d)
{
    auto bytes = bigEndianLayout (a, b, c, d);
    std::reverse (bytes.begin(), bytes.begin() + 4);
    std::swap (bytes[4], bytes[5]);
    std::swap (bytes[6], bytes[7]);
    return bytes;
}

const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

class StringStream final : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64* pos) override { *pos = (int64) text.size(); return kResultOk; }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        text.append (static_cast<const char*> (buffer), (size_t) numBytes);

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    std::string text;
};

class LoadedModule
{
public:
    LoadedModule()
    {
        handle = dlopen (VORN_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        if (auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);

        if (auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*) ()> (dlsym (handle, "ModuleExit")))
                exit();

            dlclose (handle);
        }
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};
} // namespace

TEST (VST3Module, ClassIdLayoutsFromTheFourWords)
{
    const Bytes windowsComponent { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 0x4F, 0x73, 0x74, 0x6C, 0x56, 0x72, 0x6E, 0x63 };
    EXPECT_EQ (windowsLayout (prefixWord, secondWords[0], manufacturerWord, pluginWord), windowsComponent);
    EXPECT_EQ (manufacturerWord, (juce::uint32) juce::ByteOrder::bigEndianInt ("Ostl"));
    EXPECT_EQ (pluginWord, (juce::uint32) juce::ByteOrder::bigEndianInt ("Vrnc"));
}

TEST (VST3Module, ExportsOnlyTheModuleEntryPoints)
{
    juce::ChildProcess nm;
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", VORN_VST3_MODULE }));
    const auto symbols = juce::StringArray::fromLines (nm.readAllProcessOutput().trim());

    juce::StringArray names;

    for (const auto& line : symbols)
        if (line.containsChar (' '))
            names.add (line.fromLastOccurrenceOf (" ", false, false));

    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "GetPluginFactory,ModuleEntry,ModuleExit");
}

TEST (VST3Module, FactoryListsComponentControllerAndCompatibilityClasses)
{
    LoadedModule module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo factoryInfo;
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Ostrel");
    EXPECT_EQ (factoryInfo.flags, 16);
    EXPECT_STRNE (factoryInfo.url, "");
    EXPECT_STRNE (factoryInfo.email, "");

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory2::iid, (void**) &factory2), kResultOk);
    ASSERT_EQ (module.factory->countClasses(), 3);

    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    const char* subCategories[] = { "Fx", "Fx", "" };

    for (int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (index);
        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);

        EXPECT_STREQ (info.category, categories[index]);
        EXPECT_STREQ (info.subCategories, subCategories[index]);
        EXPECT_STREQ (info.name, "Vorn Lo-Fi Convolution Reverb Free Demo");
        EXPECT_STREQ (info.vendor, "Ostrel");
        EXPECT_STREQ (info.version, "1.6.5");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info.classFlags, 0u);

        Bytes cid;
        std::memcpy (cid.data(), info.cid, 16);
        EXPECT_EQ (cid, bigEndianLayout (prefixWord, secondWords[index], manufacturerWord, pluginWord));
    }

    PClassInfo2 beyond;
    EXPECT_NE (factory2->getClassInfo2 (3, &beyond), kResultOk);
    factory2->release();
}

TEST (VST3Module, CompatibilityObjectSaysTheComponentReplacesNothing)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    PClassInfo info;
    ASSERT_EQ (module.factory->getClassInfo (2, &info), kResultOk);

    void* object = nullptr;
    ASSERT_EQ (module.factory->createInstance (info.cid, compatibilityIid, &object), kResultOk);
    auto* compatibility = static_cast<IPluginCompatibility*> (object);

    StringStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultTrue);
    compatibility->release();

    const auto json = juce::JSON::parse (stream.text);
    ASSERT_TRUE (json.isArray()) << stream.text;
    ASSERT_EQ (json.size(), 1);
    EXPECT_EQ (json[0]["New"].toString(), "ABCDEF019182FAEB4F73746C56726E63");
    ASSERT_TRUE (json[0]["Old"].isArray());
    EXPECT_EQ (json[0]["Old"].size(), 0);
}

TEST (VST3Module, HostedInstanceShowsElevenParametersPlusBypassAndKeepsItsState)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // The module file sits in <bundle>.vst3/Contents/<architecture>-linux/.
    const auto bundle = juce::File (VORN_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_EQ (bundle.getFileExtension(), ".vst3");
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Vorn Lo-Fi Convolution Reverb Free Demo");
    EXPECT_EQ (types[0]->manufacturerName, "Ostrel");
    EXPECT_EQ (types[0]->version, "1.6.5");
    EXPECT_FALSE (types[0]->isInstrument);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    const auto& parameters = instance->getParameters();
    const juce::StringArray expectedNames { "Reverb", "Lo-Fi", "Input", "PreDelay", "Length", "Width",
                                            "Preamp", "Noise", "Flutter", "Space", "Output", "Bypass" };
    const float expectedDefaults[] = { 0.5f, 0.0f, 0.5f, 19.0f / 199.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f };
    ASSERT_EQ (parameters.size(), expectedNames.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), expectedNames[i]);
        EXPECT_NEAR (parameters[i]->getValue(), expectedDefaults[i], 1.0e-6f) << expectedNames[i];
    }

    EXPECT_EQ (instance->getTailLengthSeconds(), 2.0);

    juce::MemoryBlock state;
    parameters[0]->setValueNotifyingHost (0.25f);
    parameters[9]->setValueNotifyingHost (3.0f / 29.0f);
    instance->getStateInformation (state);

    parameters[0]->setValueNotifyingHost (0.9f);
    parameters[9]->setValueNotifyingHost (0.0f);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_NEAR (parameters[0]->getValue(), 0.25f, 1.0e-6f);
    EXPECT_NEAR (parameters[9]->getValue(), 3.0f / 29.0f, 1.0e-6f);
    EXPECT_EQ (parameters[9]->getCurrentValueAsText(), "Airship Hangar");

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 100)));
    instance->releaseResources();
}
