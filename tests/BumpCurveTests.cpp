#include "engine/BumpCurve.h"
#include "engine/FiniteValues.h"
#include "engine/TripleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrine;

namespace
{
    BumpCurveTable curveWith (float amplitude, float width, int centre)
    {
        BumpCurveTable curve;
        curve.fill (123.0f);   // must be cleared by the build
        buildBumpCurve (curve, { BumpShape { amplitude, width }, BumpShape {}, BumpShape {} }, { centre, 0, 0 });
        return curve;
    }

    int firstNonZero (const BumpCurveTable& curve)
    {
        for (size_t i = 0; i < curve.size(); ++i)
            if (curve[i] != 0.0f)
                return static_cast<int> (i);
        return -1;
    }
}

TEST (BumpCurve, OneBumpHasTheRaisedCosineShapeOverTwoWidths)
{
    const auto curve = curveWith (0.5f, 50.0f, 200);
    const float step = (1.0f / 50.0f) * 3.14159f;

    EXPECT_FLOAT_EQ (curve[200], 0.5f);
    EXPECT_EQ (curve[150], (std::cos (-50.0f * step) + 1.0f) * 0.25f);
    EXPECT_NEAR (curve[150], 0.0f, 1.0e-6f);
    EXPECT_GT (curve[249], 0.0f);
    EXPECT_LT (curve[249], 0.001f);
    EXPECT_EQ (curve[149], 0.0f);
    EXPECT_EQ (curve[250], 0.0f);

    for (int i = 151; i < 250; ++i)
        EXPECT_EQ (curve[static_cast<size_t> (i)], (std::cos (static_cast<float> (i - 200) * step) + 1.0f) * 0.25f) << i;
}

TEST (BumpCurve, WidthIsTruncatedAndPiIsTheShortConstant)
{
    const auto curve = curveWith (0.4f, 20.9f, 100);
    const float step = (1.0f / 20.0f) * 3.14159f;

    EXPECT_EQ (curve[79], 0.0f);
    EXPECT_EQ (curve[80], (std::cos (-20.0f * step) + 1.0f) * 0.2f);
    EXPECT_EQ (curve[81], (std::cos (-19.0f * step) + 1.0f) * 0.2f);
    EXPECT_GT (curve[119], 0.0f);
    EXPECT_EQ (curve[120], 0.0f);
}

