#pragma once

#include "EngineConstants.h"

#include <array>
#include <cstddef>

namespace kestrine
{
    using BumpCurveTable = std::array<float, curvePoints>;

    /** The entry of the cycle that step l of the stretch lands on; ratio is the cycle length / 800. */
    inline int stretchIndex (int l, float ratio) noexcept
    {
        return static_cast<int> (static_cast<float> (l) * ratio);
    }

    /** The curve point that step l of the stretch takes: past the end of the curve the period
        starts again, so the steps that still land inside it take the curve's first point. */
    inline float stretchPoint (const BumpCurveTable& curve, int l) noexcept
    {
        return curve[static_cast<std::size_t> (l < curvePoints ? l : 0)];
    }

    /** The settings of one bump that the curve is built from. */
    struct BumpShape
    {
        float amplitude = 0.0f;   // peak height, -0.5 to 0.5
        float width = 0.0f;       // half the span in curve points, 5 to 100
    };

    /** Rebuilds the curve as the sum of three raised-cosine bumps at the given centres.
        A bump is drawn only where it fits wholly inside the period; a width that is no number
        draws nothing. */
    void buildBumpCurve (BumpCurveTable& curve,
                         const std::array<BumpShape, numBumps>& shapes,
                         const std::array<int, numBumps>& centres) noexcept;

    /** The centre a bump stands at for its Position: truncated towards zero, limited to the
        period, and defined for every float. */
    int centreAtPosition (float position) noexcept;

    /** The integer half-width a bump is drawn with for its Width: truncated towards zero, and
        defined for every float (NaN gives 0, which draws nothing). */
    int drawnWidth (float width) noexcept;

    /** Adds one bump of amplitude a and integer half-width w at centre r. */
    void addBump (BumpCurveTable& curve, float amplitude, int width, int centre) noexcept;

    /** One drift step of a bump centre: moves it by speed x 10 points, truncated towards zero,
        wrapping 800 and beyond to 0 and negative centres to 800. A speed that is no finite
        number leaves the centre where it is. */
    int driftedCentre (int centre, float speed) noexcept;

    /** What a curve is built from: the bumps' shapes and the centres they stand at. */
    struct CurveInputs
    {
        std::array<BumpShape, numBumps> shapes {};
        std::array<int, numBumps> centres {};
    };

    /** Remembers what the curve last built was made from, so that a drift tick can tell
        whether it would change anything. Not thread-safe: its owner guards it together with
        the curve. */
    class LastCurveBuild
    {
    public:
        /** Notes the inputs of the curve just built. */
        void note (const CurveInputs& built) noexcept    { inputs = built; known = true; }

        /** Whether a drift tick (build the curve at the current centres, then drift them at
            the speed) would leave everything as it is: the shapes and centres are bit for bit
            those of the last build, so the curve would come out the same, and the drift step
            moves no centre (truncation leaves them for speeds of 0 to 0.09, and a centre at 0
            for -0.01 to -0.09). False before any build was noted. */
        bool tickChangesNothing (const CurveInputs& current, float speed) const noexcept;

    private:
        CurveInputs inputs;
        bool known = false;
    };
}
