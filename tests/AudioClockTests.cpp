#include "EngineTestSupport.h"

#include "engine/AudioClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace kestrine;

namespace
{
    /** ceil (k x rate / 100) for a whole rate in Hz, written out plainly. */
    std::int64_t plainTickSample (std::int64_t k, std::int64_t rate)
    {
        return (k * rate + 99) / 100;
    }

    /** The samples of the count before which a walk in the given blocks made its ticks, and
        checks that the pieces cover the count without gaps, each inside its block. */
    std::vector<std::int64_t> ticksOfWalk (DriftClock& clock, const std::vector<int>& blocks)
    {
        std::vector<std::int64_t> ticks;
        std::int64_t blockStart = clock.samplesCounted();

        for (const int n : blocks)
        {
            std::int64_t next = blockStart;
            clock.run (n,
                       [&] (int offset, int length)
                       {
                           EXPECT_EQ (blockStart + offset, next);
                           EXPECT_GT (length, 0);
                           EXPECT_LE (offset + length, n);
                           next += length;
                       },
                       [&] { ticks.push_back (next); });

            EXPECT_EQ (next, blockStart + n);
            blockStart += n;
            EXPECT_EQ (clock.samplesCounted(), blockStart);
        }

        return ticks;
    }
}

// Tick k falls before sample ceil (k x rate / 100): whole numbers of samples per tick or not.
TEST (AudioClock, TicksFallBeforeTheCeilingOfKTimesRateOverOneHundred)
{
    struct Case { double rate; std::vector<std::int64_t> firstTicks; };
    const Case cases[] = {
        { 44100.0, { 441, 882, 1323, 1764 } },
        { 48000.0, { 480, 960, 1440 } },
        { 96000.0, { 960, 1920 } },
        { 22050.0, { 221, 441, 662, 882, 1103 } },        // 220.5 samples a tick
        { 11025.0, { 111, 221, 331, 441, 552 } },         // 110.25
        { 44100.5, { 442, 883, 1324, 1765 } },            // 441.005
        { 100.0,   { 1, 2, 3 } },
        { 0.0,     { 1, 2, 3 } },                          // below 100 Hz counts as 100 Hz
        { -5.0,    { 1, 2, 3 } },
        { std::numeric_limits<double>::quiet_NaN(), { 1, 2, 3 } },
        { std::numeric_limits<double>::infinity(), { 100000, 200000 } },   // 10 MHz at most
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);

        for (size_t k = 0; k < c.firstTicks.size(); ++k)
            EXPECT_EQ (DriftClock::tickSample (static_cast<std::int64_t> (k) + 1, c.rate), c.firstTicks[k]) << "tick " << k + 1;

        DriftClock clock;
        clock.restart (c.rate);
        const auto ticks = ticksOfWalk (clock, { static_cast<int> (c.firstTicks.back()) + 1 });
        ASSERT_GE (ticks.size(), c.firstTicks.size());
        EXPECT_EQ (std::vector<std::int64_t> (ticks.begin(), ticks.begin() + static_cast<long> (c.firstTicks.size())), c.firstTicks);
    }

    // Far into a render: counts beyond 2^31 and 2^40 samples.
    for (const std::int64_t rate : { 11025, 22050, 44100, 48000, 96000, 192000 })
        for (const std::int64_t k : { std::int64_t { 4870000 }, std::int64_t { 9739000 }, std::int64_t { 1 } << 33, (std::int64_t { 1 } << 40) + 7 })
            EXPECT_EQ (DriftClock::tickSample (k, static_cast<double> (rate)), plainTickSample (k, rate)) << rate << " Hz, tick " << k;
}

