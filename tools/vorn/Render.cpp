#include "Render.h"

#include "DryPhrase.h"
#include "Failure.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

namespace vorn
{
namespace
{
struct Source
{
    juce::AudioBuffer<float> audio;
    double sampleRate;
};

// Input and tail together must still fit the framework's int sample counts.
constexpr juce::int64 longestInput = std::numeric_limits<int>::max() / 2;

Source readInput (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
        failRuntime ("the input " + path + " does not exist");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        failRuntime ("cannot read " + path + " as WAV, AIFF or FLAC audio");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        failRuntime (path + " has " + juce::String (reader->numChannels) + " channels; vorn takes mono or stereo");

    if (reader->lengthInSamples > longestInput || reader->sampleRate <= 0.0)
        failRuntime (path + " is too long or has no sample rate");

    Source source { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples), reader->sampleRate };

    if (! reader->read (&source.audio, 0, source.audio.getNumSamples(), 0, true, true))
        failRuntime ("cannot read " + path);

    return source;
}

// A mono file goes to a mono input bus; false means the plug-in stays stereo and the caller
// feeds the channel to both sides.
bool useMonoInput (juce::AudioProcessor& plugin)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return plugin.setBusesLayout (layout);
}

int tailSamples (const juce::AudioProcessor& plugin, double sampleRate)
{
    // An endless tail is cut at a minute.
    constexpr double longestTailSeconds = 60.0;
    const auto seconds = plugin.getTailLengthSeconds();
    const auto capped = std::isfinite (seconds) ? juce::jlimit (0.0, longestTailSeconds, seconds) : longestTailSeconds;
    return juce::roundToInt (capped * sampleRate);
}

/** A text bar on stderr, only for a person watching: a terminal and a render over two seconds. */
class ProgressBar
{
public:
    ProgressBar (int totalSamples, double sampleRate)
        : total (totalSamples),
          shown (isatty (STDERR_FILENO) != 0 && (double) totalSamples > 2.0 * sampleRate)
    {}

    ~ProgressBar()
    {
        if (shown && lastPercent >= 0)
            std::fprintf (stderr, "\r%*s\r", width + 10, "");
    }

    void update (int done)
    {
        if (! shown)
            return;

        const auto percent = (int) ((juce::int64) done * 100 / total);

        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const auto filled = percent * width / 100;
        const auto bar = std::string ((size_t) filled, '#') + std::string ((size_t) (width - filled), '-');
        std::fprintf (stderr, "\r[%s] %3d%%", bar.c_str(), percent);
        std::fflush (stderr);
    }

private:
    static constexpr int width = 40;
    const int total;
    const bool shown;
    int lastPercent = -1;
};

/** How a render ended: when its output had died away, or at the plug-in's reported tail. */
struct RenderEnd
{
    int length = 0;
    bool diedAway = false;
};

/** Runs the buffer through the plug-in in place, the input and then its tail, and stops once
    the output after the input has stayed below -90 dBFS for 100 ms. */
RenderEnd process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int inputLength, int blockSize, double sampleRate,
                   double& wallSeconds)
{
    const auto silence = juce::Decibels::decibelsToGain (-90.0f);
    const auto quietNeeded = juce::roundToInt (0.1 * sampleRate);

    ProgressBar progress (audio.getNumSamples(), sampleRate);
    juce::MidiBuffer midi;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    RenderEnd end { audio.getNumSamples(), false };
    auto quietFor = 0;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto count = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
        plugin.processBlock (block, midi);
        midi.clear();
        progress.update (start + count);

        for (int i = juce::jmax (start, inputLength); i < start + count; ++i)
        {
            const auto loud = std::abs (audio.getSample (0, i)) >= silence || std::abs (audio.getSample (1, i)) >= silence;
            quietFor = loud ? 0 : quietFor + 1;

            if (quietFor >= quietNeeded)
            {
                end = { i + 1, true };
                break;
            }
        }

        if (end.diedAway)
            break;
    }

    wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return end;
}

void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    writeAtomically (target,
                     [&audio, sampleRate] (const juce::File& temporary)
                     {
                         auto stream = temporary.createOutputStream();

                         if (stream == nullptr || stream->failedToOpen())
                             return false;

                         juce::WavAudioFormat wav;
                         const std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                             stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, juce::StringPairArray(), 0));

                         if (writer == nullptr)
                             return false;

                         // The writer owns the stream now and closes it when it goes.
                         juce::ignoreUnused (stream.release());
                         return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
                     });
}
} // namespace

void runRender (const Arguments& arguments)
{
    checkOutputFolder (arguments.output);

    auto source =
        arguments.input.has_value() ? readInput (*arguments.input) : Source { makeDryPhrase (arguments.phraseRate), arguments.phraseRate };

    const HostedPlugin host (arguments.plugin);
    auto& plugin = host.instance();
    const auto feedBothSides = source.audio.getNumChannels() == 1 && ! useMonoInput (plugin);

    if (plugin.getTotalNumOutputChannels() != 2)
        failRuntime (host.description().name + " does not have a stereo output");

    // Every value is in place before preparation, as when a host restores a project, so the
    // chosen space is built before the first block.
    host.apply (arguments.settings);
    plugin.setNonRealtime (true);
    plugin.prepareToPlay (source.sampleRate, arguments.blockSize);

    const auto inputLength = source.audio.getNumSamples();
    juce::AudioBuffer<float> audio (2, inputLength + tailSamples (plugin, source.sampleRate));
    audio.clear();

    for (int channel = 0; channel < source.audio.getNumChannels(); ++channel)
        audio.copyFrom (channel, 0, source.audio, channel, 0, inputLength);

    if (feedBothSides)
        audio.copyFrom (1, 0, source.audio, 0, 0, inputLength);

    auto wallSeconds = 0.0;
    const auto end = process (plugin, audio, inputLength, arguments.blockSize, source.sampleRate, wallSeconds);
    plugin.releaseResources();
    audio.setSize (2, end.length, true, false, true);

    writeWav (arguments.output, audio, source.sampleRate);

    const auto audioSeconds = (double) audio.getNumSamples() / source.sampleRate;
    const auto peak = audio.getMagnitude (0, audio.getNumSamples());
    const auto peakDecibels = juce::Decibels::gainToDecibels ((double) peak, -1000.0);
    auto peakText = peak > 0.0f ? juce::String (peakDecibels, 2) + " dBFS" : juce::String ("-inf dBFS");

    // The file keeps what clipped; the user learns by how much to turn it down, rounded up
    // to the next 0.1 dB so the suggested gain really does fit.
    if (peak > 1.0f)
        peakText =
            "+" + peakText + ", clipped (a gain of " + juce::String (-std::ceil (peakDecibels * 10.0) / 10.0, 1) + " dB would avoid it)";

    std::cout << host.currentSpaceName() << ": " << juce::String (audioSeconds, 2) << " s at " << juce::roundToInt (source.sampleRate)
              << " Hz, peak " << peakText << ", " << juce::String (audioSeconds / juce::jmax (wallSeconds, 1.0e-6), 1)
              << "x realtime, written to " << arguments.output.getFullPathName() << std::endl;

    std::cout << (end.diedAway
                      ? "The tail died away below -90 dBFS for 100 ms."
                      : "The render ended at the plug-in's reported tail of " + juce::String (plugin.getTailLengthSeconds(), 2) + " s.")
              << std::endl;
}
} // namespace vorn
