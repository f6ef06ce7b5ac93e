// What a producer hears in the moments they create: a space switched, "length" automated,
// the same space at another session rate.

#include "SignalCompare.h"
#include "TestSupport.h"

#include <thread>

namespace
{
using vorn::test::worstWindowErrorDb;

constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int glacier = 1, railwayCar = 12, motelBathroom = 17;

/** Kick, snare and hat at 120 bpm, as a drum loop plays them. */
juce::AudioBuffer<float> makeDrums (int samples)
{
    juce::AudioBuffer<float> drums (2, samples);
    drums.clear();
    juce::Random random (7);
    const auto beat = (int) (rate / 2.0);

    for (int start = 0; start < samples; start += beat / 2)
    {
        const auto step = start / (beat / 2);

        for (int i = 0; i < juce::jmin ((int) (0.2 * rate), samples - start); ++i)
        {
            const auto t = (double) i / rate;
            auto x = 0.0;

            if (step % 4 == 0) // kick: a falling 50 Hz thump
                x += 0.6 * std::sin (juce::MathConstants<double>::twoPi * (50.0 * t + 40.0 * (1.0 - std::exp (-t * 30.0)) / 30.0))
                     * std::exp (-t * 12.0);
            if (step % 4 == 2) // snare: a 190 Hz body and noise
                x += (0.3 * std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) + 0.3 * (random.nextDouble() * 2.0 - 1.0))
                     * std::exp (-t * 25.0);
            x += 0.1 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-t * 150.0); // hat

            drums.addSample (0, start + i, (float) x);
            drums.addSample (1, start + i, (float) x);
        }
    }

    return drums;
}

/** A prepared processor at 100 % wet with nothing else colouring. */
std::unique_ptr<Processor> makeWet (int space, double sampleRate = rate)
{
    auto processor = std::make_unique<Processor>();
    setParameter (*processor, "space", (float) space);
    setNeutralWet (*processor);
    processor->setRateAndBufferSizeDetails (sampleRate, block);
    processor->prepareToPlay (sampleRate, block);
    return processor;
}

void processBlockAt (Processor& processor, juce::AudioBuffer<float>& signal, int start)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, juce::jmin (block, signal.getNumSamples() - start));
    processor.processBlock (piece, midi);
}

/** Runs a render, calling a change before the given block; returns the first block in which
    the stage took a delivery. */
int renderWithChange (Processor& processor, juce::AudioBuffer<float>& signal, int changeBlock, const std::function<void (int)>& change)
{
    auto firstSwitch = -1;

    for (int index = 0, start = 0; start < signal.getNumSamples(); ++index, start += block)
    {
        if (index >= changeBlock)
            change (index);

        processBlockAt (processor, signal, start);

        if (firstSwitch < 0 && processor.getEngine().isSwitching())
            firstSwitch = index;
    }

    return firstSwitch;
}

// During a change, no sample steps further and no 5 ms carries more energy above 8 kHz than
// the drums around it do, in the second before and after.
void expectNothingStandsOut (const juce::AudioBuffer<float>& output, int from, int to)
{
    const auto before = measureRange (output, rate, from - (int) rate, from);
    const auto during = measureRange (output, rate, from, to);
    const auto after = measureRange (output, rate, to, to + (int) rate);
    EXPECT_LE (during.largestStep, 1.2f * std::max (before.largestStep, after.largestStep));
    EXPECT_LE (during.largestHighBandEnergy, 2.0 * std::max (before.largestHighBandEnergy, after.largestHighBandEnergy));
}

// The switch is over, at the latest, the 30 ms catch-up (rounded up to a head block) and the
// 20 ms fade after the start of the block in which the stage took it.
int settledAfter (int switchBlock) { return switchBlock * block + (int) (0.03 * rate) + block + (int) (0.02 * rate); }
} // namespace

