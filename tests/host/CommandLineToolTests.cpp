// The vorn program, run as its own process against the built module: a render equals hosting
// the module here, the other commands report what the module holds, and bad input fails with
// one clear line and leaves no file behind.

#include "../GoldenContract.h"
#include "../ImageDetail.h"
#include "../SignalCompare.h"
#include "FactoryPresetTable.h"

#include <VornVersion.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <string_view>
#include <vector>

#include <unistd.h>

// The build names the program; without it every test here fails in SetUp.
#ifndef VORN_CLI
#define VORN_CLI ""
#endif

namespace
{
constexpr float oneStepOf24Bits = 1.0f / 8388608.0f;
constexpr int defaultBlock = 512; // vorn's block size when none is given

juce::File vornProgram() { return juce::File (juce::String (VORN_CLI)); }

// The module file sits in <bundle>.vst3/Contents/<architecture>-linux/.
juce::File bundle() { return juce::File (VORN_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory(); }

struct Run
{
    juce::String output; // stdout and stderr together
    juce::uint32 exitCode = 0;
};

Run runVorn (const juce::StringArray& arguments, bool needsDisplay = false)
{
    juce::StringArray command;

    // The plug-in's window needs an X display: a virtual one, with a screen that holds the
    // window at twice its size.
    if (needsDisplay)
        command.addArray (juce::StringArray { "xvfb-run", "-a", "-s", "-screen 0 1920x1440x24" });

    command.add (vornProgram().getFullPathName());
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command))
        return { "could not start " + command.joinIntoString (" "), 255 };

    Run run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = process.getExitCode();
    return run;
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    if (reader == nullptr)
        return audio;

    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true))
        return {};

    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = reader->bitsPerSample;
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), 24, juce::StringPairArray(), 0));

    if (writer == nullptr)
        return false;

    juce::ignoreUnused (stream.release());
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

// A decaying tone on the left and decaying noise on the right, well below full scale.
juce::AudioBuffer<float> makeInput (int channels, int length)
{
    juce::AudioBuffer<float> input (channels, length);
    juce::Random random (7);

    for (int i = 0; i < length; ++i)
    {
        const auto envelope = 0.25f * std::exp (-(float) i / 4000.0f);
        input.setSample (0, i, envelope * std::sin (0.0575f * (float) i));

        if (channels > 1)
            input.setSample (1, i, envelope * (random.nextFloat() * 2.0f - 1.0f));
    }

    return input;
}

struct HostSetting
{
    const char* name;
    float normalised;
};

// A plain value as the host sets it: normalised over the parameter's linear range.
HostSetting hostSetting (const char* id, double value)
{
    const auto& row = *vorn::findParameter (id);
    return { row.name, (float) ((value - row.start) / (row.end - row.start)) };
}

/** The module hosted in this process, set up and fed as the tool does it. */
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                          const std::vector<HostSetting>& settings)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle().getFullPathName());

    if (types.isEmpty())
        return {};

    juce::String error;
    const auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (plugin == nullptr)
        return {};

    for (const auto& setting : settings)
    {
        auto found = false;

        for (auto* parameter : plugin->getParameters())
        {
            if (parameter->getName (64) == setting.name)
            {
                parameter->setValueNotifyingHost (setting.normalised);
                found = true;
            }
        }

        if (! found)
            return {};
    }

    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, blockSize);

    // The plug-in copies a mono input to both sides itself, so a stereo copy is the same input.
    const auto tail = juce::roundToInt (plugin->getTailLengthSeconds() * sampleRate);
    juce::AudioBuffer<float> audio (2, input.getNumSamples() + tail);
    audio.clear();

    for (int channel = 0; channel < 2; ++channel)
        audio.copyFrom (channel, 0, input, juce::jmin (channel, input.getNumChannels() - 1), 0, input.getNumSamples());

    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, audio.getNumSamples() - start));
        plugin->processBlock (block, midi);
    }

    plugin->releaseResources();
    return audio;
}

// The float render limited to full scale, against what came back from the 24-bit file.
float largestDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    auto largest = 0.0f;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            largest = juce::jmax (largest,
                                  std::abs (juce::jlimit (-1.0f, 1.0f, expected.getSample (channel, i)) - actual.getSample (channel, i)));

    return largest;
}

int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int) colours.size();
}

class CommandLineTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (vornProgram().existsAsFile()) << "VORN_CLI must name the built vorn program";

        // Tests run in parallel processes: each takes a folder no other can pick at the same time.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vorn-cli-test-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
        work = root.getChildFile ("work");
        ASSERT_TRUE (work.createDirectory().wasOk());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File root, work;
};
} // namespace

