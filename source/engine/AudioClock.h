#pragma once

#include "BumpCurve.h"
#include "EngineConstants.h"
#include "TripleBuffer.h"

#include <array>
#include <cstdint>

namespace kestrine
{
    /** The drift ticks of an offline render, placed on the audio instead of the wall clock.

        Samples are counted from a restart. Tick k (k = 1, 2, ...) falls right before sample
        ceil (k x rate / 100) of that count, so that the ticks keep the timer's 100 per second
        of audio at any rate, whole samples per tick or not (220.5 at 22,050 Hz, 110.25 at
        11,025 Hz). The arithmetic is exact in 64-bit integers for every rate given in whole
        millihertz, and for sample counts far beyond 2^31. A rate that is no number or is below
        100 Hz counts as 100 Hz (one tick before every sample); one above 10 MHz counts as 10 MHz.
        One thread only. */
    class DriftClock
    {
    public:
        static constexpr int ticksPerSecond = 100;

        /** The sample of the count before which tick k falls: ceil (k x rate / 100). */
        static std::int64_t tickSample (std::int64_t tick, double sampleRate) noexcept;

        /** Starts the count at 0, before tick 1, at the given rate. */
        void restart (double sampleRate) noexcept;

        /** The samples counted since the restart. */
        std::int64_t samplesCounted() const noexcept    { return counted; }

        /** Walks the next numSamples samples of the count: calls tick() right before each sample
            that a tick falls before, and piece (offset, length) for each run of samples between
            ticks, in order. A tick due right after the last sample waits for the next walk. */
        template <typename Piece, typename Tick>
        void run (int numSamples, Piece&& piece, Tick&& tick)
        {
            for (int done = 0; done < numSamples;)
            {
                while (nextTickSample <= counted)
                {
                    tick();
                    nextTickSample = tickSample (++nextTick, sampleRate);
                }

                const std::int64_t toTick = nextTickSample - counted;
                const int n = toTick < numSamples - done ? static_cast<int> (toTick) : numSamples - done;
                piece (done, n);
                done += n;
                counted += n;
            }
        }

    private:
        double sampleRate = 44100.0;
        std::int64_t counted = 0;
        std::int64_t nextTick = 1;
        std::int64_t nextTickSample = tickSample (1, 44100.0);
    };

    /** Rebuilds the bump curve exactly as buildBumpCurve does, keeping each bump's raised
        cosine between calls: the cosines are computed again only when a bump's amplitude or
        width changes, since the values added around the centre do not depend on it. */
    class BumpCurveBuilder
    {
    public:
        void build (BumpCurveTable& curve, const std::array<BumpShape, numBumps>& shapes,
                    const std::array<int, numBumps>& centres) noexcept;

    private:
        static constexpr int widestKept = 100;   // the widest bump the parameter allows; wider ones are computed each time

        struct Bump
        {
            bool made = false;                          // terms hold the bump of shape
            BumpShape shape {};
            std::array<float, 2 * widestKept> terms {}; // the value added at centre - width + j
        };

        std::array<Bump, numBumps> bumps;
    };

    /** What one drift call reads from the bump mirrors. */
    struct DriftSettings
    {
        std::array<BumpShape, numBumps> shapes {};
        float speed = 0.0f;
    };

    /** The bump curve and the bump centres moved by the drift on the audio clock: the whole of
        what the high-resolution timer does in real time, done by the thread that renders.
        One thread only; the curve that rendering reads stays unchanged until the next
        current() (see TripleBuffer). */
    class ClockedBumpCurve
    {
    public:
        /** Starts the count again at the rate, with the bumps at their positions (see placeAt). */
        void restart (double sampleRate, const std::array<float, numBumps>& positions, const DriftSettings& settings) noexcept
        {
            clock.restart (sampleRate);
            placeAt (positions, settings);
        }

        /** Puts the centres at the positions (truncated towards zero), builds the curve there
            and takes one drift step: what a change of a bump parameter does in real time. */
        void placeAt (const std::array<float, numBumps>& positions, const DriftSettings& settings) noexcept;

        /** Walks numSamples samples as DriftClock::run does; at each tick builds the curve at the
            current centres with readSettings() and takes one drift step. */
        template <typename ReadSettings, typename Piece>
        void run (int numSamples, ReadSettings&& readSettings, Piece&& piece)
        {
            clock.run (numSamples, piece, [&] { buildAndDrift (readSettings()); });
        }

        /** The newest curve built. */
        const BumpCurveTable& current() noexcept
        {
            curve.fetch();
            return curve.front();
        }

        const std::array<int, numBumps>& centres() const noexcept    { return bumpCentres; }
        std::int64_t samplesCounted() const noexcept                 { return clock.samplesCounted(); }

    private:
        void buildAndDrift (const DriftSettings& settings) noexcept;

        DriftClock clock;
        BumpCurveBuilder builder;
        std::array<int, numBumps> bumpCentres {};
        TripleBuffer<BumpCurveTable> curve;   // written and read by the one thread
    };
}
