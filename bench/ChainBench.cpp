// What each stage of the chain around the convolution costs on the audio thread: 60 s of
// stereo noise at 48 kHz in pieces of 256 samples through one stage at a time, at the default
// settings and with every control turned up, and their sum, the chain without the convolution.
// The thread's CPU time, the median of several runs, per 60 s of audio, beside a reference
// measured in the same run: one vectorised gain over the same samples.
//
//   build/bench/VornChainBench [--runs 7]

#include "BenchSupport.h"

#include "engine/DryWetMix.h"
#include "engine/Gain.h"
#include "engine/Hiss.h"
#include "engine/LoFiStage.h"
#include "engine/PreDelayFlutter.h"
#include "engine/Preamp.h"
#include "engine/StereoWidth.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int piece = 256;
constexpr int pieces = (int) (60.0 * rate) / piece;

vorn::ChainSettings everythingUp()
{
    vorn::ChainSettings settings;
    settings.reverb = 70.0f;
    settings.lofi = 60.0f;
    settings.inputDb = 3.0f;
    settings.predelayMs = 80.0f;
    settings.width = 150.0f;
    settings.preampDb = 12.0f;
    settings.noise = 40.0f;
    settings.flutter = 60.0f;
    settings.outputDb = -3.0f;
    return settings;
}

// Seconds of one thread's CPU for 60 s of audio through process, the median of the runs. Each
// piece starts again from the same noise, so that no stage works on its own output.
double secondsPerMinute (int runs, const juce::AudioBuffer<float>& noise, const std::function<void (const vorn::StagePiece&)>& process)
{
    std::vector<double> seconds;
    juce::AudioBuffer<float> audio (2, piece);

    for (int run = 0; run < runs; ++run)
    {
        const auto start = bench::threadCpuMicroseconds();

        for (int i = 0; i < pieces; ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::copy (audio.getWritePointer (c), noise.getReadPointer (c), piece);

            process ({ audio.getArrayOfWritePointers(), 2, piece });
        }

        seconds.push_back ((bench::threadCpuMicroseconds() - start) * 1.0e-6);
    }

    return bench::median (seconds);
}

template <typename Stage, typename... Arguments>
double stageCost (int runs, const juce::AudioBuffer<float>& audio, const vorn::ChainSettings& settings, Arguments&&... arguments)
{
    Stage stage (std::forward<Arguments> (arguments)...);
    stage.prepare ({ rate, piece }, settings);
    return secondsPerMinute (runs, audio, [&] (const vorn::StagePiece& p) { stage.process (p, settings); });
}
} // namespace

int main (int argc, char** argv)
{
    bench::takeCommandLine (argc, argv, "VornChainBench [--runs 7]", { "--runs" });
    const auto runs = juce::jmax (1, (int) bench::argument (argc, argv, "--runs", 7));

    juce::Random random (1);
    juce::AudioBuffer<float> audio (2, piece);
    bench::fillNoise (audio, random, 0.25f);

    // A denormal-free signal throughout, as the chain runs under ScopedNoDenormals.
    const juce::ScopedNoDenormals noDenormals;

    const auto reference = secondsPerMinute (runs, audio,
                                             [] (const vorn::StagePiece& p)
                                             {
                                                 for (int c = 0; c < p.numChannels; ++c)
                                                     juce::FloatVectorOperations::multiply (p.channels[c], 1.0f, p.numSamples);
                                             });

    std::printf ("the chain's stages, 60 s of stereo at 48 kHz in pieces of %d: CPU seconds of the audio thread\n"
                 "(median of %d runs), each row with the copy of the noise into its piece, and as a multiple of\n"
                 "that copy and one vectorised gain over the same samples (%.4f s)\n\n",
                 piece, runs, reference);
    std::printf ("%-18s %12s %10s %12s %10s\n", "stage", "default, s", "ratio", "turned up, s", "ratio");

    const vorn::ChainSettings defaults;
    const auto up = everythingUp();
    double totalDefault = 0.0, totalUp = 0.0;

    const auto row = [&] (const char* name, double atDefault, double turnedUp)
    {
        totalDefault += atDefault;
        totalUp += turnedUp;
        std::printf ("%-18s %12.4f %10.1f %12.4f %10.1f\n", name, atDefault, atDefault / reference, turnedUp, turnedUp / reference);
    };

    row ("input gain", stageCost<vorn::Gain> (runs, audio, defaults, &vorn::ChainSettings::inputDb),
         stageCost<vorn::Gain> (runs, audio, up, &vorn::ChainSettings::inputDb));
    row ("pre-delay/flutter", stageCost<vorn::PreDelayFlutter> (runs, audio, defaults), stageCost<vorn::PreDelayFlutter> (runs, audio, up));
    row ("preamp", stageCost<vorn::Preamp> (runs, audio, defaults), stageCost<vorn::Preamp> (runs, audio, up));
    row ("lo-fi", stageCost<vorn::LoFiStage> (runs, audio, defaults), stageCost<vorn::LoFiStage> (runs, audio, up));
    row ("width", stageCost<vorn::StereoWidth> (runs, audio, defaults), stageCost<vorn::StereoWidth> (runs, audio, up));

    const auto mixCost = [&] (const vorn::ChainSettings& settings)
    {
        vorn::DryWetMix mix;
        mix.prepare ({ rate, piece }, settings);
        return secondsPerMinute (runs, audio,
                                 [&] (const vorn::StagePiece& p)
                                 {
                                     mix.pushDry (p);
                                     mix.process (p, settings);
                                 });
    };

    row ("dry/wet mix", mixCost (defaults), mixCost (up));
    row ("noise", stageCost<vorn::Hiss> (runs, audio, defaults), stageCost<vorn::Hiss> (runs, audio, up));
    row ("output gain", stageCost<vorn::Gain> (runs, audio, defaults, &vorn::ChainSettings::outputDb),
         stageCost<vorn::Gain> (runs, audio, up, &vorn::ChainSettings::outputDb));

    std::printf ("%-18s %12.4f %10.1f %12.4f %10.1f\n", "all but convolution", totalDefault, totalDefault / reference, totalUp,
                 totalUp / reference);
    return 0;
}
