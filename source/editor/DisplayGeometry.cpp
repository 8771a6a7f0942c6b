/*
 * Turns float display values into pixel heights and bump curves, and finds which stretches of a
 * trace changed between two frames. truncateToInt converts without going outside the int range,
 * and the height functions scale by pixelsPerUnit and clamp to ±maximumTraceHeight.
 * buildDisplayCurve places each bump with placeDisplayBump and writes a raised cosine over its
 * span. changedTraceSegments compares the heights shown with the next ones, grouped
 * traceChangeStretch points at a time.
 */
#include "DisplayGeometry.h"
#include "engine/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrine
{
    int truncateToInt (float value) noexcept
    {
        // 2^31 itself fits in a float but not in an int, so the clamp stops at the float just
        // below it.
        constexpr int highest = 2147483520;   // largest float below 2^31

        // NaN has no integer value, so it reads as 0.
        if (std::isnan (value))
            return 0;

        return truncatedWithin (value, std::numeric_limits<int>::min(), highest);
    }

    int waveformHeight (float value) noexcept
    {
        return std::clamp (truncateToInt (value * static_cast<float> (pixelsPerUnit)),
                           -maximumTraceHeight, maximumTraceHeight);
    }

    float curveHeight (float value) noexcept
    {
        constexpr float limit = static_cast<float> (maximumTraceHeight);
        const float height = value * static_cast<float> (pixelsPerUnit);
        return std::isnan (height) ? 0.0f : std::clamp (height, -limit, limit);
    }

    BumpSpan placeDisplayBump (int position, int halfWidth) noexcept
    {
        // Example: position 10, halfWidth 30 gives start -20, so start becomes 1, centre 30 and
        // end 60; a span that reaches past curvePoints is shifted left so that it ends at
        // curvePoints.
        BumpSpan span { position - halfWidth, position, 0 };

        if (span.start <= 0)
        {
            span.start = 1;
            span.centre = halfWidth;
        }

        if (span.centre + halfWidth >= curvePoints + 1)
        {
            span.start = curvePoints - 2 * halfWidth;
            span.end = curvePoints;
            span.centre = curvePoints - halfWidth;
        }
        else
        {
            span.end = span.centre + halfWidth;
        }

        return span;
    }

    void buildDisplayCurve (DisplayCurve& curve, const std::array<DisplayBump, numBumps>& bumps) noexcept
    {
        curve.fill (0.0f);

        for (const auto& bump : bumps)
        {
            const int halfWidth = truncateToInt (bump.width);
            const auto span = placeDisplayBump (truncateToInt (bump.position), halfWidth);

            // The parameter ranges keep the span inside the points; the bounds only matter for
            // half-widths beyond 400.
            const int first = std::max (span.start, 0);
            const int last = std::min (span.end, curvePoints);

            if (first >= last)
                continue;

            // The angle is 0 at the centre, giving the full amplitude, and curvePi at halfWidth
            // points away. Overlapping bumps are overwritten in order, not summed.
            const float step = (1.0f / static_cast<float> (halfWidth)) * curvePi;
            const float half = bump.amplitude * 0.5f;

            for (int i = first; i < last; ++i)
                curve[static_cast<size_t> (i)] = (std::cos (static_cast<float> (i - span.centre) * step) + 1.0f) * half;
        }
    }

    TraceChanges changedTraceSegments (const TraceHeights& shown, const TraceHeights& next) noexcept
    {
        static_assert (curvePoints % traceChangeStretch == 0);
        TraceChanges changes {};

        for (int i = 0; i < curvePoints; ++i)
        {
            const auto at = static_cast<size_t> (i);
            // A segment runs from the previous point (0 before the first), so it counts as changed
            // if either of its ends moved.
            const int shownFrom = i > 0 ? shown[at - 1] : 0, nextFrom = i > 0 ? next[at - 1] : 0;

            if (shownFrom == nextFrom && shown[at] == next[at])
                continue;

            auto& change = changes[static_cast<size_t> (i / traceChangeStretch)];
            const int low = std::min ({ shownFrom, nextFrom, shown[at], next[at] });
            const int high = std::max ({ shownFrom, nextFrom, shown[at], next[at] });

            // A group keeps its first changed segment, one past its last, and the lowest and
            // highest heights among them.
            if (! change.any)
                change = { true, i, i + 1, low, high };
            else
                change = { true, change.firstSegment, i + 1, std::min (change.low, low), std::max (change.high, high) };
        }

        return changes;
    }
}
