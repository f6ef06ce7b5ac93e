// vorn's memory over a long render: it reads, processes and writes block by block, so its peak
// resident size should not grow with the input. Writes stereo noise of each length to a
// temporary WAV file (16-bit, 48 kHz), renders it with the built vorn as a user would, and
// prints the peak resident size of the vorn process (the kernel's ru_maxrss), for 10 s,
// 10 minutes and the longest.
//
//   build/bench/VornRenderMemoryBench [--minutes 60] [--space "Glacier Cathedral"]
//
// An hour needs about 1.7 GB of disk for the input and the output, both deleted afterwards.

#include "BenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#ifndef VORN_CLI
#error "VORN_CLI names the built vorn program"
#endif

namespace
{
constexpr double sampleRate = 48000.0;

bool writeNoise (const juce::File& file, double minutes)
{
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    const std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 16, juce::StringPairArray(), 0));

    if (writer == nullptr)
        return false;

    juce::ignoreUnused (stream.release());
    juce::AudioBuffer<float> block (2, 65536);
    juce::Random random (1);
    const auto total = (juce::int64) (minutes * 60.0 * sampleRate);

    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        const auto count = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - done);

        // Noise at -20 dBFS, so that the wet path does not clip.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < count; ++i)
                block.setSample (channel, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));

        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;
    }

    return true;
}

struct Run
{
    int status = -1;
    long peakKilobytes = 0;
    double seconds = 0.0;
};

// Runs the program and waits for it with wait4, which gives that one child's own peak.
Run runVorn (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);
    const auto started = bench::Clock::now();
    const auto child = fork();

    if (child == 0)
    {
        // Its own report would interleave with the table.
        if (const auto quiet = open ("/dev/null", O_WRONLY); quiet >= 0)
            dup2 (quiet, STDOUT_FILENO);

        execv (argv[0], argv.data());
        _exit (127);
    }

    Run run;
    struct rusage usage
    {};

    if (child > 0 && wait4 (child, &run.status, 0, &usage) == child)
        run.peakKilobytes = usage.ru_maxrss;

    run.seconds = std::chrono::duration<double> (bench::Clock::now() - started).count();
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv, "VornRenderMemoryBench [--minutes 60] [--space \"Glacier Cathedral\"]", { "--minutes", "--space" });
    const auto longest = bench::argument (argc, argv, "--minutes", 60.0);
    auto space = bench::textArgument (argc, argv, "--space");

    if (space.empty())
        space = "Glacier Cathedral";

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorn-render-memory", "");

    if (! folder.createDirectory().wasOk())
        return 1;

    std::printf ("vorn render, stereo noise at 48 kHz, 16-bit in, 24-bit out, space %s\n", space.c_str());
    std::printf ("%10s %12s %18s %12s\n", "minutes", "input MB", "peak resident MB", "seconds");

    auto failed = false;

    // Ten seconds, ten minutes and the longest (an hour by default).
    for (const auto minutes : { 10.0 / 60.0, juce::jmin (10.0, longest), longest })
    {
        const auto input = folder.getChildFile ("input.wav");
        const auto output = folder.getChildFile ("output.wav");

        if (! writeNoise (input, minutes))
        {
            std::fprintf (stderr, "could not write %s\n", input.getFullPathName().toRawUTF8());
            failed = true;
            break;
        }

        const auto run = runVorn (
            { VORN_CLI, "render", input.getFullPathName().toStdString(), "-o", output.getFullPathName().toStdString(), "--space", space });

        if (! WIFEXITED (run.status) || WEXITSTATUS (run.status) != 0)
        {
            std::fprintf (stderr, "vorn failed on %.1f minutes\n", minutes);
            failed = true;
            break;
        }

        std::printf ("%10.1f %12.1f %18.1f %12.1f\n", minutes, (double) input.getSize() / 1.0e6, (double) run.peakKilobytes / 1024.0,
                     run.seconds);
        std::fflush (stdout);
        input.deleteFile();
        output.deleteFile();
    }

    folder.deleteRecursively();
    return failed ? 1 : 0;
}
