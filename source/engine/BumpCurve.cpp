#include "BumpCurve.h"
#include "FiniteValues.h"

#include <cmath>

namespace kestrine
{
    void addBump (BumpCurveTable& curve, float amplitude, int width, int centre) noexcept
    {
        const int r = centre < 0 ? 0 : centre;
        const int m = r > curvePoints ? curvePoints : r;

        if (! (width <= r && r <= curvePoints - width))
            return;   // does not fit inside the period

        // A width of 0 cannot get here with a drawable span: its loop below is empty.
        if (width <= 0)
            return;

        const float half = amplitude * 0.5f;
        const float step = (1.0f / static_cast<float> (width)) * curvePi;

        for (int i = m - width; i < m + width; ++i)
            curve[static_cast<size_t> (i)] += (std::cos (static_cast<float> (i - m) * step) + 1.0f) * half;
    }

    void buildBumpCurve (BumpCurveTable& curve,
                         const std::array<BumpShape, numBumps>& shapes,
                         const std::array<int, numBumps>& centres) noexcept
    {
        curve.fill (0.0f);

        for (size_t k = 0; k < shapes.size(); ++k)
            addBump (curve, shapes[k].amplitude, drawnWidth (shapes[k].width), centres[k]);
    }

    int centreAtPosition (float position) noexcept
    {
        return truncatedWithin (position, 0, curvePoints);
    }

    int drawnWidth (float width) noexcept
    {
        return truncatedWithin (width, 0, curvePoints);
    }

    int driftedCentre (int centre, float speed) noexcept
    {
        // A speed that is no finite number does not move the bump. A wider move than -1 or
        // curvePoints wraps the same way as those two.
        if (! std::isfinite (speed))
            return centre;

        const int p = truncatedWithin (speed * driftPerCall + static_cast<float> (centre), -1, curvePoints);

        if (p >= curvePoints)
            return 0;

        if (p < 0)
            return curvePoints;

        return p;
    }

    bool LastCurveBuild::tickChangesNothing (const CurveInputs& current, float speed) const noexcept
    {
        if (! known || current.centres != inputs.centres)
            return false;

        for (size_t k = 0; k < current.shapes.size(); ++k)
            if (! (sameBits (current.shapes[k].amplitude, inputs.shapes[k].amplitude)
                   && sameBits (current.shapes[k].width, inputs.shapes[k].width)))
                return false;

        for (const int centre : current.centres)
            if (driftedCentre (centre, speed) != centre)
                return false;

        return true;
    }
}
