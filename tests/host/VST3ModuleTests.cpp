// The built VST3 module, loaded the way hosts load it: its exports and factory read directly,
// then an instance created through the framework's VST3 hosting.

#include <VornVersion.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../GoldenContract.h"
#include "../SignalCompare.h"
#include "Vst3Hosting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using vorn::test::ConnectedPlugin;
using vorn::test::LoadedModule;

// Declared outside the anonymous namespace: with internal linkage and no implementation in
// sight, the optimiser may assume nothing implements it and call the pure virtual directly.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};

namespace
{
using vorn::test::makeClicksAndNoise;
using vorn::test::worstWindowErrorDb;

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

const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

juce::String toJuceString (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

} // namespace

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
        EXPECT_STREQ (info.version, VORN_VERSION_STRING);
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

    vorn::test::MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultTrue);
    compatibility->release();

    const std::string text (stream.bytes.begin(), stream.bytes.end());
    const auto json = juce::JSON::parse (text);
    ASSERT_TRUE (json.isArray()) << text;
    ASSERT_EQ (json.size(), 1);
    EXPECT_EQ (json[0]["New"].toString(), "ABCDEF019182FAEB4F73746C56726E63");
    ASSERT_TRUE (json[0]["Old"].isArray());
    EXPECT_EQ (json[0]["Old"].size(), 0);
}

// Hosts build their generic controls and automation lanes from the controller's parameter
// information: the space must arrive as a list of its names, and nothing else as a list.
TEST (VST3Module, ControllerDescribesTheSpaceAsAListOfItsNames)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    const ConnectedPlugin plugin (*module.factory);
    ASSERT_TRUE (plugin.isConnected());

    const auto parameters = plugin.parameters();
    ASSERT_EQ (parameters.size(), vorn::golden::parameters.size() + 1);
    auto lists = 0;

    for (const auto& info : parameters)
    {
        const auto title = toJuceString (info.title);
        SCOPED_TRACE (title);
        const auto isList = (info.flags & Vst::ParameterInfo::kIsList) != 0;

        if (title != vorn::findParameter (vorn::parameterIds::space)->name)
        {
            EXPECT_FALSE (isList);
            continue;
        }

        ++lists;
        EXPECT_TRUE (isList);
        EXPECT_TRUE ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0);
        ASSERT_EQ (info.stepCount, 29);

        Vst::String128 text {};
        ASSERT_EQ (plugin.controller->getParamStringByValue (info.id, 3.0 / 29.0, text), kResultOk);
        EXPECT_EQ (toJuceString (text), "Airship Hangar");
    }

    EXPECT_EQ (lists, 1);
}

// Saved projects and automation refer to a parameter by the number the framework derives
// from its ID: these numbers, in host order, must never change.
TEST (VST3Module, ParameterNumbersStayWhatSavedProjectsReferTo)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    const ConnectedPlugin plugin (*module.factory);
    ASSERT_TRUE (plugin.isConnected());

    juce::StringArray numbers;

    for (const auto& info : plugin.parameters())
        numbers.add (juce::String (info.id));

    EXPECT_EQ (numbers.joinIntoString (" "), "1213131218 3327366 100358090 856962240 1041119974 113126854 1167368257 "
                                             "104998682 1387149340 109637894 1141971201 1652125811");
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
    EXPECT_EQ (types[0]->version, VORN_VERSION_STRING);
    EXPECT_FALSE (types[0]->isInstrument);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    // The plug-in's parameters in table order, then the layer's bypass, off.
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), (int) vorn::golden::parameters.size() + 1);

    for (size_t i = 0; i < vorn::golden::parameters.size(); ++i)
    {
        const auto& row = vorn::golden::parameters[i];
        EXPECT_EQ (parameters[(int) i]->getName (100), row.name);
        EXPECT_NEAR (parameters[(int) i]->getValue(), (row.defaultValue - row.start) / (row.end - row.start), 1.0e-6f) << row.name;
    }

    EXPECT_EQ (parameters.getLast()->getName (100), "Bypass");
    EXPECT_EQ (parameters.getLast()->getValue(), 0.0f);

    // The longest space rings for seconds, far past the old fixed two.
    EXPECT_GT (instance->getTailLengthSeconds(), 6.0);
    EXPECT_LT (instance->getTailLengthSeconds(), 10.0);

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

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadHostedInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    const auto bundle = juce::File (VORN_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        return {};

    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
}