TEST (Switching, ASpacePickedInTheWindowArrivesWithItsTailRingingAndWithoutAClick)
{
    const auto drums = makeDrums ((int) (9 * rate));
    const auto changeBlock = (int) (3 * rate) / block;

    auto switched = drums;
    auto processor = makeWet (glacier);
    const auto switchBlock =
        renderWithChange (*processor, switched, changeBlock,
                          [&] (int index)
                          {
                              // Picked in the window; the loader's thread builds it in a few
                              // milliseconds, less than a block lasts in a real-time host.
                              if (index == changeBlock)
                              {
                                  setParameter (*processor, "space", (float) motelBathroom);
                                  ASSERT_TRUE (runMessageLoopUntil ([&] { return ! processor->getEngine().isLoading(); }));
                              }
                          });
    ASSERT_GE (switchBlock, changeBlock);
    EXPECT_LE (switchBlock, changeBlock + 1);

    auto fresh = drums, unchanged = drums;
    auto reference = makeWet (motelBathroom);
    renderWithChange (*reference, fresh, 0, [] (int) {});
    auto original = makeWet (glacier);
    renderWithChange (*original, unchanged, 0, [] (int) {});

    // The switch takes effect where the output leaves the old space's; 20 ms later it is
    // the new space's, as if that had been there from the start, its tail included.
    auto takesEffect = 0;

    while (takesEffect < switched.getNumSamples()
           && std::abs (switched.getSample (0, takesEffect) - unchanged.getSample (0, takesEffect)) < 1.0e-6f)
        ++takesEffect;

    EXPECT_LE (takesEffect, settledAfter (switchBlock));
    EXPECT_LE (worstWindowErrorDb (switched, fresh, takesEffect + (int) (0.02 * rate)), -60.0);

    expectNothingStandsOut (switched, switchBlock * block, settledAfter (switchBlock));
}

TEST (Switching, ALengthRampEndsOnTheShorterSpaceWithoutAClick)
{
    const auto drums = makeDrums ((int) (8 * rate));
    const auto rampStart = (int) (2 * rate) / block, rampBlocks = (int) rate / block;

    auto ramped = drums;
    auto processor = makeWet (glacier);
    auto lastSwitch = 0;

    renderWithChange (*processor, ramped, rampStart,
                      [&] (int index)
                      {
                          // Automation from the host's thread; the loader's thread takes it up
                          // while the render waits, as real time would give it the time.
                          if (index <= rampStart + rampBlocks)
                          {
                              const auto length = 100.0f - 70.0f * (float) (index - rampStart) / (float) rampBlocks;
                              std::thread host ([&] { setParameter (*processor, "length", length); });
                              host.join();
                          }

                          while (processor->getEngine().isLoading())
                              juce::Thread::sleep (1);

                          if (processor->getEngine().isSwitching())
                              lastSwitch = index;
                      });

    auto fresh = drums;
    auto reference = makeWet (glacier);
    setParameter (*reference, "length", 30.0f);
    reference->prepareToPlay (rate, block);
    renderWithChange (*reference, fresh, 0, [] (int) {});

    ASSERT_LT (settledAfter (lastSwitch), ramped.getNumSamples() - (int) rate);
    EXPECT_LE (worstWindowErrorDb (ramped, fresh, settledAfter (lastSwitch)), -60.0);

    expectNothingStandsOut (ramped, rampStart * block, settledAfter (lastSwitch));
}

namespace
{
juce::AudioBuffer<float> makeNoise (int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> noise (2, samples);
    juce::Random random (seed);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < samples; ++i)
            noise.setSample (channel, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));

    return noise;
}

struct Change
{
    const char* name;
    int space;
    float length;
};

const Change changes[] { { "space", motelBathroom, 100.0f }, { "length", glacier, 30.0f } };

/** Renders the signal in blocks of the given size from the start: the host's own thread plays
    the audio thread and sets the parameters, as a host's automation does, before the block
    at changeAt (never, if negative). In real time, each block from the change on waits for
    its time on the wall clock, as an audio device would call it. */
void render (Processor& processor, juce::AudioBuffer<float>& signal, int blockSize, int changeAt, const Change& change, bool realtime)
{
    std::thread audio (
        [&]
        {
            juce::MidiBuffer midi;
            const auto blockSeconds = (double) blockSize / rate;
            auto due = 0.0;

            for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            {
                if (start == changeAt)
                {
                    setParameter (processor, "space", (float) change.space);
                    setParameter (processor, "length", change.length);
                    due = juce::Time::getMillisecondCounterHiRes() * 0.001;
                }

                // Paced for long enough for every change to land, then as fast as possible.
                if (realtime && changeAt >= 0 && start >= changeAt && start < changeAt + (int) (0.3 * rate))
                {
                    while (juce::Time::getMillisecondCounterHiRes() * 0.001 < due)
                        std::this_thread::sleep_for (std::chrono::microseconds (100));

                    due += blockSeconds;
                }

                juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start,
                                                juce::jmin (blockSize, signal.getNumSamples() - start));
                processor.processBlock (piece, midi);
            }
        });
    audio.join();
}

