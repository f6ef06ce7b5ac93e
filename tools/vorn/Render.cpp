#include "Render.h"

#include "DryPhrase.h"
#include "Failure.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include "../../engine/InputGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace vorn
{
namespace
{
/** What is rendered: an input file, read block by block so that memory stays flat whatever
    its length, or the built-in phrase, a few seconds held whole. */
struct Source
{
    explicit Source (const juce::File& file)
        : reader (openInput (file)),
          sampleRate (reader->sampleRate),
          numChannels ((int) reader->numChannels),
          length (reader->lengthInSamples)
    {}

    explicit Source (double rate)
        : phrase (makeDryPhrase (rate)),
          sampleRate (rate),
          numChannels (phrase.getNumChannels()),
          length (phrase.getNumSamples())
    {}

    /** The samples from start on into the first channels of the block, from its beginning. */
    void read (juce::AudioBuffer<float>& block, juce::int64 start, int count)
    {
        if (reader == nullptr)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                block.copyFrom (channel, 0, phrase, channel, (int) start, count);

            return;
        }

        juce::AudioBuffer<float> channels (block.getArrayOfWritePointers(), numChannels, count);

        if (! reader->read (&channels, 0, count, start, true, true))
            failRuntime ("cannot read the input at " + juce::String ((double) start / sampleRate, 2) + " s");
    }

    const std::unique_ptr<juce::AudioFormatReader> reader;
    const juce::AudioBuffer<float> phrase;
    const double sampleRate;
    const int numChannels;
    const juce::int64 length;
};

// A mono file goes to a mono input bus; false means the plug-in stays stereo and the caller
// feeds the channel to both sides.
bool useMonoInput (juce::AudioProcessor& plugin)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return plugin.setBusesLayout (layout);
}

juce::int64 tailSamples (const juce::AudioProcessor& plugin, double sampleRate)
{
    // An endless tail is cut at a minute.
    constexpr double longestTailSeconds = 60.0;
    const auto seconds = plugin.getTailLengthSeconds();
    const auto capped = std::isfinite (seconds) ? juce::jlimit (0.0, longestTailSeconds, seconds) : longestTailSeconds;
    return (juce::int64) std::llround (capped * sampleRate);
}

/** A text bar on stderr, only for a person watching: a terminal and a render over two seconds. */
class ProgressBar
{
public:
    ProgressBar (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples),
          shown (isatty (STDERR_FILENO) != 0 && (double) totalSamples > 2.0 * sampleRate)
    {}

    ~ProgressBar()
    {
        if (shown && lastPercent >= 0)
            std::fprintf (stderr, "\r%*s\r", width + 10, "");
    }

