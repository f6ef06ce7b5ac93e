// The engine alone, worked from every thread that reaches it in a host: the audio thread runs
// blocks and asks for spaces as automation does, another thread picks spaces, moves "length"
// and restores states, and the loader's thread builds, all at once, while another instance is prepared
// and released again and again beside it, sharing that thread. Every block must stay finite and
// bounded; under TSan and ASan this is where races and use-after-free in the hand-overs
// between those threads show up, without a plug-in around the engine.

#include "engine/Engine.h"
#include "engine/SpaceLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace
{
double stressSeconds()
{
    if (const auto* text = std::getenv ("VORN_STRESS_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0.0)
            return seconds;

    return 2.0;
}
} // namespace

TEST (EngineThreads, ChangesFromEveryThreadKeepBlocksFiniteAndBounded)
{
    vorn::Engine engine (0, 100.0f);
    const vorn::SignalChain::Settings settings;
    constexpr int blockSize = 256;
    constexpr int spaces = vorn::numSpaces;

    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (engine.prepare (rate, blockSize, settings));

        std::atomic<bool> playing { true };
        std::thread neighbour (
            [&]
            {
                vorn::Engine other (5, 60.0f);

                for (int round = 0; playing.load(); ++round)
                {
                    other.prepare (round % 2 == 0 ? 44100.0 : 48000.0, 512, settings);
                    other.setSpace (round % spaces);
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                    other.release();
                }
            });
        std::thread window (
            [&]
            {
                std::mt19937 random (7);

                for (int round = 0; playing.load(); ++round)
                {
                    const auto picked = std::uniform_int_distribution (0, spaces - 1) (random);
                    const auto length = (float) std::uniform_int_distribution (1, 100) (random);

                    if (round % 10 == 9)
                    {
                        engine.restore (picked, length);
                    }
                    else
                    {
                        engine.setLength (length);
                        engine.setSpace (picked);
                    }

                    std::this_thread::sleep_for (std::chrono::milliseconds (3));
                }
            });

        std::mt19937 random (11);
        std::uniform_real_distribution noise (-0.5f, 0.5f);
        juce::AudioBuffer<float> block (2, blockSize);
        float loudest = 0.0f;
        bool finite = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (stressSeconds());

        for (int count = 0; std::chrono::steady_clock::now() < end; ++count)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (channel, i, noise (random));

            if (count % 40 == 0)
            {
                engine.setSpace (std::uniform_int_distribution (0, spaces - 1) (random));
            }

            engine.process (block, 2, settings, false);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = block.getSample (channel, i);
                    finite = finite && std::isfinite (sample);
                    loudest = std::max (loudest, std::abs (sample));
                }
        }

        playing.store (false);
        window.join();
        neighbour.join();
        engine.release();

        EXPECT_TRUE (finite);
        // Half-scale noise through any space at 50 % wet: far below this unless a hand-over
        // tore a response or a ring.
        EXPECT_LT (loudest, 8.0f);
    }
}