TEST_F (CommandLineTool, RenderEqualsHostingTheModuleInProcess)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // The same settings in the tool's terms and in the host's normalised ones.
    const juce::StringArray toolSettings { "--set",         "noise=0", "--set",      "reverb=60", "--set",
                                           "predelay=35ms", "--space", "Glass Vase", "--block",   "256" };
    const std::vector<HostSetting> hostSettings { hostSetting (vorn::parameterIds::noise, 0.0),
                                                  hostSetting (vorn::parameterIds::reverb, 60.0),
                                                  hostSetting (vorn::parameterIds::predelay, 35.0),
                                                  hostSetting (vorn::parameterIds::space, 26.0) };

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels == 1 ? "mono input" : "stereo input");

        const auto inputFile = root.getChildFile ("input-" + juce::String (channels) + ".wav");
        const auto outputFile = work.getChildFile ("output-" + juce::String (channels) + ".wav");
        ASSERT_TRUE (writeWav (inputFile, makeInput (channels, 14400), sampleRate));

        juce::StringArray arguments { "render",   inputFile.getFullPathName(), "-o", outputFile.getFullPathName(),
                                      "--plugin", bundle().getFullPathName() };
        arguments.addArray (toolSettings);
        const auto run = runVorn (arguments);
        ASSERT_EQ (run.exitCode, 0u) << run.output;

        // The reference takes the input as the tool reads it: quantised to 24 bits.
        auto expected = renderInProcess (readAudio (inputFile).samples, sampleRate, blockSize, hostSettings);
        const auto actual = readAudio (outputFile);
        ASSERT_EQ (actual.samples.getNumChannels(), 2);
        EXPECT_EQ (actual.bitsPerSample, 24u);
        EXPECT_DOUBLE_EQ (actual.sampleRate, sampleRate);
        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);

        // The tool stops once the tail has died away; what it left out is below -90 dBFS.
        const auto length = actual.samples.getNumSamples();
        ASSERT_LE (length, expected.getNumSamples());
        EXPECT_LT (expected.getMagnitude (length, expected.getNumSamples() - length), juce::Decibels::decibelsToGain (-90.0f));
        expected.setSize (2, length, true);
        EXPECT_LE (largestDifference (expected, actual.samples), 2.0f * oneStepOf24Bits);
    }
}

// Through the CLAP module, by --format and by naming the module, the render is the VST3's to
// rounding, mono and stereo, and info names the format and module it loaded.
TEST_F (CommandLineTool, RendersThroughTheCLAPModuleAsThroughTheVST3)
{
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels == 1 ? "mono input" : "stereo input");
        const auto inputFile = root.getChildFile ("input-" + juce::String (channels) + ".wav");
        ASSERT_TRUE (writeWav (inputFile, makeInput (channels, 14400), 48000.0));

        const auto render = [&] (const juce::StringArray& choice, const juce::String& name)
        {
            const auto outputFile = work.getChildFile (name + juce::String (channels) + ".wav");
            juce::StringArray arguments { "render",  inputFile.getFullPathName(),
                                          "-o",      outputFile.getFullPathName(),
                                          "--set",   "reverb=70",
                                          "--set",   "predelay=35ms",
                                          "--space", "Motel Bathroom" };
            arguments.addArray (choice);
            const auto run = runVorn (arguments);
            EXPECT_EQ (run.exitCode, 0u) << run.output;
            return readAudio (outputFile).samples;
        };

        const auto vst3 = render ({ "--plugin", bundle().getFullPathName() }, "vst3-");
        const auto clap = render ({ "--format", "clap" }, "clap-");
        const auto named = render ({ "--plugin", VORN_CLAP_MODULE }, "named-");

        ASSERT_EQ (clap.getNumChannels(), 2);
        ASSERT_EQ (clap.getNumSamples(), vst3.getNumSamples());
        ASSERT_EQ (named.getNumSamples(), vst3.getNumSamples());
        EXPECT_GT (vst3.getMagnitude (0, vst3.getNumSamples()), 0.01f);
        EXPECT_LE (largestDifference (vst3, clap), 2.0f * oneStepOf24Bits);
        EXPECT_LE (largestDifference (vst3, named), 2.0f * oneStepOf24Bits);
    }

    const auto info = runVorn ({ "info", "--format", "clap" });
    ASSERT_EQ (info.exitCode, 0u) << info.output;
    EXPECT_TRUE (info.output.contains ("format        CLAP")) << info.output;
    EXPECT_TRUE (info.output.contains (juce::String (VORN_CLAP_MODULE))) << info.output;
    EXPECT_TRUE (info.output.contains ("predelay  PreDelay  1 to 200      20       ms")) << info.output;

    const auto both = runVorn ({ "info", "--format", "clap", "--plugin", VORN_CLAP_MODULE });
    EXPECT_EQ (both.exitCode, 2u) << both.output;
    const auto unknown = runVorn ({ "info", "--format", "vst2" });
    EXPECT_EQ (unknown.exitCode, 2u) << unknown.output;
}

std::vector<HostSetting> hostSettingsOf (const vorn::test::TablePreset& preset)
{
    std::vector<HostSetting> settings;

    for (size_t row = 0; row < vorn::parameterTable.size(); ++row)
        settings.push_back (hostSetting (vorn::parameterTable[row].id, preset.values[row]));

    return settings;
}

