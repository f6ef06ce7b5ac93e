#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include "../../processor/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class VornLoFiConvolutionReverbAudioProcessor;

namespace vorn::lv2
{
/** What plays an instance's cycles in place of the framework's run, beside the framework's
    instance (which keeps its state, its window and its ports' meaning):

    - every patch:Set of the cycle is applied at its own frame, the cycle played in pieces
      between them, so events land at their sample in hosts that do not split their cycles;
    - nothing allocates or locks (the framework's run takes the processor's callback lock);
    - the host is told every value after instantiation and whenever it sends patch:Get, and
      each value changed in the window or by a restore, as patch:Set on the notify port.

    The port numbers are the ones the framework's Turtle gives. */
class Lv2Run
{
public:
    Lv2Run (VornLoFiConvolutionReverbAudioProcessor&, const LV2_URID_Map&);

    void connect (uint32_t port, void* data) noexcept;
    void run (uint32_t numFrames) noexcept;

private:
    enum Port : uint32_t
    {
        audioIn1,
        audioIn2,
        audioOut1,
        audioOut2,
        control,
        notify,
        latency,
        freeWheeling,
        enabled,
        numPorts
    };

    void readEvent (const LV2_Atom_Event&, bool& getAll) noexcept;
    void playPiece (uint32_t start, uint32_t length) noexcept;
    /** Writes patch:Set for these rows on the notify port; returns the rows that did not fit. */
    std::uint32_t report (std::uint32_t rows) noexcept;

    VornLoFiConvolutionReverbAudioProcessor& processor;
    std::array<void*, numPorts> ports {};
    LV2_Atom_Forge forge {};

    struct Urids
    {
        LV2_URID sequence, beatTime, object, blank, floatType, doubleType, intType, urid, patchSet, patchGet, patchProperty, patchValue;
        std::array<LV2_URID, vorn::parameterTable.size()> parameters;
    } urids {};

    // Every value is told in the first cycle.
    std::uint32_t toReport = (1u << vorn::parameterTable.size()) - 1;
    juce::AudioBuffer<float> view;
    juce::MidiBuffer midi;
};
} // namespace vorn::lv2