/** Prepares a processor at 100 % wet with nothing else colouring, at a setting. */
void prepareWet (Processor& processor, const Change& setting, int blockSize, bool realtime)
{
    setParameter (processor, "space", (float) setting.space);
    setParameter (processor, "length", setting.length);
    setNeutralWet (processor);
    processor.setNonRealtime (! realtime);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

const Change unchangedGlacier { "none", glacier, 100.0f };

juce::AudioBuffer<float> renderFromStart (const juce::AudioBuffer<float>& input, int blockSize, const Change& setting, bool realtime)
{
    Processor processor;
    prepareWet (processor, setting, blockSize, realtime);

    auto output = input;
    render (processor, output, blockSize, -1, setting, realtime);
    return output;
}

juce::AudioBuffer<float> renderWithChangeAt (Processor& processor, const juce::AudioBuffer<float>& input, int blockSize, int changeAt,
                                             const Change& change, bool realtime)
{
    prepareWet (processor, unchangedGlacier, blockSize, realtime);

    auto output = input;
    render (processor, output, blockSize, changeAt, change, realtime);
    return output;
}
} // namespace

// A bounce has no deadline: the change is served before the block it is drawn at, the new
// response catches up at once, and the fade starts on the automation point. Before it the
// bounce is untouched, sample for sample, against the same instance's bounce without the
// change (another instance may start its cycles elsewhere, and round differently); 20 ms after
// it, it is the render that had the new setting from the start.
TEST (Switching, ABounceLandsEachChangeOnItsAutomationPoint)
{
    constexpr int changeAt = 94 * 1024; // a block boundary at every size here
    const auto length = changeAt + (int) (1.5 * rate);

    for (const auto& [signalName, input] : { std::pair { "drums", makeDrums (length) }, std::pair { "noise", makeNoise (length, 5) } })
    {
        for (const auto blockSize : { 256, 1024 })
        {
            Processor processor;
            const auto unchanged = renderWithChangeAt (processor, input, blockSize, -1, unchangedGlacier, false);

            for (const auto& change : changes)
            {
                SCOPED_TRACE (testing::Message() << change.name << ", " << signalName << ", " << blockSize << "-sample blocks");
                const auto bounced = renderWithChangeAt (processor, input, blockSize, changeAt, change, false);
                const auto fresh = renderFromStart (input, blockSize, change, false);

                auto takesEffect = 0;

                while (takesEffect < length && bounced.getSample (0, takesEffect) == unchanged.getSample (0, takesEffect)
                       && bounced.getSample (1, takesEffect) == unchanged.getSample (1, takesEffect))
                    ++takesEffect;

                EXPECT_GE (takesEffect, changeAt);
                EXPECT_LE (takesEffect, changeAt + 48);
                EXPECT_LE (worstWindowErrorDb (bounced, fresh, changeAt + (int) (0.02 * rate)), -60.0);
            }
        }
    }
}

// Played in real time, a change automated at a point is fully in service (its catch-up done,
// its fade over, the output that of the new setting) within 100 ms of audio of that point.
TEST (Switching, InRealTimeAChangeIsInServiceWithin100Milliseconds)
{
    constexpr int changeAt = 94 * 1024;
    const auto length = changeAt + (int) (0.6 * rate);
    const auto input = makeNoise (length, 6);

    for (const auto blockSize : { 64, 256, 1024 })
    {
        for (const auto& change : changes)
        {
            SCOPED_TRACE (testing::Message() << change.name << ", " << blockSize << "-sample blocks");
            Processor processor;
            const auto played = renderWithChangeAt (processor, input, blockSize, changeAt, change, true);
            const auto fresh = renderFromStart (input, blockSize, change, true);

            // The first millisecond from which every 20 ms window is the new setting's.
            auto inService = 0;

            while (changeAt + inService < length && worstWindowErrorDb (played, fresh, changeAt + inService) > -60.0)
                inService += 48;

            EXPECT_LE (inService, (int) (0.1 * rate));
        }
    }
}