// A factory preset, named in any case, renders as its table's values set one by one do, and a
// --set after it changes only that control.
TEST_F (CommandLineTool, RendersAFactoryPresetAsItsTableSetsIt)
{
    const auto presets = vorn::test::readPresetTable();
    ASSERT_FALSE (presets.empty());
    const auto inputFile = root.getChildFile ("input.wav");
    ASSERT_TRUE (writeWav (inputFile, makeInput (2, 14400), 48000.0));
    const auto input = readAudio (inputFile).samples;

    std::vector<vorn::test::TablePreset> chosen;

    for (const auto* group : { "Rooms", "Small Objects", "Lo-Fi Characters" })
        for (const auto& preset : presets)
            if (preset.group == group && preset.values[vorn::rowOf (vorn::parameterIds::noise)] == 0.0)
            {
                chosen.push_back (preset);
                break;
            }

    ASSERT_EQ (chosen.size(), 3u);

    for (auto preset : chosen)
    {
        SCOPED_TRACE (preset.name);
        const auto render = [&] (juce::StringArray extra)
        {
            const auto outputFile = work.getChildFile ("preset.wav");
            juce::StringArray arguments { "render",   inputFile.getFullPathName(), "-o",       outputFile.getFullPathName(),
                                          "--plugin", bundle().getFullPathName(),  "--preset", preset.name.toLowerCase() };
            arguments.addArray (extra);
            const auto run = runVorn (arguments);
            EXPECT_EQ (run.exitCode, 0u) << run.output;
            return readAudio (outputFile).samples;
        };

        for (const auto& changes : { juce::StringArray(), juce::StringArray { "--set", "reverb=10" } })
        {
            if (! changes.isEmpty())
                preset.values[vorn::rowOf (vorn::parameterIds::reverb)] = 10.0;

            const auto actual = render (changes);
            auto expected = renderInProcess (input, 48000.0, defaultBlock, hostSettingsOf (preset));
            ASSERT_GT (actual.getNumSamples(), 0);
            ASSERT_LE (actual.getNumSamples(), expected.getNumSamples());
            expected.setSize (2, actual.getNumSamples(), true);
            EXPECT_LE (largestDifference (expected, actual), 2.0f * oneStepOf24Bits) << changes.joinIntoString (" ");
        }
    }

    const auto listed = runVorn ({ "presets" });
    ASSERT_EQ (listed.exitCode, 0u) << listed.output;

    for (const auto& preset : presets)
        EXPECT_TRUE (listed.output.contains ("  " + preset.name + "\n")) << preset.name;

    const struct
    {
        juce::StringArray arguments;
        const char* says;
    } refused[] = {
        { { "render", "-o", "out.wav", "--preset", "Concert Hall In Space" }, "unknown preset" },
        { { "render", "-o", "out.wav", "--preset", "a" }, "could be" },
        { { "render", "-o", "out.wav", "--set", "reverb=10", "--preset", presets[0].name }, "--preset comes before" },
    };

    for (const auto& entry : refused)
    {
        const auto run = runVorn (entry.arguments);
        EXPECT_EQ (run.exitCode, 2u) << run.output;
        EXPECT_TRUE (run.output.contains (entry.says)) << run.output;
    }
}

// At an input of -18 dBFS (RMS, its peaks at -8 dBFS), no factory preset clips.
TEST_F (CommandLineTool, NoFactoryPresetClipsAtMinus18dBFS)
{
    auto input = vorn::test::makeClicksAndNoise (2 * 48000);
    const auto rms = std::sqrt ((input.getRMSLevel (0, 0, input.getNumSamples()) * input.getRMSLevel (0, 0, input.getNumSamples())
                                 + input.getRMSLevel (1, 0, input.getNumSamples()) * input.getRMSLevel (1, 0, input.getNumSamples()))
                                / 2.0f);
    input.applyGain (juce::Decibels::decibelsToGain (-18.0f) / rms);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, juce::jlimit (-0.4f, 0.4f, input.getSample (channel, i)));

    for (const auto& preset : vorn::test::readPresetTable())
    {
        const auto output = renderInProcess (input, 48000.0, defaultBlock, hostSettingsOf (preset));
        ASSERT_GT (output.getNumSamples(), 0) << preset.name;
        EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), juce::Decibels::decibelsToGain (-1.0f)) << preset.name;
    }
}