/** Runs the signal through in blocks, calling a change before each block: offline, as a bounce
    does, or, with a real-time start, as an audio device calls a plug-in, each block from that
    sample on at its time on the wall clock, for long enough for a change made there to land. */
void play (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize,
           const std::function<void (int)>& beforeBlock, int realTimeFrom = -1)
{
    instance.setNonRealtime (realTimeFrom < 0);
    juce::MidiBuffer midi;
    auto due = 0.0;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        beforeBlock (start);

        if (realTimeFrom >= 0 && start >= realTimeFrom && start < realTimeFrom + (int) (0.3 * 48000.0))
        {
            if (start == realTimeFrom)
                due = juce::Time::getMillisecondCounterHiRes();

            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            due += 1000.0 * blockSize / 48000.0;
        }

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, audio.getNumSamples() - start));
        instance.processBlock (block, midi);
    }
}

void bounce (
    juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, const std::function<void (int)>& beforeBlock = [] (int) {},
    int blockSize = 256)
{
    play (instance, audio, blockSize, beforeBlock);
}

double errorDb (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int from)
{
    double error = 0.0, energy = 0.0;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = from; i < expected.getNumSamples(); ++i)
        {
            error += juce::square ((double) actual.getSample (channel, i) - expected.getSample (channel, i));
            energy += juce::square ((double) expected.getSample (channel, i));
        }
    }

    return 10.0 * std::log10 (error / energy + 1e-300);
}

constexpr int spaceParameter = 9, lengthParameter = 4;

/** A bounce made as the command-line host makes it: every value set, then prepared. */
juce::AudioBuffer<float> referenceBounce (const juce::AudioBuffer<float>& input, int space, float length, int blockSize = 256)
{
    auto instance = loadHostedInstance();
    auto output = input;

    if (instance == nullptr)
        return {};

    instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) space / 29.0f);
    instance->getParameters()[lengthParameter]->setValueNotifyingHost ((length - 1.0f) / 99.0f);
    instance->prepareToPlay (48000.0, blockSize);
    bounce (
        *instance, output, [] (int) {}, blockSize);
    instance->releaseResources();
    return output;
}

} // namespace

// A project reopened and bounced at once plays what it holds from its first block, whether
// the host restores before or after preparing, as it would play from a fresh start.
TEST (VST3Module, AProjectReopenedAndBouncedAtOncePlaysWhatItHolds)
{
    constexpr int glassVase = 26;
    const auto input = makeClicksAndNoise (96000);
    const auto expected = referenceBounce (input, glassVase, 60.0f);
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples());

    juce::MemoryBlock project;
    {
        auto source = loadHostedInstance();
        ASSERT_NE (source, nullptr);
        source->getParameters()[spaceParameter]->setValueNotifyingHost ((float) glassVase / 29.0f);
        source->getParameters()[lengthParameter]->setValueNotifyingHost ((60.0f - 1.0f) / 99.0f);
        source->getStateInformation (project);
    }

    for (const auto restoreFirst : { true, false })
    {
        SCOPED_TRACE (restoreFirst ? "restored, then prepared" : "prepared, then restored");
        auto instance = loadHostedInstance();
        ASSERT_NE (instance, nullptr);

        if (restoreFirst)
            instance->setStateInformation (project.getData(), (int) project.getSize());

        instance->prepareToPlay (48000.0, 256);

        if (! restoreFirst)
            instance->setStateInformation (project.getData(), (int) project.getSize());

        auto output = input;
        bounce (*instance, output);
        instance->releaseResources();

        EXPECT_LE (errorDb (output, expected, 0), -100.0);
    }
}