// The same ticks whatever the blocks: random block sizes from 0 to 4096, a tick due right after
// a block's last sample made before the next block's first, and a restart starting again at 0.
TEST (AudioClock, BlocksOfAnySizeGiveTheSameTicks)
{
    std::mt19937 random (5);

    for (const std::int64_t rate : { 22050, 44100, 48000, 96000 })
    {
        SCOPED_TRACE (rate);
        std::vector<int> blocks;
        std::int64_t total = 0;

        while (total < 10 * rate)
        {
            const int n = std::uniform_int_distribution<int> (0, random() % 4 == 0 ? 4096 : 600) (random);
            blocks.push_back (n);
            total += n;
        }

        DriftClock clock;
        clock.restart (static_cast<double> (rate));
        const auto ticks = ticksOfWalk (clock, blocks);

        ASSERT_EQ (static_cast<std::int64_t> (ticks.size()), (total - 1) * 100 / rate);   // the ticks before samples 1 to total - 1
        for (size_t k = 0; k < ticks.size(); ++k)
            ASSERT_EQ (ticks[k], plainTickSample (static_cast<std::int64_t> (k) + 1, rate)) << "tick " << k + 1;

        clock.restart (static_cast<double> (rate));
        EXPECT_EQ (clock.samplesCounted(), 0);
        EXPECT_EQ (ticksOfWalk (clock, { 3 * static_cast<int> (rate) / 100 + 1 }).front(), plainTickSample (1, rate));
    }
}

// A render longer than 2^31 samples (over 27 hours at 22,050 Hz) keeps its ticks in place.
TEST (AudioClock, CountsBeyondTwoToTheThirtyOneKeepTheirTicks)
{
    constexpr std::int64_t rate = 22050;
    constexpr int block = 1 << 20;
    constexpr std::int64_t total = (std::int64_t { 1 } << 31) + 3 * block;

    DriftClock clock;
    clock.restart (static_cast<double> (rate));
    std::int64_t k = 0, wrong = 0, at = 0;

    while (at < total)
    {
        clock.run (block, [&] (int, int length) { at += length; },
                   [&] { ++k; wrong += at != plainTickSample (k, rate) ? 1 : 0; });
    }

    EXPECT_EQ (clock.samplesCounted(), total);
    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (k, (total - 1) * 100 / rate);
}

// The builder that keeps each bump's cosines gives buildBumpCurve's curve bit for bit, when
// shapes change, stay, or go beyond the widths it keeps, and at every centre.
TEST (AudioClock, KeptCosinesBuildTheSameCurveBitForBit)
{
    std::mt19937 random (3);
    BumpCurveBuilder builder;
    std::array<BumpShape, numBumps> shapes {};

    for (int round = 0; round < 3000; ++round)
    {
        for (auto& shape : shapes)
            if (round == 0 || random() % 3 == 0)
                shape = { std::uniform_real_distribution<float> (-0.5f, 0.5f) (random),
                          random() % 10 == 0 ? static_cast<float> (random() % 420) : std::uniform_real_distribution<float> (0.0f, 100.5f) (random) };

        std::array<int, numBumps> centres {};
        for (auto& centre : centres)
            centre = static_cast<int> (random() % 820) - 10;

        BumpCurveTable expected, built;
        expected.fill (7.0f);
        built.fill (7.0f);
        buildBumpCurve (expected, shapes, centres);
        builder.build (built, shapes, centres);

        for (size_t i = 0; i < built.size(); ++i)
            ASSERT_TRUE (test::sameBits (built[i], expected[i])) << "round " << round << ", point " << i;
    }
}

// A placement puts the centres at the positions, builds there and takes one drift step; each
// tick builds at the centres it finds and takes the next.
TEST (AudioClock, TheClockedCurveDriftsOneStepAtEachTick)
{
    ClockedBumpCurve clocked;
    DriftSettings settings;
    settings.shapes = { BumpShape { 0.5f, 50.0f }, BumpShape {}, BumpShape {} };
    settings.speed = 0.5f;

    clocked.restart (44100.0, { 200.9f, 400.0f, 796.0f }, settings);
    EXPECT_EQ (clocked.centres(), (std::array<int, numBumps> { 205, 405, 0 }));
    EXPECT_EQ (clocked.current()[200], 0.5f);

    int ticks = 0;
    clocked.run (441, [&] { ++ticks; return settings; }, [] (int, int) {});
    EXPECT_EQ (ticks, 0);   // tick 1 falls before sample 441, in the next walk
    clocked.run (1, [&] { ++ticks; return settings; }, [&] (int, int) { EXPECT_EQ (clocked.current()[205], 0.5f); });
    EXPECT_EQ (ticks, 1);
    EXPECT_EQ (clocked.centres(), (std::array<int, numBumps> { 210, 410, 5 }));
    EXPECT_EQ (clocked.samplesCounted(), 442);
}