TEST (BumpCurve, ABumpIsDrawnOnlyWhenItFitsInsideThePeriod)
{
    // The left end of a drawn bump (entry centre - width) is written but rounds to exactly 0
    // in single precision, so the first non-zero entry is the one after it.
    struct Case { int centre; int expectedFirst; };
    const Case cases[] = {
        { 40, -1 }, { 760, -1 }, { 800, -1 }, { 900, -1 }, { -5, -1 },
        { 50, 1 }, { 750, 701 }, { 400, 351 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (firstNonZero (curveWith (0.5f, 50.0f, c.centre)), c.expectedFirst) << "centre " << c.centre;

    const auto top = curveWith (0.5f, 50.0f, 750);
    EXPECT_GT (top[799], 0.0f);
}

TEST (BumpCurve, OverlappingBumpsAddAndZeroAmplitudesGiveAFlatCurve)
{
    BumpCurveTable curve;
    buildBumpCurve (curve, { BumpShape { 0.5f, 50.0f }, BumpShape { 0.25f, 50.0f }, BumpShape { -0.5f, 10.0f } },
                    { 400, 400, 400 });
    EXPECT_FLOAT_EQ (curve[400], 0.5f + 0.25f - 0.5f);

    buildBumpCurve (curve, { BumpShape { 0.0f, 50.0f }, BumpShape { 0.0f, 50.0f }, BumpShape { 0.0f, 50.0f } },
                    { 200, 400, 600 });
    EXPECT_EQ (firstNonZero (curve), -1);

    // Mirrors at zero before the first parameter refresh: width 0 draws nothing.
    buildBumpCurve (curve, {}, { 0, 0, 0 });
    EXPECT_EQ (firstNonZero (curve), -1);
}

TEST (BumpCurve, DriftWrapsAndTruncatesTowardsZero)
{
    struct Case { int centre; float speed; int expected; };
    const Case cases[] = {
        { 796, 0.5f, 0 },      // 801 wraps to the start
        { 3, -0.5f, 800 },     // -2 wraps to the end
        { 800, -0.5f, 795 },
        { 400, 0.09f, 400 },   // +0.9 truncates to no movement
        { 400, -0.09f, 399 },  // 399.1 truncates down by one
        { 0, -0.05f, 0 },      // -0.5 truncates to 0 and stays
        { 790, 1.0f, 0 },      // exactly 800 wraps too
        { 250, 0.0f, 250 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (driftedCentre (c.centre, c.speed), c.expected) << c.centre << " at " << c.speed;
}

TEST (BumpCurve, ADriftTickChangesNothingOnlyWhenTheCurveAndEveryCentreWouldStay)
{
    const CurveInputs built { { BumpShape { 0.3f, 50.0f }, BumpShape { -0.2f, 20.5f }, BumpShape {} }, { 200, 400, 600 } };
    LastCurveBuild last;
    EXPECT_FALSE (last.tickChangesNothing (built, 0.0f)) << "nothing built yet";
    last.note (built);

    const auto with = [&] (auto change) { auto inputs = built; change (inputs); return inputs; };

    struct Case { const char* what; CurveInputs current; float speed; bool changesNothing; };
    const Case cases[] = {
        { "at rest", built, 0.0f, true },
        { "slow forward drift truncates to no step", built, 0.05f, true },
        { "just below one step forward", built, 0.09f, true },
        { "slow backward drift moves one point", built, -0.01f, false },
        { "one step forward", built, 0.1f, false },
        { "amplitude moved", with ([] (CurveInputs& c) { c.shapes[0].amplitude = 0.31f; }), 0.0f, false },
        { "amplitude to minus zero", with ([] (CurveInputs& c) { c.shapes[2].amplitude = -0.0f; }), 0.0f, false },
        { "width moved within its point", with ([] (CurveInputs& c) { c.shapes[1].width = 20.75f; }), 0.0f, false },
        { "a centre moved", with ([] (CurveInputs& c) { c.centres[2] = 599; }), 0.0f, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (last.tickChangesNothing (c.current, c.speed), c.changesNothing) << c.what;

    // A centre at 0 stays there under a slow backward drift: only the others can move.
    const CurveInputs atStart { built.shapes, { 0, 0, 0 } };
    last.note (atStart);
    EXPECT_TRUE (last.tickChangesNothing (atStart, -0.05f));
    EXPECT_FALSE (last.tickChangesNothing (atStart, -0.1f));   // -1 wraps to 800
}

// Values that are no finite number, or far outside any range, never reach a float-to-integer
// conversion: each has a defined integer, and inside the range it is plain truncation.
TEST (FiniteValues, ConversionsToIntegersAreDefinedForEveryFloat)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float huge = std::numeric_limits<float>::max();

    struct Row { float value; int lowest, highest, expected; };
    const Row rows[] {
        { 0.0f, 0, 800, 0 },      { 399.99f, 0, 800, 399 },  { 799.99f, 0, 800, 799 }, { 800.0f, 0, 800, 800 },
        { -0.5f, 0, 800, 0 },     { -0.5f, -1, 800, 0 },     { -1.5f, -1, 800, -1 },   { 1.0e9f, 0, 800, 800 },
        { nan, 0, 800, 0 },       { -nan, 1, 6, 1 },         { inf, 1, 6, 6 },         { -inf, 1, 6, 1 },
        { huge, -1, 800, 800 },   { -huge, -1, 800, -1 },    { 3.0f, 1, 6, 3 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (truncatedWithin (r.value, r.lowest, r.highest), r.expected) << r.value << " in " << r.lowest << ".." << r.highest;

    EXPECT_TRUE (sameBits (nan, nan));
    EXPECT_FALSE (sameBits (0.0f, -0.0f));
}

TEST (FiniteValues, CurveAndDriftStayDefinedForValuesThatAreNoNumbers)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // A speed that is no finite number leaves the centre; a huge one wraps like any other.
    for (const float speed : { nan, inf, -inf })
        EXPECT_EQ (driftedCentre (400, speed), 400) << speed;
    EXPECT_EQ (driftedCentre (400, 1.0e30f), 0);
    EXPECT_EQ (driftedCentre (400, -1.0e30f), 800);

    // A width that is no number draws nothing; a huge one does not fit.
    for (const float width : { nan, inf, -inf, 1.0e30f })
        EXPECT_EQ (firstNonZero (curveWith (0.5f, width, 400)), -1) << width;
}

TEST (TripleBuffer, ReaderSeesOnlyPublishedValues)
{
    TripleBuffer<int> buffer;
    buffer.fill (0);

    EXPECT_FALSE (buffer.fetch());
    EXPECT_EQ (buffer.front(), 0);

    buffer.back() = 1;
    EXPECT_FALSE (buffer.fetch());   // not yet published
    buffer.publish();
    buffer.back() = 2;               // being written, not published
    EXPECT_TRUE (buffer.fetch());
    EXPECT_EQ (buffer.front(), 1);
    EXPECT_FALSE (buffer.fetch());
    EXPECT_EQ (buffer.front(), 1);

    buffer.publish();
    buffer.back() = 3;
    buffer.publish();                // two publications before a fetch: the newest wins
    EXPECT_TRUE (buffer.fetch());
    EXPECT_EQ (buffer.front(), 3);
}