// Automation of "space" or "length" in a bounce, through the host's offline process mode, lands
// on the automation point: before it the render is untouched, sample for sample; from the end
// of its 20 ms fade on it is the render that had the new setting from the start, tail and all.
TEST (VST3Module, AChangeAutomatedInABounceLandsOnItsAutomationPoint)
{
    constexpr int glacier = 1, motelBathroom = 17;
    constexpr int changeAt = 94 * 1024; // 2.005 s: a block boundary at 256 and at 1024
    const auto input = makeClicksAndNoise (5 * 48000);

    struct Change
    {
        const char* name;
        int space;
        float length;
    };

    for (const auto blockSize : { 256, 1024 })
    {
        // The bounces with a change are compared sample for sample with this instance's own
        // bounce without it: another instance may start its cycles elsewhere, and round differently.
        auto instance = loadHostedInstance();
        ASSERT_NE (instance, nullptr);

        const auto bounceWith = [&] (const Change& change)
        {
            instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) glacier / 29.0f);
            instance->getParameters()[lengthParameter]->setValueNotifyingHost (1.0f);
            instance->prepareToPlay (48000.0, blockSize);

            auto output = input;
            bounce (
                *instance, output,
                [&] (int start)
                {
                    if (start == changeAt)
                    {
                        instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) change.space / 29.0f);
                        instance->getParameters()[lengthParameter]->setValueNotifyingHost ((change.length - 1.0f) / 99.0f);
                    }
                },
                blockSize);
            instance->releaseResources();
            return output;
        };

        const auto unchanged = bounceWith ({ "none", glacier, 100.0f });

        for (const auto& change : { Change { "space", motelBathroom, 100.0f }, Change { "length", glacier, 30.0f } })
        {
            SCOPED_TRACE (testing::Message() << change.name << " at " << blockSize << "-sample blocks");
            const auto fresh = referenceBounce (input, change.space, change.length, blockSize);
            const auto output = bounceWith (change);

            auto takesEffect = 0;

            while (takesEffect < output.getNumSamples() && output.getSample (0, takesEffect) == unchanged.getSample (0, takesEffect)
                   && output.getSample (1, takesEffect) == unchanged.getSample (1, takesEffect))
                ++takesEffect;

            // The fade's raised cosine leaves the old render within its first samples.
            EXPECT_GE (takesEffect, changeAt);
            EXPECT_LE (takesEffect, changeAt + 48);
            EXPECT_LE (worstWindowErrorDb (output, fresh, changeAt + 960), -60.0);
        }
    }
}

// Played in real time through the module, a space automated at a point is fully in service
// (caught up, faded, exact) within 100 ms of audio of that point, at every block size.
TEST (VST3Module, InRealTimeAnAutomatedSpaceIsInServiceWithin100Milliseconds)
{
    constexpr int glacier = 1, motelBathroom = 17;
    constexpr int changeAt = 94 * 1024;
    const auto input = makeClicksAndNoise (changeAt + 48000);

    for (const auto blockSize : { 64, 256, 1024 })
    {
        SCOPED_TRACE (testing::Message() << blockSize << "-sample blocks");
        const auto fresh = referenceBounce (input, motelBathroom, 100.0f, blockSize);

        auto instance = loadHostedInstance();
        ASSERT_NE (instance, nullptr);
        instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) glacier / 29.0f);
        instance->prepareToPlay (48000.0, blockSize);

        auto output = input;
        play (
            *instance, output, blockSize,
            [&] (int start)
            {
                if (start == changeAt)
                    instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) motelBathroom / 29.0f);
            },
            changeAt);
        instance->releaseResources();

        auto inService = 0;

        while (changeAt + inService < output.getNumSamples() && worstWindowErrorDb (output, fresh, changeAt + inService) > -60.0)
            inService += 48;

        EXPECT_LE (inService, 4800);
    }
}

// A project restored through the module while a bounce runs plays the restored space and
// length from the restore on, exactly, its tail included.
TEST (VST3Module, AProjectRestoredDuringABounceIsExactFromTheRestore)
{
    constexpr int glacier = 1, motelBathroom = 17;
    constexpr int restoreAt = 94 * 1024;
    const auto input = makeClicksAndNoise (restoreAt + 48000);
    const auto fresh = referenceBounce (input, motelBathroom, 60.0f);

    juce::MemoryBlock project;
    {
        auto source = loadHostedInstance();
        ASSERT_NE (source, nullptr);
        source->getParameters()[spaceParameter]->setValueNotifyingHost ((float) motelBathroom / 29.0f);
        source->getParameters()[lengthParameter]->setValueNotifyingHost ((60.0f - 1.0f) / 99.0f);
        source->getStateInformation (project);
    }

    auto instance = loadHostedInstance();
    ASSERT_NE (instance, nullptr);
    instance->getParameters()[spaceParameter]->setValueNotifyingHost ((float) glacier / 29.0f);
    instance->prepareToPlay (48000.0, 256);

    auto output = input;
    bounce (*instance, output,
            [&] (int start)
            {
                if (start == restoreAt)
                    instance->setStateInformation (project.getData(), (int) project.getSize());
            });
    instance->releaseResources();

    EXPECT_LE (worstWindowErrorDb (output, fresh, restoreAt), -60.0);
}
