// The one word every change of space and "length" goes through: each real change draws one
// generation, no other does, and two threads changing the two fields at once lose neither.

#include "engine/DesiredSpace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (DesiredSpace, OnlyARealChangeDrawsAGeneration)
{
    vorn::DesiredSpace desired (3, 1.0f);
    const auto start = desired.load().generation;

    EXPECT_FALSE (desired.setSpace (3));
    EXPECT_FALSE (desired.setLength (1.0f));
    EXPECT_FALSE (desired.setLength (0.9995f)) << "jitter in the last bits is no change";
    EXPECT_EQ (desired.load().generation, start);

    EXPECT_TRUE (desired.setSpace (29));
    EXPECT_TRUE (desired.setLength (0.998f));
    desired.set (29, 0.998f); // a restore is always a change, even of nothing
    const auto now = desired.load();
    EXPECT_EQ (now.generation, start + 3);
    EXPECT_EQ (now.spaceIndex, 29);
    EXPECT_FLOAT_EQ (now.lengthFraction, 0.998f);
}

TEST (DesiredSpace, TwoThreadsChangingTheSpaceAndTheLengthAtOnceLoseNeither)
{
    vorn::DesiredSpace desired (0, 1.0f);
    constexpr int changes = 1000000;
    std::atomic<int> ready { 0 };
    const auto startTogether = [&]
    {
        ready.fetch_add (1);

        while (ready.load() < 2)
            std::this_thread::yield();
    };

    std::thread window (
        [&]
        {
            startTogether();

            for (int i = 1; i <= changes; ++i)
                desired.setSpace (i % 2 == 0 ? 7 : 8);
        });

    startTogether();

    for (int i = 1; i <= changes; ++i)
        desired.setLength (i % 2 == 0 ? 0.5f : 0.25f);

    window.join();

    // Every change counted once, and each field holds the last value its writer gave it.
    const auto last = desired.load();
    EXPECT_EQ (last.generation, (std::uint32_t) (2 * changes) & 0xffffff);
    EXPECT_EQ (last.spaceIndex, 7);
    EXPECT_FLOAT_EQ (last.lengthFraction, 0.5f);
}
