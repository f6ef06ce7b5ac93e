// A rough host: an audio thread, an engine thread that prepares and releases, an automation
// thread and the message thread all work one processor at once, for VORN_STRESS_SECONDS.
// Every block must stay finite and bounded; under the sanitizer builds this is where races,
// leaks and use-after-free in the hand-overs between those threads show up.

#include "TestSupport.h"

#include "editor/PluginEditor.h"
#include "engine/SpaceLibrary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr double sampleRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr int preparedBlockSizes[] = { 32, 64, 128, 256, 480, 512, 1024, 2048, 4096 };
constexpr int largestBlock = 4096;

// Spaces from here on have short responses; the long ones take far longer to build, most of
// all under a sanitizer, so they come up only now and then.
constexpr int firstShortSpace = 16;

// At -60 dBFS in, even +24 dB input (taken twice by the wet path) and +24 dB output keep a
// healthy chain far below this; a blow-up, a NaN or garbage from freed memory does not.
constexpr float inputAmplitude = 0.001f;
constexpr float outputBound = 8.0f;

constexpr juce::int64 baseSeed = 0x566f726e;

double stressSeconds()
{
    if (const auto* text = std::getenv ("VORN_STRESS_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0.0)
            return seconds;

    return 8.0;
}

int randomSpace (juce::Random& random)
{
    return random.nextInt (8) == 0 ? random.nextInt (vorn::numSpaces)
                                   : firstShortSpace + random.nextInt (vorn::numSpaces - firstShortSpace);
}

template <typename Range>
auto pick (juce::Random& random, const Range& range)
{
    return range[(size_t) random.nextInt ((int) std::size (range))];
}

void sleepWhile (const std::atomic<bool>& running, int milliseconds)
{
    for (int slept = 0; slept < milliseconds && running.load(); slept += 5)
        std::this_thread::sleep_for (5ms);
}

struct Session
{
    explicit Session (juce::int64 seedToUse)
        : seed (seedToUse)
    {}

    void fail (const std::string& what)
    {
        {
            const std::lock_guard lock (failureLock);

            if (failure.empty())
                failure = what;
        }

        running = false;
    }

    std::string firstFailure()
    {
        const std::lock_guard lock (failureLock);
        return failure;
    }

    const juce::int64 seed;
    Processor processor;
    std::atomic<bool> running { true };

    // A host never processes while it prepares or releases: its engine stops first. The engine
    // thread holds this for the whole preparation, the audio thread for each block.
    std::mutex engineLock;
    std::atomic<bool> engineWaiting { false };
    bool prepared = false;
    int preparedBlockSize = 0;
    double preparedRate = 0.0;

    // The message thread's last sign of life, for the watchdog.
    std::atomic<double> messageThreadSeen { juce::Time::getMillisecondCounterHiRes() };
    std::atomic<int> messageThreadAction { -1 };

    std::atomic<int> blocks { 0 }, preparations { 0 }, automations { 0 }, editorOpenings { 0 }, restores { 0 };

    std::mutex failureLock;
    std::string failure;
};

void runAudioThread (Session& s)
{
    juce::Random random (s.seed + 1);
    juce::AudioBuffer<float> storage (2, largestBlock);
    juce::MidiBuffer midi;

    while (s.running)
    {
        // std::mutex is not fair: step aside so that the engine thread gets its turn.
        if (s.engineWaiting)
        {
            std::this_thread::yield();
            continue;
        }

        std::unique_lock lock (s.engineLock);

        if (! s.prepared)
        {
            lock.unlock();
            std::this_thread::sleep_for (1ms);
            continue;
        }

        const auto oversized = random.nextInt (16) == 0;
        const auto numSamples = 1 + random.nextInt (oversized ? largestBlock : s.preparedBlockSize);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, numSamples);

        const auto silent = random.nextInt (8) == 0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                block.setSample (c, i, silent ? 0.0f : (random.nextFloat() * 2.0f - 1.0f) * inputAmplitude);

        s.processor.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = block.getSample (c, i);

                if (! std::isfinite (x) || std::abs (x) >= outputBound)
                {
                    std::ostringstream what;
                    what << "block " << s.blocks.load() << " of " << numSamples << " samples at " << s.preparedRate << " Hz (prepared for "
                         << s.preparedBlockSize << "): channel " << c << " sample " << i << " is " << x;
                    s.fail (what.str());
                    return;
                }
            }
        }

        ++s.blocks;
    }
}