TEST_F (CommandLineTool, RendersTheBuiltInPhraseWhenGivenNoInput)
{
    const auto outputFile = work.getChildFile ("phrase.wav");
    const auto run = runVorn (
        { "render", "-o", outputFile.getFullPathName(), "--plugin", bundle().getFullPathName(), "--space", "27", "--rate", "44100" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;
    EXPECT_TRUE (run.output.contains ("Tin Can Telephone")) << run.output;

    const auto phrase = readAudio (outputFile);
    EXPECT_EQ (phrase.samples.getNumChannels(), 2);
    EXPECT_EQ (phrase.bitsPerSample, 24u);
    EXPECT_DOUBLE_EQ (phrase.sampleRate, 44100.0);
    // About three seconds of phrase and the can's short ring.
    EXPECT_TRUE (run.output.contains ("died away")) << run.output;
    EXPECT_NEAR (phrase.samples.getNumSamples() / 44100.0, 3.4, 0.4);
    EXPECT_GT (phrase.samples.getMagnitude (0, phrase.samples.getNumSamples()), 0.01f);
    // Nothing else is left in the folder, such as the temporary file.
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// The longest space rings well past the old fixed two seconds: nothing of it is cut.
TEST_F (CommandLineTool, ARenderOfTheLongestSpaceEndsOnlyOnceItHasDiedAway)
{
    const auto outputFile = work.getChildFile ("glacier.wav");
    const auto run = runVorn ({ "render", "-o", outputFile.getFullPathName(), "--plugin", bundle().getFullPathName(), "--space",
                                "Glacier Cathedral", "--set", "reverb=100", "--set", "predelay=200" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;

    const auto render = readAudio (outputFile);
    const auto rate = render.sampleRate;
    const auto length = render.samples.getNumSamples();
    const auto lastTenth = juce::roundToInt (0.1 * rate);
    ASSERT_GT (length, lastTenth);

    EXPECT_GT (length / rate, 7.0) << run.output;
    EXPECT_LT (render.samples.getMagnitude (length - lastTenth, lastTenth), juce::Decibels::decibelsToGain (-90.0f)) << run.output;
}

TEST_F (CommandLineTool, InfoListsTheParametersAndSpacesOfTheModule)
{
    const auto run = runVorn ({ "info" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;
    EXPECT_TRUE (run.output.contains ("manufacturer  Ostrel")) << run.output;
    EXPECT_TRUE (run.output.contains (juce::String ("version       ") + VORN_VERSION_STRING)) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output);
    const auto parametersAt = lines.indexOf ("Parameters");
    const auto spacesAt = lines.indexOf ("Spaces");
    ASSERT_GE (parametersAt, 0) << run.output;
    ASSERT_GT (spacesAt, parametersAt) << run.output;

    // Below the column titles: id, name, range, default, unit. The tool reads all but the
    // unit from the module, so these rows show the module agrees with the table.
    juce::StringArray expectedRows;

    for (const auto& row : vorn::golden::parameters)
        expectedRows.add (
            (juce::StringArray { row.id, row.name, juce::String (juce::roundToInt (row.start)), "to",
                                 juce::String (juce::roundToInt (row.end)), juce::String (juce::roundToInt (row.defaultValue)), row.unit })
                .joinIntoString (" ")
                .trimEnd());

    juce::StringArray rows;

    for (int i = parametersAt + 2; i < lines.size() && lines[i].isNotEmpty(); ++i)
    {
        auto tokens = juce::StringArray::fromTokens (lines[i], false);
        tokens.removeEmptyStrings();
        rows.add (tokens.joinIntoString (" "));
    }

    EXPECT_EQ (rows.joinIntoString ("\n"), expectedRows.joinIntoString ("\n"));

    juce::StringArray spaces;

    for (int i = spacesAt + 1; i < lines.size() && lines[i].isNotEmpty(); ++i)
        spaces.add (lines[i].trim());

    ASSERT_EQ (spaces.size(), 30) << run.output;

    const std::pair<int, const char*> knownSpaces[] = {
        { 0, "Shallow Cave" }, { 3, "Airship Hangar" }, { 26, "Glass Vase" }, { 29, "Matchbox Chamber" }
    };

    for (const auto& [index, name] : knownSpaces)
        EXPECT_EQ (spaces[index], juce::String (index) + "  " + name);
}

// A clipped render is still written, and the gain it names is enough: the same input scaled
// by it renders below full scale (the dry path is linear, so a gain before equals one after).
TEST_F (CommandLineTool, ClippedRenderNamesTheGainThatAvoidsIt)
{
    constexpr double sampleRate = 48000.0;

    const auto render = [this] (const juce::AudioBuffer<float>& input)
    {
        const auto inputFile = root.getNonexistentChildFile ("input", ".wav");
        EXPECT_TRUE (writeWav (inputFile, input, sampleRate));
        return runVorn ({ "render", inputFile.getFullPathName(), "-o", work.getChildFile ("loud.wav").getFullPathName(), "--plugin",
                          bundle().getFullPathName(), "--set", "reverb=0", "--set", "input=24", "--set", "output=24" });
    };

    auto input = makeInput (2, 14400);
    const auto loud = render (input);
    ASSERT_EQ (loud.exitCode, 0u) << loud.output;
    ASSERT_TRUE (loud.output.contains ("clipped (a gain of ")) << loud.output;
    EXPECT_GT (loud.output.fromFirstOccurrenceOf ("peak ", false, false).getDoubleValue(), 0.0) << loud.output;

    const auto gain = loud.output.fromFirstOccurrenceOf ("a gain of ", false, false).getDoubleValue();
    ASSERT_LT (gain, 0.0) << loud.output;

    input.applyGain (juce::Decibels::decibelsToGain ((float) gain));
    const auto lowered = render (input);
    ASSERT_EQ (lowered.exitCode, 0u) << lowered.output;
    EXPECT_FALSE (lowered.output.contains ("clipped")) << lowered.output;
    EXPECT_LE (lowered.output.fromFirstOccurrenceOf ("peak ", false, false).getDoubleValue(), 0.0) << lowered.output;
}

// The window as a host shows it at its scale: the window's size times the scale, drawn at
// that scale. At 2x the skin and the picture hold fine detail that even a bicubic enlargement
// of the 1x snapshot lacks (the title and the middle of the picture, in the layout's 1x
// coordinates).
TEST_F (CommandLineTool, SnapshotDrawsTheWindowAtTheHostsScale)
{
    std::map<juce::String, juce::Image> snapshots;

    for (const juce::String scale : { "1", "1.5", "2" })
    {
        SCOPED_TRACE ("--scale " + scale);
        const auto pngFile = work.getChildFile ("window-" + scale + ".png");
        const auto run = runVorn ({ "snapshot", "-o", pngFile.getFullPathName(), "--plugin", bundle().getFullPathName(), "--space",
                                    "Glass Vase", "--scale", scale },
                                  true);
        ASSERT_EQ (run.exitCode, 0u) << run.output;

        juce::FileInputStream stream (pngFile);
        ASSERT_TRUE (stream.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (stream));

        const auto image = juce::ImageFileFormat::loadFrom (pngFile);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), juce::roundToInt (800 * scale.getFloatValue()));
        EXPECT_EQ (image.getHeight(), juce::roundToInt (600 * scale.getFloatValue()));
        // The skin and the space picture hold thousands of colours; an empty frame around the
        // plug-in's window would hold a handful.
        EXPECT_GT (countColours (image), 2000) << "the picture holds none of the plug-in's drawing";
        snapshots[scale] = image;
    }

    const auto enlarged = vorn::test::enlargeTwiceBicubic (snapshots["1"]);

    for (const auto area : { juce::Rectangle<int> (140, 20, 540, 70), juce::Rectangle<int> (260, 200, 280, 280) })
    {
        const auto sharp = vorn::test::detailEnergy (snapshots["2"], area * 2), soft = vorn::test::detailEnergy (enlarged, area * 2);
        EXPECT_GT (sharp, 2.5 * soft) << area.toString() << ": " << sharp << " against " << soft;
    }

    const auto refused = runVorn ({ "snapshot", "-o", work.getChildFile ("w.png").getFullPathName(), "--scale", "3" });
    EXPECT_EQ (refused.exitCode, 2u) << refused.output;
    EXPECT_TRUE (refused.output.contains ("--scale is a number from 1 to 2")) << refused.output;
}

TEST_F (CommandLineTool, BadInputFailsWithOneLineAndLeavesNoFile)
{
    const auto out = work.getChildFile ("out.wav").getFullPathName();
    const auto plugin = bundle().getFullPathName();
    const auto textModule = root.getChildFile ("notes.vst3");
    ASSERT_TRUE (textModule.replaceWithText ("not a module"));
    const auto emptyWav = root.getChildFile ("empty.wav");
    ASSERT_TRUE (writeWav (emptyWav, juce::AudioBuffer<float> (2, 0), 48000.0));

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        const char* message;
        juce::uint32 exitCode;
    };

    const Case cases[] = {
        { "missing input",
          { "render", root.getChildFile ("missing.wav").getFullPathName(), "-o", out, "--plugin", plugin },
          "missing.wav does not exist",
          1 },
        { "unknown parameter", { "render", "-o", out, "--set", "wetness=5" }, "reverb, lofi, input, predelay", 2 },
        { "value out of range", { "render", "-o", out, "--set", "reverb=150" }, "reverb=150 is outside 0 to 100 %", 2 },
        { "unknown space", { "render", "-o", out, "--plugin", plugin, "--space", "Glas Vace" }, "\"Glass Vase\"", 2 },
        { "text file as module", { "render", "-o", out, "--plugin", textModule.getFullPathName() }, "notes.vst3 is not a VST3 module", 1 },
        { "folder as module", { "render", "-o", out, "--plugin", root.getFullPathName() }, "is not a VST3 module", 1 },
        { "missing output folder",
          { "render", "-o", "/nonexistent/dir/out.wav", "--plugin", plugin },
          "the folder /nonexistent/dir does not exist",
          1 },
        { "--set without =", { "render", "-o", out, "--set", "reverb" }, "id=value", 2 },
        { "value not a number", { "render", "-o", out, "--set", "reverb=loud" }, "not a number", 2 },
        { "block of zero", { "render", "-o", out, "--block", "0" }, "--block must be a whole number from 1 to 16384", 2 },
        { "unknown command", { "frobnicate" }, "unknown command", 2 },
        { "option where a value belongs", { "render", "--space", "-o", out }, "--space needs a value", 2 },
        { "space given twice", { "render", "-o", out, "--space", "3", "--set", "space=5" }, "--space 3 and as --set space=5", 2 },
        { "a unit of another parameter", { "render", "-o", out, "--set", "predelay=35%" }, "not a number of ms", 2 },
        { "WAV without samples", { "render", emptyWav.getFullPathName(), "-o", out, "--plugin", plugin }, "holds no samples", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runVorn (c.arguments);
        const auto message = run.output.trim();

        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (message.startsWith ("vorn: ") && ! message.containsChar ('\n')) << message;
        EXPECT_TRUE (message.contains (c.message)) << message;
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// The framework's child process drops empty arguments, so bash passes this one.
TEST_F (CommandLineTool, AnEmptyOutputNameIsRefusedAsSuch)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { "bash", "-c", "exec \"$0\" render -o ''", vornProgram().getFullPathName() }));
    const auto message = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (60000);

    EXPECT_EQ (process.getExitCode(), 2u);
    EXPECT_EQ (message, "vorn: -o needs a value, got an empty one");
}

// Every name of the input as -o: the render is refused before anything is written, and the
// input keeps every byte.
TEST_F (CommandLineTool, RefusesAnOutputThatIsItsInputAndLeavesTheInputUnchanged)
{
    const auto input = work.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (input, makeInput (2, 9600), 48000.0));
    juce::MemoryBlock original;
    ASSERT_TRUE (input.loadFileAsData (original));

    const auto hardLink = work.getChildFile ("hard link.wav");
    const auto symbolicLink = work.getChildFile ("symbolic link.wav");
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (input.createSymbolicLink (symbolicLink, true));

    const std::pair<const char*, juce::String> outputs[] = {
        { "the same path", input.getFullPathName() },
        { "a path through ..", work.getFullPathName() + "/../work/take.wav" },
        { "a hard link", hardLink.getFullPathName() },
        { "a symbolic link", symbolicLink.getFullPathName() },
    };

    for (const auto& [what, output] : outputs)
    {
        SCOPED_TRACE (what);
        const auto run = runVorn ({ "render", input.getFullPathName(), "-o", output, "--plugin", bundle().getFullPathName() });
        const auto message = run.output.trim();

        EXPECT_EQ (run.exitCode, 1u);
        EXPECT_TRUE (message.startsWith ("vorn: ") && ! message.containsChar ('\n')) << message;
        EXPECT_TRUE (message.contains ("is the input file")) << message;

        juce::MemoryBlock after;
        ASSERT_TRUE (input.loadFileAsData (after));
        EXPECT_TRUE (after == original) << "the input was changed";
        EXPECT_TRUE (symbolicLink.isSymbolicLink());
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3) << "a file was left behind";
    }

    // A symbolic link to another file is written through: it stays a link, and its target
    // holds the render.
    const auto elsewhere = work.getChildFile ("elsewhere.wav");
    const auto linkToElsewhere = work.getChildFile ("link to elsewhere.wav");
    ASSERT_TRUE (elsewhere.replaceWithText ("old"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (linkToElsewhere, true));

    const auto run =
        runVorn ({ "render", input.getFullPathName(), "-o", linkToElsewhere.getFullPathName(), "--plugin", bundle().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0u) << run.output;
    EXPECT_TRUE (linkToElsewhere.isSymbolicLink());
    EXPECT_GT (readAudio (elsewhere).samples.getNumSamples(), 9600);
}

namespace
{
// Writes a WAV header and sample bytes as given, so that a header can claim more than the
// file holds; 64-bit float samples are written this way too, as the framework writes none.
bool writeRawWav (const juce::File& file, int format, int bitsPerSample, const juce::AudioBuffer<float>& samples,
                  juce::uint32 declaredDataBytes, size_t keptDataBytes)
{
    const auto channels = samples.getNumChannels();
    const auto frameBytes = channels * bitsPerSample / 8;
    juce::MemoryOutputStream data;

    for (int i = 0; i < samples.getNumSamples(); ++i)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto value = samples.getSample (channel, i);

            if (bitsPerSample == 64)
                data.writeDouble ((double) value);
            else
                data.writeShort ((short) juce::roundToInt (value * 32767.0f));
        }
    }

    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt ((int) (36 + declaredDataBytes));
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort ((short) format);
    wav.writeShort ((short) channels);
    wav.writeInt (48000);
    wav.writeInt (48000 * frameBytes);
    wav.writeShort ((short) frameBytes);
    wav.writeShort ((short) bitsPerSample);
    wav.write ("data", 4);
    wav.writeInt ((int) declaredDataBytes);
    wav.write (data.getData(), juce::jmin (keptDataBytes, data.getDataSize()));
    return file.replaceWithData (wav.getData(), wav.getDataSize());
}
} // namespace

// A file cut short is rendered as far as it really goes, with a warning; it is not padded
// with the silence its header would account for. At reverb 0 the output is the input itself,
// then the 100 ms of quiet that end a render.
TEST_F (CommandLineTool, AWavFileCutShortRendersItsTrueLengthAndWarns)
{
    constexpr int fullLength = 48000;
    const auto input = makeInput (2, fullLength);
    const auto quietEnding = 4800;

    struct Case
    {
        const char* what;
        int format;
        int bitsPerSample;
        juce::uint32 declaredDataBytes;
        int framesKept;
        bool warns;
    };

    const Case cases[] = {
        { "16-bit, cut off", 1, 16, fullLength * 4, 12000, true },
        { "16-bit, header claiming 10^8 bytes", 1, 16, 100000000, fullLength, true },
        { "64-bit float, complete", 3, 64, fullLength * 16, fullLength, false },
        { "64-bit float, cut off mid-frame", 3, 64, fullLength * 16, 20000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto inputFile = root.getChildFile ("input.wav");
        const auto outputFile = work.getChildFile ("output.wav");
        // The cut-off 64-bit file ends five bytes into its next frame.
        const auto keptBytes = (size_t) c.framesKept * (size_t) (2 * c.bitsPerSample / 8) + (c.bitsPerSample == 64 && c.warns ? 5 : 0);
        ASSERT_TRUE (writeRawWav (inputFile, c.format, c.bitsPerSample, input, c.declaredDataBytes, keptBytes));

        const auto run = runVorn ({ "render", inputFile.getFullPathName(), "-o", outputFile.getFullPathName(), "--plugin",
                                    bundle().getFullPathName(), "--set", "reverb=0" });
        ASSERT_EQ (run.exitCode, 0u) << run.output;
        EXPECT_EQ (run.output.contains ("shorter than its header says"), c.warns) << run.output;

        const auto output = readAudio (outputFile);
        ASSERT_EQ (output.samples.getNumSamples(), c.framesKept + quietEnding);

        const auto tolerance = c.bitsPerSample == 16 ? 1.0f / 32767.0f : 2.0f * oneStepOf24Bits;
        auto largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < c.framesKept; ++i)
                largest = juce::jmax (largest, std::abs (output.samples.getSample (channel, i) - input.getSample (channel, i)));

        EXPECT_LE (largest, tolerance);
    }
}

// A write the system refuses names its reason; the file limit stands in for a full disk,
// which fails the same way, with a short write and then an error.
TEST_F (CommandLineTool, AFailedWriteNamesTheSystemsReasonAndLeavesNoFile)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (
        juce::StringArray { "bash", "-c", "ulimit -f 40; trap '' XFSZ; exec \"$0\" \"$@\"", vornProgram().getFullPathName(), "render", "-o",
                            work.getChildFile ("out.wav").getFullPathName(), "--plugin", bundle().getFullPathName() }));
    const auto message = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (120000);

    EXPECT_EQ (process.getExitCode(), 1u);
    EXPECT_TRUE (message.startsWith ("vorn: could not write") && ! message.containsChar ('\n')) << message;
    EXPECT_TRUE (message.endsWith (": File too large")) << message;
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A file holding samples no audio has (not a number, infinite, far out of range) renders with
// only those samples lost: the output is finite throughout and still sounds after them, and
// one line says how many were replaced.
TEST_F (CommandLineTool, BadSamplesInAFileAreReplacedAndCounted)
{
    auto input = makeInput (2, 48000);
    input.setSample (0, 12000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 12001, std::numeric_limits<float>::infinity());
    input.setSample (0, 20000, 1.0e30f);

    const auto inputFile = root.getChildFile ("bad samples.wav");
    const auto outputFile = work.getChildFile ("output.wav");
    ASSERT_TRUE (writeRawWav (inputFile, 3, 64, input, 48000 * 16, 48000 * 16));

    const auto run = runVorn ({ "render", inputFile.getFullPathName(), "-o", outputFile.getFullPathName(), "--plugin",
                                bundle().getFullPathName(), "--space", "Motel Bathroom" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;
    EXPECT_TRUE (run.output.contains ("3 input samples were not numbers, infinite or beyond +-1024")) << run.output;

    const auto output = readAudio (outputFile);
    auto finite = true;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.samples.getNumSamples(); ++i)
            finite = finite && std::isfinite (output.samples.getSample (channel, i));

    EXPECT_TRUE (finite);
    EXPECT_GT (output.samples.getMagnitude (0, 30000, 18000), 0.001f);
}

// vorn checks a file's header itself before any reader sees it: a rate outside the plug-in's
// is refused with one line, before the plug-in is loaded.
TEST_F (CommandLineTool, RefusesAFileAtARateThePlugInDoesNotServe)
{
    const auto input = root.getChildFile ("fast.wav");
    ASSERT_TRUE (writeWav (input, makeInput (2, 4800), 48000.0));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (input.loadFileAsData (bytes));

    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto format = std::search (begin, begin + bytes.getSize(), "fmt ", "fmt " + 4) - begin;
    ASSERT_LT (format, (std::ptrdiff_t) bytes.getSize());
    const juce::uint32 rate = 0x80000000u; // 2^31 Hz
    std::memcpy (static_cast<char*> (bytes.getData()) + format + 12, &rate, 4);
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto run = runVorn ({ "render", input.getFullPathName(), "-o", work.getChildFile ("out.wav").getFullPathName(), "--plugin",
                                bundle().getFullPathName() });
    EXPECT_EQ (run.exitCode, 1u) << run.output;
    EXPECT_EQ (run.output.trim(), "vorn: " + input.getFullPathName() + " is at 2147483648 Hz; vorn renders files at 8 kHz to 768 kHz");
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The manual page names every option --help names, and --version says the version.
TEST_F (CommandLineTool, TheManualPageNamesEveryOptionAndVersionSaysTheVersion)
{
    const auto help = runVorn ({ "--help" });
    ASSERT_EQ (help.exitCode, 0u);
    const auto manual = juce::File (VORN_MANUAL_PAGE).loadFileAsString();
    ASSERT_TRUE (manual.isNotEmpty());

    juce::StringArray options;

    for (auto token : juce::StringArray::fromTokens (help.output, " \n[]|,=", ""))
        if (token.startsWith ("--") && token.length() > 2)
            options.addIfNotAlreadyThere (token.upToFirstOccurrenceOf ("=", false, false));

    EXPECT_GE (options.size(), 10) << options.joinIntoString (" ");

    for (const auto& option : options)
        EXPECT_TRUE (manual.contains (option.replace ("-", "\\-"))) << option << " is not in the manual page";

    const auto version = runVorn ({ "--version" });
    EXPECT_EQ (version.exitCode, 0u);
    EXPECT_EQ (version.output.trim(), juce::String ("vorn ") + VORN_VERSION_STRING);
}

// A render ended by Ctrl-C, a closed terminal or kill, while it writes, removes its temporary
// file, and ends by that signal: nothing half-written is left beside the output.
TEST_F (CommandLineTool, ASignalDuringARenderLeavesNoHalfWrittenFile)
{
    const auto input = root.getChildFile ("long.wav");
    ASSERT_TRUE (writeWav (input, makeInput (2, 48000 * 20), 48000.0));

    for (const auto& [name, number] : { std::pair { "INT", SIGINT }, std::pair { "TERM", SIGTERM }, std::pair { "HUP", SIGHUP } })
    {
        SCOPED_TRACE (name);
        // One-sample blocks keep the render going long enough to be caught writing.
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray {
            "bash", "-c",
            // With job control on, as in a terminal, a background job does not ignore SIGINT.
            "set -m; \"$0\" render \"$1\" -o \"$2/out.wav\" --plugin \"$3\" --block 1 > /dev/null 2>&1 & pid=$!\n"
            "for i in $(seq 200); do ls \"$2\" | grep -q . && break; sleep 0.05; done\n"
            "sleep 0.3; kill -"
                + juce::String (name) + " $pid; wait $pid; echo $?",
            vornProgram().getFullPathName(), input.getFullPathName(), work.getFullPathName(), bundle().getFullPathName() }));
        // The last line is the status; bash may report the signal before it.
        const auto status = juce::StringArray::fromLines (process.readAllProcessOutput().trim()).strings.getLast();
        process.waitForProcessToFinish (60000);

        EXPECT_EQ (status, juce::String (128 + number));
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << work.findChildFiles (juce::File::findFilesAndDirectories, false).getFirst().getFileName();
    }
}

