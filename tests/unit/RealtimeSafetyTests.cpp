// The audio thread allocates nothing, frees nothing and takes no mutex, whatever the host
// does: every heap call and every mutex lock on that thread is counted while blocks of every
// size, parameter moves, switches, deliveries and whole crossfades run.

#include "HeapCallCounter.h"
#include "TestSupport.h"

#include <map>
#include <string_view>
#include <thread>

#if VORN_COUNTS_HEAP_CALLS

namespace
{
using Counts = vorn::test::HeapCalls;
using vorn::test::countHeapCalls;

struct HostRun
{
    Counts automatedBlocks, plainBlocks;
    int switchesSeen = 0;
    bool finite = true;
};

// Host behaviours an audio thread meets: blocks smaller and larger than prepared, every control
// automated inside the blocks as a host's automation does (space and length among them), space
// switches from the window, deliveries from the loader thread while fades run, and fades run
// to the end. The audio runs on a thread of its own, the window (when open) on this one.
HostRun runHost (double rate, bool windowOpen, int preparedBlock = 256)
{
    Processor processor;
    setParameter (processor, "space", 27.0f);
    processor.setRateAndBufferSizeDetails (rate, preparedBlock);
    processor.prepareToPlay (rate, preparedBlock);
    std::unique_ptr<juce::AudioProcessorEditor> window (windowOpen ? processor.createEditorIfNeeded() : nullptr);

    const std::vector<int> blockSizes { 256, 64, 1000, 13, 4096, 256, 2048, 1 };
    const auto noise = makeNoise (2, 4096, 0.3f);
    juce::AudioBuffer<float> signal (2, 4096);
    HostRun run;
    int blocks = 0;

    // Looked up before the run: as a host does, automation refers to parameters it already holds.
    std::map<std::string_view, juce::RangedAudioParameter*> parameters;

    for (const auto* id : { "reverb", "lofi", "preamp", "noise", "flutter", "width", "predelay", "input", "output", "space", "length" })
        parameters[id] = processor.apvts.getParameter (id);

    const auto parameter = [&parameters] (std::string_view id, float plainValue)
    {
        auto* p = parameters.find (id)->second;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    };

    for (int round = 0; round < 40; ++round)
    {
        const auto automate = [&parameter, round]
        {
            parameter ("reverb", (float) (round * 37 % 101));
            parameter ("lofi", (float) (round * 53 % 101));
            parameter ("preamp", (float) (round % 3) * 9.0f);
            parameter ("noise", (float) (round % 2) * 30.0f);
            parameter ("flutter", (float) (round * 17 % 101));
            parameter ("width", (float) (round * 29 % 101));
            parameter ("predelay", (float) (1 + round * 41 % 200));
            parameter ("input", (float) (round % 5) - 2.0f);
            parameter ("output", (float) (round % 7) - 3.0f);

            if (round % 8 == 3)
                parameter ("space", (float) (round % 30)); // parked, then polled
            if (round % 8 == 7)
                parameter ("length", (float) (100 - round)); // parked, then polled
        };

        std::thread audio (
            [&]
            {
                for (int i = 0; i < 20; ++i, ++blocks)
                {
                    signal.makeCopyOf (noise, true);
                    juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, 0,
                                                    blockSizes[(size_t) blocks % blockSizes.size()]);
                    juce::MidiBuffer midi;

                    (i == 0 ? run.automatedBlocks : run.plainBlocks) += countHeapCalls (
                        [&]
                        {
                            if (i == 0)
                                automate();

                            processor.processBlock (block, midi);
                        });

                    run.switchesSeen += processor.getEngine().isSwitching() ? 1 : 0;
                }
            });
        audio.join();

        if (round % 8 == 1)
            setParameter (processor, "space", (float) ((round + 5) % 30)); // from the window
        if (round % 8 == 5) // from a host's thread; either way the loader's thread builds it
            std::thread ([&] { setParameter (processor, "space", (float) ((round + 11) % 30)); }).join();

        vorn::test::runMessageLoopFor (5); // the window follows
        run.finite = run.finite && allFinite (signal);
    }

    window.reset();
    processor.releaseResources();
    return run;
}
} // namespace

TEST (RealtimeSafety, TheCountersSeeWhatTheyCount)
{
    std::mutex mutex;
    const auto counts = countHeapCalls (
        [&]
        {
            // Kept from the optimiser, which may drop a malloc whose memory is never used.
            void* volatile memory = std::malloc (64);
            std::free (memory);
            mutex.lock();
            mutex.unlock();
        });

    EXPECT_EQ (counts.allocations, 1);
    EXPECT_EQ (counts.frees, 1);
    EXPECT_EQ (counts.locks, 1);
}