// Prepares and releases from a thread of its own: in Linux hosts the framework often runs a
// message thread of its own, so these calls need not come from the thread the timers run on.
void runEngineThread (Session& s)
{
    juce::Random random (s.seed + 2);

    while (s.running)
    {
        sleepWhile (s.running, 20 + random.nextInt (300));

        s.engineWaiting = true;
        const std::lock_guard lock (s.engineLock);
        s.engineWaiting = false;

        // Mostly a fresh preparation, sometimes one on top of the last (hosts do that when
        // the block size changes), sometimes a release that leaves the engine stopped.
        if (s.prepared && random.nextInt (3) == 0)
        {
            s.processor.releaseResources();
            s.prepared = false;
            continue;
        }

        if (s.prepared && random.nextBool())
        {
            s.processor.releaseResources();
            s.prepared = false;
        }

        s.preparedRate = pick (random, sampleRates);
        s.preparedBlockSize = pick (random, preparedBlockSizes);
        s.processor.setRateAndBufferSizeDetails (s.preparedRate, s.preparedBlockSize);
        s.processor.prepareToPlay (s.preparedRate, s.preparedBlockSize);
        s.prepared = true;
        ++s.preparations;
    }
}

void runAutomationThread (Session& s)
{
    juce::Random random (s.seed + 3);
    auto* space = s.processor.apvts.getParameter ("space");
    auto* length = s.processor.apvts.getParameter ("length");
    const auto parameters = s.processor.getParameters();

    const auto automate = [&] (juce::AudioProcessorParameter& parameter)
    {
        auto value = random.nextFloat();

        if (&parameter == space)
            value = space->convertTo0to1 ((float) randomSpace (random));
        else if (random.nextInt (10) == 0)
            value = random.nextBool() ? 0.0f : 1.0f;

        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (value);
        parameter.endChangeGesture();
        ++s.automations;
    };

    // Each change of "space" has an open window decode a picture on the message thread, and
    // the framework's Linux queue is drained to the end before the loop returns: a new change
    // (or burst) waits until the message thread has come round since the last, or under a
    // sanitizer it would never get back to its own work.
    auto lastSpaceChange = 0.0;
    const auto mayChangeSpace = [&] { return s.messageThreadSeen.load() > lastSpaceChange; };

    while (s.running)
    {
        if (random.nextInt (200) == 0 && mayChangeSpace())
        {
            // A burst, as a drawn automation curve on "space" or "length" sends.
            for (int i = 0, n = 4 + random.nextInt (12); i < n && s.running; ++i)
            {
                automate (random.nextBool() ? *space : *length);
                std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (2000)));
            }

            lastSpaceChange = juce::Time::getMillisecondCounterHiRes();
        }
        else
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];

            if (parameter == space && ! mayChangeSpace())
                parameter = length;
            else if (parameter == space)
                lastSpaceChange = juce::Time::getMillisecondCounterHiRes();

            automate (*parameter);
        }

        std::this_thread::sleep_for (std::chrono::microseconds (500 + random.nextInt (5000)));
    }
}

juce::String randomLabelText (juce::Random& random)
{
    static const char* const odd[] = { "", "   ", "-", "abc", "1e6", "-1e6", "inf", "-inf", "nan", "12,5 %", "0x10", "--5", "1e-40" };
    static const char* const units[] = { "", " %", " dB", " ms", "%" };

    if (random.nextInt (4) == 0)
        return pick (random, odd);

    return juce::String (random.nextDouble() * 300.0 - 100.0, random.nextInt (4)) + pick (random, units);
}

/** The host's side of the window: opened and closed at will, and driven like a user would. */
struct Window
{
    explicit Window (Processor& p)
        : processor (p)
    {}
    ~Window() { close(); }

    void open()
    {
        editor.reset (processor.createEditorIfNeeded());
        labels.clear();
        selector = nullptr;

        if (editor == nullptr)
            return;

        for (auto* child : editor->getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                labels.push_back (label);
            else if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
                selector = combo;
        }
    }

    void close()
    {
        if (editor == nullptr)
            return;

        processor.editorBeingDeleted (editor.get());
        editor.reset();
        labels.clear();
        selector = nullptr;
    }

    Processor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<juce::Label*> labels;
    juce::ComboBox* selector = nullptr;
};

