#pragma once

#include "ConvolutionStage.h"
#include "DryWetMix.h"
#include "Gain.h"
#include "Hiss.h"
#include "LoFiStage.h"
#include "PreDelayFlutter.h"
#include "Preamp.h"
#include "StereoWidth.h"

namespace vorn
{
/** The audio path, stage after stage over a piece of a block:

        input gain -> dry copy -> pre-delay and flutter -> preamp -> lo-fi
        -> convolution -> width -> dry/wet mix -> noise -> output gain

    Every stage has the same shape (Stage.h). Every control that scales or blends the signal
    glides to a new value over 20 ms, sample by sample, whatever the block size; at rest each
    stage computes exactly what it computes without the glide. A block longer than the prepared
    size is run in pieces of that size.
*/
class SignalChain
{
public:
    using Settings = ChainSettings;

    SignalChain() = default;

    /** Allocates every stage for the rate and block size, starting at these settings, with
        no response in service (SpaceLoader::prepare puts one there). */
    void prepare (double sampleRate, int maximumBlockSize, const Settings&);

    void reset() noexcept;

    /** Runs the chain over a stereo buffer; a mono input (numInputChannels 1) arrives in the
        first channel and feeds both. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, const Settings&) noexcept;

    ConvolutionStage& getConvolutionStage() noexcept { return convolution; }
    const ConvolutionStage& getConvolutionStage() const noexcept { return convolution; }

    bool isPrepared() const noexcept { return maximumBlockSize > 0; }

private:
    void processPiece (const StagePiece&, const Settings&) noexcept;

    // Every stage, each once; processPiece gives their order in the signal.
    template <typename Function>
    void forEachStage (Function&& function)
    {
        function (convolution);
        function (inputGain);
        function (mix);
        function (preDelayFlutter);
        function (preamp);
        function (loFi);
        function (width);
        function (hiss);
        function (outputGain);
    }

    int maximumBlockSize = 0;

    Gain inputGain { &ChainSettings::inputDb };
    DryWetMix mix;
    PreDelayFlutter preDelayFlutter;
    Preamp preamp;
    LoFiStage loFi;
    ConvolutionStage convolution;
    StereoWidth width;
    Hiss hiss;
    Gain outputGain { &ChainSettings::outputDb };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalChain)
};
} // namespace vorn
