#include "AudioClock.h"
#include "FiniteValues.h"

#include <cmath>

namespace kestrine
{
    namespace
    {
        constexpr double lowestRate = 100.0;         // one tick before every sample
        constexpr double highestRate = 1.0e7;
        constexpr std::int64_t milliPerTickPeriod = 1000 * DriftClock::ticksPerSecond;

        /** The rate in whole millihertz, within the limits. */
        std::int64_t rateInMillihertz (double sampleRate) noexcept
        {
            const double rate = ! (sampleRate >= lowestRate) ? lowestRate : sampleRate > highestRate ? highestRate : sampleRate;
            return std::llround (rate * 1000.0);
        }

        bool sameShape (const BumpShape& a, const BumpShape& b) noexcept
        {
            return sameBits (a.amplitude, b.amplitude) && sameBits (a.width, b.width);
        }
    }

    std::int64_t DriftClock::tickSample (std::int64_t tick, double sampleRate) noexcept
    {
        // ceil (tick x R / D) with R the rate in millihertz and D = 100,000 (100 ticks a second
        // in millihertz), split so that no product leaves 64 bits: tick = q D + r gives q R plus
        // ceil (r R / D), where r R < 10^5 x 10^10.
        const std::int64_t r = rateInMillihertz (sampleRate);
        const std::int64_t whole = tick / milliPerTickPeriod, rest = tick % milliPerTickPeriod;
        return whole * r + (rest * r + milliPerTickPeriod - 1) / milliPerTickPeriod;
    }

    void DriftClock::restart (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        counted = 0;
        nextTick = 1;
        nextTickSample = tickSample (nextTick, sampleRate);
    }

    void BumpCurveBuilder::build (BumpCurveTable& curve, const std::array<BumpShape, numBumps>& shapes,
                                  const std::array<int, numBumps>& centres) noexcept
    {
        curve.fill (0.0f);

        for (size_t k = 0; k < shapes.size(); ++k)
        {
            const int width = drawnWidth (shapes[k].width);
            const int r = centres[k] < 0 ? 0 : centres[k];
            const int m = r > curvePoints ? curvePoints : r;

            if (width > widestKept)
            {
                addBump (curve, shapes[k].amplitude, width, centres[k]);
                continue;
            }

            if (! (width <= r && r <= curvePoints - width) || width <= 0)
                continue;   // as addBump: it does not fit inside the period

            auto& bump = bumps[k];

            if (! bump.made || ! sameShape (bump.shape, shapes[k]))
            {
                // The terms addBump adds, computed the same way, so the sums are the same.
                const float half = shapes[k].amplitude * 0.5f;
                const float step = (1.0f / static_cast<float> (width)) * curvePi;

                for (int j = 0; j < 2 * width; ++j)
                    bump.terms[static_cast<size_t> (j)] = (std::cos (static_cast<float> (j - width) * step) + 1.0f) * half;

                bump.shape = shapes[k];
                bump.made = true;
            }

            float* const at = curve.data() + (m - width);

            for (int j = 0; j < 2 * width; ++j)
                at[j] += bump.terms[static_cast<size_t> (j)];
        }
    }

    void ClockedBumpCurve::placeAt (const std::array<float, numBumps>& positions, const DriftSettings& settings) noexcept
    {
        for (size_t k = 0; k < bumpCentres.size(); ++k)
            bumpCentres[k] = centreAtPosition (positions[k]);

        buildAndDrift (settings);
    }

    void ClockedBumpCurve::buildAndDrift (const DriftSettings& settings) noexcept
    {
        builder.build (curve.back(), settings.shapes, bumpCentres);
        curve.publish();

        for (auto& centre : bumpCentres)
            centre = driftedCentre (centre, settings.speed);
    }
}