void runMessageThread (Session& s, double seconds)
{
    juce::Random random (s.seed + 4);
    Window window (s.processor);
    std::vector<juce::MemoryBlock> savedStates;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    // Open from the start, so that even a short run has the window's listeners and poller.
    window.open();
    ++s.editorOpenings;

    while (s.running && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        s.messageThreadAction = -1;
        vorn::test::runMessageLoopFor (1 + random.nextInt (20));
        s.messageThreadSeen = juce::Time::getMillisecondCounterHiRes();

        const auto action = random.nextInt (10);
        s.messageThreadAction = action;

        switch (action)
        {
            case 0:
            case 1:
            {
                const auto index = randomSpace (random);

                if (window.selector != nullptr && random.nextBool())
                    window.selector->setSelectedId (index + 1, juce::sendNotificationSync);
                else
                    setParameter (s.processor, "space", (float) index);

                break;
            }

            case 2:
            case 3:
            case 4:
                if (! window.labels.empty())
                    window.labels[(size_t) random.nextInt ((int) window.labels.size())]->setText (randomLabelText (random),
                                                                                                  juce::sendNotificationSync);
                break;

            case 5:
            {
                juce::MemoryBlock state;
                s.processor.getStateInformation (state);
                savedStates.push_back (std::move (state));
                break;
            }

            case 6:
                if (! savedStates.empty())
                {
                    const auto& state = savedStates[(size_t) random.nextInt ((int) savedStates.size())];
                    s.processor.setStateInformation (state.getData(), (int) state.getSize());
                    ++s.restores;
                }
                break;

            case 7:
            case 8:
                if (window.editor == nullptr)
                {
                    window.open();
                    ++s.editorOpenings;
                }
                else
                {
                    window.close();
                }
                break;

            case 9:
                // Paints the skin, knobs and selector through our look-and-feel classes.
                if (window.editor != nullptr)
                    window.editor->createComponentSnapshot (window.editor->getLocalBounds());
                break;
        }
    }
}

/** A deadlock or a message queue that never drains would otherwise hang until ctest's timeout,
    with nothing said about where. */
void runWatchdog (Session& s)
{
    constexpr double limitMs = 60000.0;

    while (s.running)
    {
        std::this_thread::sleep_for (100ms);

        if (juce::Time::getMillisecondCounterHiRes() - s.messageThreadSeen.load() > limitMs)
        {
            std::fprintf (stderr,
                          "HostStress: the message thread has not come back for 60 s (action %d, -1: "
                          "dispatching messages; seed %lld)\n",
                          s.messageThreadAction.load(), (long long) s.seed);
            std::abort();
        }
    }
}

/** After the storm the processor must still play its reverb like a fresh one. */
void checkStillReverberates (Session& s)
{
    for (auto* parameter : s.processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    setParameter (s.processor, "reverb", 100.0f);
    setParameter (s.processor, "space", 27.0f);
    s.processor.releaseResources();
    s.processor.setRateAndBufferSizeDetails (48000.0, 512);
    s.processor.prepareToPlay (48000.0, 512);

    // A change parked by automation long ago must not win over the selected space.
    auto signal = makeImpulse (2, 48000);
    processInBlocks (s.processor, signal, 512);
    EXPECT_EQ (s.processor.getEngine().getResponseInService()->spaceIndex, 27);
    s.processor.releaseResources();

    EXPECT_TRUE (allFinite (signal));
    EXPECT_LT (signal.getMagnitude (0, signal.getNumSamples()), outputBound);
    // The impulse comes back after the 20 ms pre-delay.
    EXPECT_GT (rms (signal, 0, 960, 4800), 1.0e-4f);
}
} // namespace

TEST (HostStress, EveryThreadAtOnceKeepsBlocksFiniteAndBounded)
{
    const auto totalSeconds = stressSeconds();

    // Several sessions, so that a processor is also destroyed while its loader and pollers
    // may still be busy.
    constexpr int numSessions = 3;

    for (int session = 0; session < numSessions; ++session)
    {
        Session s (baseSeed + 16 * session);
        SCOPED_TRACE ("session seed " + std::to_string (s.seed));

        std::thread audio (runAudioThread, std::ref (s));
        std::thread engine (runEngineThread, std::ref (s));
        std::thread automation (runAutomationThread, std::ref (s));
        std::thread watchdog (runWatchdog, std::ref (s));

        runMessageThread (s, totalSeconds / numSessions);

        s.running = false;
        audio.join();
        engine.join();
        automation.join();
        watchdog.join();

        ASSERT_EQ (s.firstFailure(), "");

        std::printf ("session %d: %d blocks, %d preparations, %d automations, %d window openings, %d restores\n", session, s.blocks.load(),
                     s.preparations.load(), s.automations.load(), s.editorOpenings.load(), s.restores.load());

        // Guards against a run that did nothing, which would pass for the wrong reason; low
        // enough for a short run under TSan on a busy machine.
        EXPECT_GT (s.blocks.load(), 20);
        EXPECT_GT (s.preparations.load(), 1);
        EXPECT_GT (s.automations.load(), 50);

        checkStillReverberates (s);

        // Spaces, lengths and window changes leave work queued for the message thread.
        vorn::test::runMessageLoopFor (50);
    }
}