// A render has no window, so it needs no display: it runs where there is none, and an X server
// that goes away mid-render does not take it down.
TEST_F (CommandLineTool, ARenderNeedsNoDisplayAndOutlivesOneThatGoesAway)
{
    const auto input = root.getChildFile ("long.wav");
    ASSERT_TRUE (writeWav (input, makeInput (2, 48000 * 10), 48000.0));

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray {
        "bash", "-c",
        "vorn=$0 in=$1 out=$2 plugin=$3 scratch=$4\n"
        "render() { \"$vorn\" render \"$in\" -o \"$out/out.wav\" --plugin \"$plugin\" \"$@\" > /dev/null 2>&1; }\n"
        // A server of our own, killed while the render runs, on a display number of its own: the
        // lowest free one may be the one that other tests' modules fall back to, :0, and
        // xvfb-run counts up from 99.
        "for number in $(shuf -i 300-899 -n 20); do\n"
        "    Xvfb :$number -nolisten tcp 2> /dev/null & server=$!\n"
        "    for i in $(seq 40); do [ -e /tmp/.X11-unix/X$number ] && break; kill -0 $server 2> /dev/null || break; sleep 0.05; done\n"
        "    kill -0 $server 2> /dev/null && break\n"
        "done\n"
        // One-sample blocks keep the render going for about a second.
        "DISPLAY=:$number render --block 1 & pid=$!\n"
        "sleep 0.5; kill $server; wait $pid; echo \"gone $?\"\n"
        "(unset DISPLAY; render); echo \"none $?\"\n"
        "(DISPLAY=:$number render); echo \"dead $?\"",
        vornProgram().getFullPathName(), input.getFullPathName(), work.getFullPathName(), bundle().getFullPathName(),
        root.getFullPathName() }));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);

    EXPECT_TRUE (output.contains ("gone 0")) << output;
    EXPECT_TRUE (output.contains ("none 0")) << output;
    EXPECT_TRUE (output.contains ("dead 0")) << output;
    EXPECT_TRUE (work.getChildFile ("out.wav").existsAsFile());
}