    void update (juce::int64 done)
    {
        if (! shown)
            return;

        const auto percent = (int) (done * 100 / total);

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
    const juce::int64 total;
    const bool shown;
    int lastPercent = -1;
};

/** How a render went: its length, the peak of what was written, and whether it ended because
    the output had died away rather than at the plug-in's reported tail. */
struct RenderEnd
{
    juce::int64 length = 0;
    float peak = 0.0f;
    juce::int64 samplesReplaced = 0; // not numbers, infinite or far out of range
    bool diedAway = false;
    double wallSeconds = 0.0;
};

/** Runs the source and then the tail through the plug-in block by block, writing each block as
    it comes out, and stops once the output after the input has stayed below -90 dBFS for
    100 ms. False when the writer failed. */
bool process (juce::AudioProcessor& plugin, Source& source, bool feedBothSides, juce::int64 tail, int blockSize,
              juce::AudioFormatWriter& writer, RenderEnd& end)
{
    const auto silence = juce::Decibels::decibelsToGain (-90.0f);
    const auto quietNeeded = juce::roundToInt (0.1 * source.sampleRate);
    const auto total = source.length + tail;

    ProgressBar progress (total, source.sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto quietFor = 0;
    end = {};

    for (juce::int64 start = 0; start < total && ! end.diedAway; start += blockSize)
    {
        const auto count = (int) juce::jmin ((juce::int64) blockSize, total - start);
        const auto fromSource = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, source.length - start);
        block.setSize (2, count, false, false, true);
        block.clear();

        if (fromSource > 0)
        {
            source.read (block, start, fromSource);

            // The plug-in mends the same samples in the same way; counted here to say so.
            for (int channel = 0; channel < 2; ++channel)
                end.samplesReplaced += InputGuard::clean (block.getWritePointer (channel), fromSource);
        }

        if (feedBothSides)
            block.copyFrom (1, 0, block, 0, 0, fromSource);

        plugin.processBlock (block, midi);
        midi.clear();

        auto keep = count;

        for (int i = fromSource; i < count; ++i)
        {
            const auto loud = std::abs (block.getSample (0, i)) >= silence || std::abs (block.getSample (1, i)) >= silence;
            quietFor = loud ? 0 : quietFor + 1;

            if (quietFor >= quietNeeded)
            {
                keep = i + 1;
                end.diedAway = true;
                break;
            }
        }

        if (! writer.writeFromAudioSampleBuffer (block, 0, keep))
            return false;

        end.length += keep;
        end.peak = juce::jmax (end.peak, block.getMagnitude (0, keep));
        progress.update (start + count);
    }

    end.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return true;
}

/** Renders into a new 24-bit WAV file; a failure names the system's reason. */
juce::Result renderToFile (const juce::File& file, juce::AudioProcessor& plugin, Source& source, bool feedBothSides, juce::int64 tail,
                           int blockSize, RenderEnd& end)
{
    auto stream = std::make_unique<ReportingFileStream> (file);

    if (stream->status().failed())
        return stream->status();

    // The writer owns the stream once it exists; its status says why a write failed.
    auto* const written = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), source.sampleRate, 2, 24, juce::StringPairArray(), 0));

    if (writer == nullptr)
        return juce::Result::fail ("the WAV writer does not take " + juce::String (source.sampleRate) + " Hz");

    juce::ignoreUnused (stream.release());
    const auto processed = process (plugin, source, feedBothSides, tail, blockSize, *writer, end);
    const auto flushed = processed && writer->flush();

    if (written->status().failed())
        return written->status();

    return flushed ? juce::Result::ok() : juce::Result::fail ("the data was not written");
}
} // namespace

void runRender (const Arguments& arguments)
{
    const auto target = resolveOutput (arguments.output, arguments.input);
    Source source = arguments.input.has_value() ? Source (*arguments.input) : Source (arguments.phraseRate);

    const HostedPlugin host (arguments.plugin);
    auto& plugin = host.instance();
    const auto feedBothSides = source.numChannels == 1 && ! useMonoInput (plugin);

    if (plugin.getTotalNumOutputChannels() != 2)
        failRuntime (host.description().name + " does not have a stereo output");

    // Every value is in place before preparation, as when a host restores a project, so the
    // chosen space is built before the first block.
    host.apply (arguments.settings);
    plugin.setNonRealtime (true);
    plugin.prepareToPlay (source.sampleRate, arguments.blockSize);

    RenderEnd end;
    writeAtomically (target,
                     [&] (const juce::File& temporary) {
                         return renderToFile (temporary, plugin, source, feedBothSides, tailSamples (plugin, source.sampleRate),
                                              arguments.blockSize, end);
                     });
    plugin.releaseResources();

    const auto audioSeconds = (double) end.length / source.sampleRate;
    const auto peak = end.peak;
    const auto peakDecibels = juce::Decibels::gainToDecibels ((double) peak, -1000.0);
    auto peakText = peak > 0.0f ? juce::String (peakDecibels, 2) + " dBFS" : juce::String ("-inf dBFS");

    // The file keeps what clipped; the user learns by how much to turn it down, rounded up
    // to the next 0.1 dB so the suggested gain really does fit.
    if (peak > 1.0f)
        peakText =
            "+" + peakText + ", clipped (a gain of " + juce::String (-std::ceil (peakDecibels * 10.0) / 10.0, 1) + " dB would avoid it)";

    std::cout << host.currentSpaceName() << ": " << juce::String (audioSeconds, 2) << " s at " << juce::roundToInt (source.sampleRate)
              << " Hz, peak " << peakText << ", " << juce::String (audioSeconds / juce::jmax (end.wallSeconds, 1.0e-6), 1)
              << "x realtime, written to " << arguments.output.getFullPathName() << std::endl;

    if (end.samplesReplaced > 0)
        std::cout << end.samplesReplaced << " input samples were not numbers, infinite or beyond +-" << (int) InputGuard::limit
                  << " and were played as silence or limited." << std::endl;

    std::cout << (end.diedAway
                      ? "The tail died away below -90 dBFS for 100 ms."
                      : "The render ended at the plug-in's reported tail of " + juce::String (plugin.getTailLengthSeconds(), 2) + " s.")
              << std::endl;
}
} // namespace vorn
