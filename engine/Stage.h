#pragma once

namespace vorn
{
/** The plain values of the controls, as the parameters hold them. Every stage of the chain
    reads the ones it follows. */
struct ChainSettings
{
    float reverb = 50.0f, lofi = 0.0f, inputDb = 0.0f, predelayMs = 20.0f, width = 100.0f;
    float preampDb = 0.0f, noise = 0.0f, flutter = 0.0f, outputDb = 0.0f;
};

/** What every stage is prepared with: the rate, and the longest piece it will be given. */
struct StageSetup
{
    double sampleRate = 44100.0;
    int maximumBlockSize = 1;
};

/** A piece of the stereo signal, at most the prepared block size long, worked in place. */
struct StagePiece
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
};

/** How long every control that scales or blends the signal glides to a new value. */
inline constexpr double glideSeconds = 0.02;

/*  Every stage has the same shape:

        void prepare (const StageSetup&, const ChainSettings&);   // allocates; starts at these settings
        void reset() noexcept;                                   // forgets past input, ends any glide
        void process (const StagePiece&, const ChainSettings&) noexcept;

    A stage owns its state and its smoothers, and takes its targets from the settings each
    piece; the same settings again change nothing.
*/
} // namespace vorn