// A project restored while it plays (a preset loaded, an undo) plays the restored space at
// once: exact from the restore in a bounce, and once the catch-up is done live, within 100 ms.
TEST (Switching, AStateRestoredDuringPlaybackIsExact)
{
    constexpr int restoreAt = 94 * 1024;
    const auto length = restoreAt + (int) (1.0 * rate);
    const auto input = makeNoise (length, 8);
    const Change restored { "restore", motelBathroom, 60.0f };

    juce::MemoryBlock state;
    {
        Processor source;
        setParameter (source, "space", (float) restored.space);
        setParameter (source, "length", restored.length);
        setNeutralWet (source);
        source.getStateInformation (state);
    }

    for (const auto realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "in real time" : "in a bounce");
        const auto fresh = renderFromStart (input, block, restored, realtime);

        Processor processor;
        prepareWet (processor, unchangedGlacier, block, realtime);

        auto output = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += block)
        {
            // Hosts restore from a thread of their own, between two blocks.
            if (start == restoreAt)
            {
                std::thread host ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
                host.join();
            }

            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), 2, start, juce::jmin (block, length - start));
            processor.processBlock (piece, midi);
        }

        EXPECT_LE (worstWindowErrorDb (output, fresh, realtime ? restoreAt + (int) (0.1 * rate) : restoreAt), -60.0);
    }
}

namespace
{
struct Measured
{
    double t30 = 0.0, centroid = 0.0, levelDb = 0.0;
};

// T30 from the Schroeder integral of the impulse's output (-5 to -35 dB), the energy centroid
// of its spectrum, and its mean power gain up to 16 kHz: the wet level a band-limited input meets.
Measured measureImpulseResponse (int space, double sampleRate)
{
    auto processor = makeWet (space, sampleRate);

    // A pre-delay of whole samples at every rate, so its interpolation filters nothing.
    setParameter (*processor, "predelay", 10.0f);
    processor->prepareToPlay (sampleRate, block);
    const auto length = (int) ((processor->getTailLengthSeconds() + 0.1) * sampleRate);
    auto signal = makeImpulse (2, length);

    for (int start = 0; start < length; start += block)
        processBlockAt (*processor, signal, start);

    std::vector<double> energy ((size_t) length);

    for (int i = 0; i < length; ++i)
        energy[(size_t) i] = juce::square ((double) signal.getSample (0, i)) + juce::square ((double) signal.getSample (1, i));

    std::vector<double> decay ((size_t) length + 1, 0.0);

    for (int i = length - 1; i >= 0; --i)
        decay[(size_t) i] = decay[(size_t) i + 1] + energy[(size_t) i];

    const auto crossing = [&] (double db)
    {
        for (int i = 0; i < length; ++i)
            if (10.0 * std::log10 (decay[(size_t) i] / decay[0]) <= db)
                return (double) i / sampleRate;

        return (double) length / sampleRate;
    };

    Measured measured;
    measured.t30 = 2.0 * (crossing (-35.0) - crossing (-5.0));

    // The spectrum up to 16 kHz, read from a transform of the whole response.
    const auto order = juce::jmax (10, (int) std::ceil (std::log2 ((double) length)));
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 << order), 0.0f);
    std::copy (signal.getReadPointer (0), signal.getReadPointer (0) + length, data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());

    double weighted = 0.0, total = 0.0;
    const auto binHz = sampleRate / (double) (1 << order);
    int bins = 0;

    for (int bin = 1; bin * binHz < 16000.0; ++bin, ++bins)
    {
        const auto power = juce::square ((double) data[(size_t) bin]);
        weighted += power * bin * binHz;
        total += power;
    }

    measured.centroid = weighted / total;
    measured.levelDb = 10.0 * std::log10 (total / bins);
    return measured;
}
} // namespace

// A space is resampled from its file's rate to the session's: it decays as long, sounds as
// bright and plays as loud at every rate.
TEST (Switching, ASpaceDecaysAndSoundsTheSameAtEveryRate)
{
    for (const auto space : { glacier, railwayCar, motelBathroom })
    {
        const auto at48 = measureImpulseResponse (space, 48000.0);

        for (const auto sampleRate : { 44100.0, 88200.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << "space " << space << " at " << sampleRate << " Hz");
            const auto measured = measureImpulseResponse (space, sampleRate);
            EXPECT_NEAR (measured.t30 / at48.t30, 1.0, 0.03);
            EXPECT_NEAR (measured.centroid / at48.centroid, 1.0, 0.03);
            EXPECT_NEAR (measured.levelDb, at48.levelDb, 0.3);
        }
    }
}