// A released vorn is the tested build's own: no path of the machine that built it may be in it,
// neither the source tree nor the build tree.
TEST_F (CommandLineTool, TheProgramCarriesNoPathOfTheMachineThatBuiltIt)
{
    juce::MemoryBlock program;
    ASSERT_TRUE (vornProgram().loadFileAsData (program));
    const std::string_view bytes (static_cast<const char*> (program.getData()), program.getSize());
    // The manual page sits in tools/package/debian/ of the source tree.
    const auto source = juce::File (VORN_MANUAL_PAGE).getParentDirectory().getParentDirectory().getParentDirectory().getParentDirectory();

    for (const auto& folder : { source, vornProgram().getParentDirectory().getParentDirectory().getParentDirectory() })
        EXPECT_EQ (bytes.find (folder.getFullPathName().toStdString()), std::string_view::npos) << folder.getFullPathName();
}

// An installed vorn finds the module installed with it, never a build tree's: beside itself
// first (the tarball's folder), then ../lib/vst3 (the package's layout), then ~/.vst3; and
// vorn info names the module it loaded.
TEST_F (CommandLineTool, AnInstalledVornLoadsTheModuleInstalledWithIt)
{
    const auto bundleName = bundle().getFileName();
    const auto home = root.getChildFile ("home");
    const auto bin = root.getChildFile ("usr/bin"), lib = root.getChildFile ("usr/lib/vst3"), userFolder = home.getChildFile (".vst3");

    for (const auto& folder : { bin, lib, userFolder })
        ASSERT_TRUE (folder.createDirectory().wasOk());

    const auto installed = bin.getChildFile ("vorn");
    ASSERT_TRUE (vornProgram().copyFileTo (installed));
    ASSERT_TRUE (installed.setExecutePermission (true));

    const auto moduleLoaded = [&]
    {
        juce::ChildProcess process;
        process.start (
            juce::StringArray { "env", "-u", "VORN_PLUGIN", "HOME=" + home.getFullPathName(), installed.getFullPathName(), "info" });
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return output.fromFirstOccurrenceOf ("module        ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    };

    struct Step
    {
        const char* what;
        juce::File placed;
    };

    // Each step adds a copy the one before did not have, and the search takes the earlier place.
    for (const auto& [what, placed] :
         { Step { "in the user's folder", userFolder.getChildFile (bundleName) }, Step { "in ../lib/vst3", lib.getChildFile (bundleName) },
           Step { "beside the program", bin.getChildFile (bundleName) } })
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (bundle().createSymbolicLink (placed, true));
        EXPECT_EQ (moduleLoaded(), placed.getFullPathName());
    }
}