// Nothing the plug-in does on the audio thread allocates, frees or locks, with its window open
// or closed. The framework's parameters take their own listener lock when a value is set, with
// or without a window; the open window must add nothing to that.
TEST (RealtimeSafety, NothingOnTheAudioThreadAllocatesFreesOrLocks)
{
    // Prepared for 64 and for 1024 samples, the convolution's smallest and largest heads.
    for (const auto& [rate, preparedBlock] : { std::pair { 44100.0, 64 }, std::pair { 96000.0, 1024 } })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, prepared for " << preparedBlock);
        const auto closed = runHost (rate, false, preparedBlock);
        const auto open = runHost (rate, true, preparedBlock);

        for (const auto* run : { &closed, &open })
        {
            SCOPED_TRACE (run == &open ? "window open" : "window closed");
            EXPECT_EQ (run->automatedBlocks.allocations + run->plainBlocks.allocations, 0);
            EXPECT_EQ (run->automatedBlocks.frees + run->plainBlocks.frees, 0);
            EXPECT_EQ (run->plainBlocks.locks, 0);
            EXPECT_GT (run->switchesSeen, 20) << "the run never crossfaded";
            EXPECT_TRUE (run->finite);
        }

        EXPECT_EQ (open.automatedBlocks.locks, closed.automatedBlocks.locks);
    }
}

// A session that switches space every 250 ms of audio, through all thirty, with "length"
// moved now and then and the project restored once while it plays, paced at twice real time
// so the loader's thread works while the audio runs. Nothing on the audio thread allocates,
// frees or locks, outside the framework's own listener lock when automation sets a value.
TEST (RealtimeSafety, SwitchingEvery250MillisecondsThroughEverySpaceStaysClean)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Processor processor;
    setParameter (processor, "space", 0.0f);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::MemoryBlock project;
    {
        Processor source;
        setParameter (source, "space", 7.0f);
        setParameter (source, "length", 70.0f);
        source.getStateInformation (project);
    }

    auto* space = processor.apvts.getParameter ("space");
    auto* length = processor.apvts.getParameter ("length");
    const auto noise = makeNoise (2, block, 0.3f);
    juce::AudioBuffer<float> signal (2, block);
    const auto blocksPerSwitch = (int) (0.25 * rate) / block;
    Counts automatedBlocks, plainBlocks;
    std::atomic<int> switchesSeen { 0 };
    std::atomic<bool> restoreNow { false };
    bool finite = true;

    std::thread audio (
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            juce::MidiBuffer midi;
            auto wasSwitching = false;

            for (int b = 0; b < 31 * blocksPerSwitch; ++b)
            {
                std::this_thread::sleep_until (start + std::chrono::microseconds ((juce::int64) (b * block * 1.0e6 / rate / 2.0)));
                signal.makeCopyOf (noise, true);
                const auto switchIndex = b / blocksPerSwitch;
                const auto automated = b % blocksPerSwitch == 0 && b > 0;

                (automated ? automatedBlocks : plainBlocks) += countHeapCalls (
                    [&]
                    {
                        if (automated)
                        {
                            space->setValueNotifyingHost (space->convertTo0to1 ((float) (switchIndex % 30)));

                            if (switchIndex % 4 == 2)
                                length->setValueNotifyingHost (length->convertTo0to1 (switchIndex % 8 == 2 ? 60.0f : 100.0f));
                        }

                        processor.processBlock (signal, midi);
                    });

                const auto switching = processor.getEngine().isSwitching();
                switchesSeen += switching && ! wasSwitching ? 1 : 0;
                wasSwitching = switching;
                finite = finite && allFinite (signal);

                if (b == 15 * blocksPerSwitch + blocksPerSwitch / 2)
                    restoreNow = true;
            }
        });

    // The host restores the project from its own thread while the audio plays.
    while (! restoreNow.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    processor.setStateInformation (project.getData(), (int) project.getSize());
    audio.join();
    processor.releaseResources();

    EXPECT_EQ (automatedBlocks.allocations + plainBlocks.allocations, 0);
    EXPECT_EQ (automatedBlocks.frees + plainBlocks.frees, 0);
    EXPECT_EQ (plainBlocks.locks, 0);
    EXPECT_GE (switchesSeen.load(), 28) << "the run did not switch every 250 ms";
    EXPECT_TRUE (finite);
}

#endif
