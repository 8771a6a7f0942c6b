/*
 * Checks three layers against worked numbers: the handle component's press, drag and release
 * arithmetic and its painting; the pure handle pass that places handles, gives them limits and
 * nudges them apart; and the display arithmetic that turns values into pixel heights, bump curves
 * and changed trace segments. Component tests drive a Gesture whose moves are all measured from
 * one press point, so each dragBy replaces the travel rather than adding to it. Pass tests go
 * through HandleBench, which takes origins first and feeds each pass's due writes back into slider
 * values, so repeated passes show how handles and bumps settle over repaints.
 */
#include "DotComponent.h"
#include "editor/DisplayGeometry.h"
#include "editor/HandleLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// The bump handles and the display arithmetic, without a window: mouse events are made by hand
// and handed straight to the component.
namespace
{
    using kestrine::BumpReading;
    using kestrine::HandleOrigin;
    using kestrine::HandlePassContext;
    using kestrine::HandleState;

    // The event and its mouse-down share one timestamp. The dot is both event component and
    // originator, so positions are in its local pixels. The dragged flag is set whenever the
    // position differs from the press point.
    juce::MouseEvent mouseEventAt (DotComponent& dot, juce::Point<float> downPosition, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, {},
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 &dot, &dot, now, downPosition, now, 1, position != downPosition };
    }

    /** Presses the mouse on a handle and moves it by (dx, dy) from there, in pixels. */
    struct Gesture
    {
        DotComponent& dot;
        // The press point is the middle of the 14 by 14 bounds set in SetUp, so every gesture
        // starts on the circle.
        juce::Point<float> down { 7.0f, 7.0f };

        void press()                      { dot.mouseDown (mouseEventAt (dot, down, down)); }
        // Travel is always measured from the press point: dragBy (10, 0) then dragBy (30, 0) moves
        // 30 pixels in all, not 40.
        void dragBy (float dx, float dy)  { dot.mouseDrag (mouseEventAt (dot, down, down + juce::Point<float> (dx, dy))); }
        void releaseAt (float dx, float dy) { dot.mouseUp (mouseEventAt (dot, down, down + juce::Point<float> (dx, dy))); }
    };

    // A handle with id 2 at (100, 273), with an x range of 50 to 150 and a y range fixed by the
    // layout's top and bottom limits.
    class DotComponentTest  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            dot.id = 2;
            dot.setBounds (100, 273, 14, 14);
            setLimits (50, 150);
        }

        // Writes the limits straight into the public fields, as the editor would between mouse
        // events; y always gets the layout's fixed range.
        void setLimits (int minX, int maxX)
        {
            dot.minX = minX;
            dot.maxX = maxX;
            dot.minY = kestrine::handleTopLimit;
            dot.maxY = kestrine::handleBottomLimit;
        }

        DotComponent dot;
        Gesture gesture { dot };
    };
}

TEST_F (DotComponentTest, DragStopsAtTheEdgesOfItsRange)
{
    // Each case pairs a mouse travel with the drag offset expected. For example, dx 200 would put
    // the handle at 300, past maxX 150, so the drag stops at 150 - 100 = 50; dy -300 would reach
    // -27, below 173, so it stops at -100.
    struct Case { float dx, dy; int expectedX, expectedY; };

    // The handle starts at (100, 273); x may go from 50 to 150, y from 173 to 373.
    const Case cases[] = {
        { 20.0f, 30.0f, 20, 30 },
        { 200.0f, 0.0f, 50, 0 },
        { -200.0f, 0.0f, -50, 0 },
        { 50.0f, -100.0f, 50, -100 },     // exactly on both limits
        { 10.0f, -300.0f, 10, -100 },
        { -10.0f, 300.0f, -10, 100 },
        { 3.4f, -2.6f, 3, -3 },           // the mouse travel is rounded to whole pixels
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + ", " + juce::String (c.dy));
        // A new component per case, with the fixture's bounds and limits copied, so offsets left
        // by one case's release are not carried into the next.
        DotComponent fresh;
        fresh.id = 1;
        fresh.setBounds (dot.getBounds());
        fresh.minX = dot.minX; fresh.maxX = dot.maxX; fresh.minY = dot.minY; fresh.maxY = dot.maxY;
        Gesture g { fresh };

        g.press();
        EXPECT_TRUE (fresh.dragging);
        EXPECT_EQ (fresh.selectedId, 1);

        // The drag offsets follow the mouse while offsetX and offsetY stay put, and the move sets
        // moved at once.
        g.dragBy (c.dx, c.dy);
        EXPECT_EQ (fresh.dragX, c.expectedX);
        EXPECT_EQ (fresh.dragY, c.expectedY);
        EXPECT_TRUE (fresh.moved);

        // Cleared by hand so the check after release proves mouseUp sets it again rather than
        // leaving the drag's value behind.
        fresh.moved = false;
        // Release folds the drag into the stored offset, zeroes the drag and ends dragging.
        g.releaseAt (c.dx, c.dy);
        EXPECT_EQ (fresh.offsetX, c.expectedX);
        EXPECT_EQ (fresh.offsetY, c.expectedY);
        EXPECT_EQ (fresh.dragX, 0);
        EXPECT_EQ (fresh.dragY, 0);
        EXPECT_TRUE (fresh.moved);
        EXPECT_FALSE (fresh.dragging);
    }
}

TEST_F (DotComponentTest, LimitsChangedDuringADragAreTestedButTheMouseDownLimitsApplied)
{
    gesture.press();

    // The editor narrows the range to 120 after mouse-down: crossing it snaps to the limit
    // in force at mouse-down (150, a drag of 50).
    setLimits (50, 120);
    // Travel 10 lands at 110, inside the narrowed 50..120, and is kept as is. Travel 30 lands at
    // 130, past 120, and snaps to the drag of 50 captured at press time rather than to 20.
    gesture.dragBy (10.0f, 0.0f);
    EXPECT_EQ (dot.dragX, 10);
    gesture.dragBy (30.0f, 0.0f);
    EXPECT_EQ (dot.dragX, 50);

    // Widened to 200: the drag now passes the old limit freely.
    setLimits (50, 200);
    // Travel 80 lands at 180, inside the new 200 but beyond the captured 50, and is kept. Travel
    // 130 lands at 230, past 200, and again snaps to 50.
    gesture.dragBy (80.0f, 0.0f);
    EXPECT_EQ (dot.dragX, 80);
    gesture.dragBy (130.0f, 0.0f);
    EXPECT_EQ (dot.dragX, 50);

    // Release stores whatever the last drag was clamped to.
    gesture.releaseAt (130.0f, 0.0f);
    EXPECT_EQ (dot.offsetX, 50);
}

TEST_F (DotComponentTest, CrossedLimitsLetTheUpperOneWin)
{
    // With minX 160 above maxX 120 no x satisfies both limits, and every travel tested, from -60
    // to 300, gives the same drag.
    setLimits (160, 120);
    gesture.press();

    for (const float dx : { -60.0f, -10.0f, 0.0f, 40.0f, 300.0f })
    {
        gesture.dragBy (dx, 0.0f);
        EXPECT_EQ (dot.dragX, 20) << dx;   // 120 - 100
    }

    gesture.releaseAt (-60.0f, 0.0f);
    EXPECT_EQ (dot.offsetX, 20);
}

// A handle that isn't draggable takes presses and releases but ignores motion. The press selects
// without starting a drag, and the drag leaves dragX at 0 and moved false. Only the release sets
// moved, and the offsets stay as they were (7 and 0).
TEST_F (DotComponentTest, ANonDraggableHandleOnlyMarksItselfMoved)
{
    dot.draggable = false;
    dot.offsetX = 7;

    gesture.press();
    EXPECT_FALSE (dot.dragging);
    EXPECT_EQ (dot.selectedId, 1);

    gesture.dragBy (30.0f, 30.0f);
    EXPECT_EQ (dot.dragX, 0);
    EXPECT_FALSE (dot.moved);

    gesture.releaseAt (30.0f, 30.0f);
    EXPECT_TRUE (dot.moved);
    EXPECT_EQ (dot.offsetX, 7);
    EXPECT_EQ (dot.offsetY, 0);
}

// Draggable is cleared between drag and release. The release still ends the drag and sets moved,
// but it does not fold the drag into offsetX and ignores its own travel of 40, so dragX and dragY
// keep the last drag values, 20 and -10.
TEST_F (DotComponentTest, LosingDraggableDuringADragKeepsTheDragOffset)
{
    gesture.press();
    gesture.dragBy (20.0f, -10.0f);
    dot.draggable = false;
    gesture.releaseAt (40.0f, -10.0f);

    EXPECT_FALSE (dot.dragging);
    EXPECT_TRUE (dot.moved);
    EXPECT_EQ (dot.offsetX, 0);
    EXPECT_EQ (dot.dragX, 20);
    EXPECT_EQ (dot.dragY, -10);
}

TEST_F (DotComponentTest, PaintsACircleInTheColourOfItsState)
{
    // The path covers exactly the component's 14 pixel square, so the circle fills the bounds.
    EXPECT_EQ (DotComponent::circlePath().getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 14.0f, 14.0f));

    // Dragging gives one colour whatever selectedId holds. At rest, the colour differs between
    // selectedId 2, the dot's own id from SetUp, and selectedId 3.
    struct Case { bool dragging; int selectedId; juce::uint32 colour; };
    const Case cases[] = {
        { true, 2, 0x99000000u },
        { true, 1, 0x99000000u },
        { false, 2, 0x66000000u },
        { false, 3, 0x66FFFFFFu },
    };

    for (const auto& c : cases)
    {
        dot.dragging = c.dragging;
        dot.selectedId = c.selectedId;
        // Scale 1 keeps one image pixel per component pixel, so (7, 7) is the centre and the edge
        // pixels checked below fall at the circle's border.
        const auto image = dot.createComponentSnapshot (dot.getLocalBounds(), false, 1.0f);
        const auto expected = juce::Colour (c.colour);
        const auto centre = image.getPixelAt (7, 7);

        // Small tolerances absorb antialiasing and rounding in the renderer. Red stands in for all
        // colour channels because each expected colour has equal red, green and blue.
        EXPECT_NEAR (centre.getAlpha(), expected.getAlpha(), 2) << std::hex << c.colour;
        EXPECT_NEAR (centre.getRed(), expected.getRed(), 3) << std::hex << c.colour;
        // Corners lie outside the inscribed circle and must stay fully transparent, while the left
        // and bottom edge midpoints must have some coverage.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);   // outside the circle
        EXPECT_EQ (image.getPixelAt (13, 13).getAlpha(), 0);
        EXPECT_GT (image.getPixelAt (0, 7).getAlpha(), 0);   // the circle touches every side
        EXPECT_GT (image.getPixelAt (7, 13).getAlpha(), 0);
    }
}

//==============================================================================
namespace
{
    /** Stands in for the editor around the pure handle pass: the sliders are plain values that
        take what the pass writes, snapped and clamped like the parameters. */
    struct HandleBench
    {
        // Handle states for the bumps start zeroed; placeHandles and the pass fill in their places
        // and limits.
        std::array<HandleState, kestrine::numBumps> handles {};
        HandlePassContext context;
        std::array<double, kestrine::numBumps> positions { 200.0, 400.0, 600.0 };
        std::array<double, kestrine::numBumps> amplitudes {};
        std::array<double, kestrine::numBumps> widths { 50.0, 50.0, 50.0 };
        // The writes from the most recent pass, kept so tests can check which bumps were due.
        std::array<kestrine::HandleWrite, kestrine::numBumps> lastWrites {};

        HandleBench()  { takeOrigins(); }

        /** As the editor does when it opens: origins from the sliders, handles placed on them. */
        void takeOrigins()
        {
            for (size_t i = 0; i < handles.size(); ++i)
            {
                // Origins are in pixels: x is the position itself and y is amplitude times 200, so
                // amplitude 0.3 gives 60 and the full ±0.5 gives ±100, the reach of the handles' y
                // range around the 273 baseline.
                context.origins[i] = { static_cast<float> (positions[i]), static_cast<float> (amplitudes[i] * 200.0) };
                // Positions and widths are cut to whole pixels for the pass's int bumps.
                context.bumps[i] = { static_cast<int> (positions[i]), static_cast<int> (widths[i]) };
            }

            kestrine::placeHandles (handles, context);
        }

        // Rounds to two decimals, then clamps to the slider range: 370.004 becomes 370.0, and -0.6
        // becomes -0.5.
        static double snapped (double value, double low, double high)
        {
            return std::clamp (std::round (value * 100.0) / 100.0, low, high);
        }

        void pass()
        {
            // Bumps are rebuilt from the sliders before every pass, because a previous pass may
            // have written new positions that this pass's limits depend on.
            for (size_t i = 0; i < handles.size(); ++i)
                context.bumps[i] = { static_cast<int> (positions[i]), static_cast<int> (widths[i]) };

            lastWrites = kestrine::runHandlePass (handles, context);

            // Only due writes reach the sliders; the others leave them untouched, as a parameter
            // would keep its value.
            for (size_t i = 0; i < handles.size(); ++i)
                if (lastWrites[i].due)
                {
                    positions[i] = snapped (lastWrites[i].position, 0.0, 800.0);
                    amplitudes[i] = snapped (lastWrites[i].amplitude, -0.5, 0.5);
                }
        }
    };
}

TEST (HandlePass, PlacesHandlesFromOriginAndOffsetsAndSetsTheLimitsTable)
{
    HandleBench bench;
    bench.amplitudes[0] = 0.3;
    bench.takeOrigins();
    // Offsets and drags add: x stands at 200 + 5 - 2 = 203, and y is 10 + 4 = 14 below the
    // baseline, less the 60 pixels of amplitude 0.3.
    bench.handles[0].offsetX = 5;
    bench.handles[0].dragX = -2;
    bench.handles[0].offsetY = 10;
    bench.handles[0].dragY = 4;
    bench.pass();

    EXPECT_EQ (bench.handles[0].left, 14 + 203);
    EXPECT_EQ (bench.handles[0].top, 273 + 14 - 60);
    EXPECT_EQ (bench.handles[1].left, 14 + 400);
    EXPECT_EQ (bench.handles[2].top, 273);

    // Positions 200, 400, 600, widths 50 each, W = 840.
    const std::array<std::array<int, 2>, 3> expected { { { 64, 315 }, { 315, 515 }, { 515, 765 } } };

    for (size_t i = 0; i < 3; ++i)
    {
        // Every handle shares the y range 173..373, 100 pixels either side of the 273 baseline.
        // The x ranges meet end to end, with each handle's maxX equal to the next one's minX.
        EXPECT_EQ (bench.handles[i].minX, expected[i][0]) << i;
        EXPECT_EQ (bench.handles[i].maxX, expected[i][1]) << i;
        EXPECT_EQ (bench.handles[i].minY, 173);
        EXPECT_EQ (bench.handles[i].maxY, 373);
        EXPECT_FALSE (bench.lastWrites[i].due) << "nothing moved, nothing is written";
    }
}

TEST (HandlePass, AMovedHandleWritesTheValuesItStandsFor)
{
    HandleBench bench;
    // An origin y of 20 pixels stands for the amplitude 0.1 the handle was placed at.
    bench.context.origins[1] = { 400.0f, 0.1f * 200.0f };
    bench.handles[1].offsetX = -30;
    bench.handles[1].offsetY = 40;
    bench.handles[1].dragY = 10;
    // Only a handle flagged moved produces a write.
    bench.handles[1].moved = true;
    bench.pass();

    ASSERT_TRUE (bench.lastWrites[1].due);
    // Position is origin x plus offsetX: 400 - 30 = 370. Amplitude is the vertical offset 40 + 10
    // = 50, less origin y 20, times -1/200, giving -0.15; moving a handle down lowers the
    // amplitude.
    EXPECT_FLOAT_EQ (bench.lastWrites[1].position, 370.0f);
    EXPECT_FLOAT_EQ (bench.lastWrites[1].amplitude, (50.0f - 20.0f) * -0.005f);
    // The pass clears moved after writing, so the next pass writes nothing unless the handle moves
    // again.
    EXPECT_FALSE (bench.handles[1].moved);
    EXPECT_FALSE (bench.lastWrites[0].due);
    EXPECT_FALSE (bench.lastWrites[2].due);
}

TEST (HandlePass, GatesTheMouseAndFollowsTheDraggedHandle)
{
    HandleBench bench;
    // 19 ticks without data still leaves handles draggable; 20, below, turns dragging off.
    bench.context.ticksWithoutData = 19;
    bench.handles[2].dragging = true;
    bench.pass();

    EXPECT_TRUE (bench.handles[0].draggable);
    // These indexes are one-based: dragging handles[2] selects handle 3 and shows width knob 3,
    // and every handle's selectedId follows.
    EXPECT_EQ (bench.context.widthKnobIndex, 3);
    EXPECT_EQ (bench.context.selectedHandle, 3);

    for (const auto& h : bench.handles)
        EXPECT_EQ (h.selectedId, 3);

    // No handle dragged: both keep their values.
    bench.handles[2].dragging = false;
    bench.context.ticksWithoutData = 20;
    bench.pass();

    EXPECT_FALSE (bench.handles[1].draggable);
    EXPECT_EQ (bench.context.widthKnobIndex, 3);
    EXPECT_EQ (bench.context.selectedHandle, 3);
}

TEST (HandlePass, OverlappingBumpsArePushedApartOnePixelPerRepaint)
{
    HandleBench bench;
    // Bump 1 ends at 300 + 100 = 400 and bump 2 starts at 400 - 50 = 350, a 50 pixel overlap.
    bench.positions = { 300.0, 400.0, 600.0 };
    bench.widths = { 100.0, 50.0, 50.0 };

    bench.takeOrigins();

    // Bump 1 reaches up to 400, bump 2 down to 350: handle 1 lies above its upper limit and
    // handle 2 below its lower one, so each moves one pixel per repaint, away from the other,
    // until the bumps no longer overlap.
    int repaints = 0;

    // Each repaint closes the overlap by 2, one pixel from each side, so 50 pixels take 25
    // repaints; the cap of 100 stops the loop if no push happens.
    while (bench.positions[0] + 100.0 > bench.positions[1] - 50.0 && repaints < 100)
    {
        const auto before = bench.positions;
        bench.pass();
        ++repaints;

        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE (bench.lastWrites[i].due) << "an overlap rewrites every bump, repaint " << repaints;

        EXPECT_DOUBLE_EQ (bench.positions[0], before[0] - 1.0) << repaints;
        EXPECT_DOUBLE_EQ (bench.positions[1], before[1] + 1.0) << repaints;
        EXPECT_DOUBLE_EQ (bench.positions[2], 600.0);
    }

    // After 25 repaints bump 1 ends at 375 and bump 2 starts at 375, which the loop's test counts
    // as no overlap.
    EXPECT_EQ (repaints, 25);
    EXPECT_DOUBLE_EQ (bench.positions[0], 275.0);
    EXPECT_DOUBLE_EQ (bench.positions[1], 425.0);

    bench.pass();
    EXPECT_FALSE (bench.lastWrites[1].due) << "no overlap is left, so nothing is pushed";
    EXPECT_DOUBLE_EQ (bench.positions[1], 425.0);
}

TEST (HandlePass, AnOverlapOfOnePointRewritesEveryBumpWithoutMovingAny)
{
    // Bumps 1 and 2 share one point (p1 + w1 = p2 - w2 + 1), which handle 1's limit allows.
    // With the width knob of bump 3 shown and bump 1 past the middle only the left pass runs,
    // and it finds no handle above its upper limit.
    HandleBench bench;
    bench.context.widthKnobIndex = 3;
    // p1 + w1 = 420 and p2 - w2 + 1 = 420: the one shared point.
    bench.positions = { 400.0, 439.0, 700.0 };
    bench.widths = { 20.0, 20.0, 20.0 };
    bench.amplitudes = { 0.25, -0.1, 0.0 };
    bench.takeOrigins();

    bench.pass();

    // Every pass writes all three bumps, yet no handle moves, and the round trip through snapped
    // keeps positions and amplitudes exactly, so repeating the writes changes nothing.
    for (int repaint = 0; repaint < 5; ++repaint)
    {
        bench.pass();

        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_TRUE (bench.lastWrites[i].due);
            EXPECT_EQ (bench.handles[i].offsetX, 0);
        }
    }

    EXPECT_DOUBLE_EQ (bench.positions[1], 439.0);
    EXPECT_DOUBLE_EQ (bench.amplitudes[0], 0.25);
    EXPECT_DOUBLE_EQ (bench.amplitudes[1], -0.1);
}

TEST (HandlePass, PushPassesFollowTheWidthKnob)
{
    // The middle pass moves handle 2 back inside its limits from either side, and handle 1
    // left of its upper limit.
    HandleBench bench;
    bench.context.widthKnobIndex = 2;
    bench.positions = { 420.0, 450.0, 460.0 };
    bench.widths = { 20.0, 20.0, 20.0 };
    // References into the bench's array, so the fields set here are the ones the pass reads.
    auto& [h1, h2, h3] = bench.handles;
    h1.left = 500; h1.minX = 0;   h1.maxX = 400;
    h2.left = 300; h2.minX = 310; h2.maxX = 200;   // crossed limits: both pushes apply
    h3.left = 100; h3.minX = 200; h3.maxX = 900;
    h1.offsetX = h2.offsetX = h3.offsetX = 0;

    // Set directly because runHandlePass is called without pass(), which would otherwise copy them
    // from the sliders; the writes are not fed back.
    bench.context.bumps = { { { 420, 20 }, { 450, 20 }, { 460, 20 } } };
    const auto writes = kestrine::runHandlePass (bench.handles, bench.context);

    // p1 >= 400 and p3 > 400: the middle pass and the left pass run, the right pass not.
    EXPECT_EQ (h1.offsetX, -2);   // -1 in the middle pass and -1 in the left pass
    EXPECT_EQ (h2.offsetX, -1);   // +1 and -1 in the middle pass, -1 in the left pass
    EXPECT_EQ (h3.offsetX, 1);    // +1 in the middle pass; below its upper limit

    for (const auto& w : writes)
        EXPECT_TRUE (w.due);
}

TEST (HandlePass, OuterHandlesCreepInsideWithoutWriting)
{
    HandleBench bench;
    bench.positions = { 20.0, 400.0, 790.0 };
    bench.widths = { 60.0, 20.0, 40.0 };
    bench.takeOrigins();
    bench.pass();
    // Handle 1 at 34 is below its lower limit 74, handle 3 at 804 above its upper limit 775.
    EXPECT_EQ (bench.handles[0].offsetX, 1);
    EXPECT_EQ (bench.handles[2].offsetX, -1);
    EXPECT_EQ (bench.handles[0].left, 35);
    EXPECT_EQ (bench.handles[2].left, 803);

    // Handle 1 needs 40 one-pixel steps to go from 34 to 74, and handle 3 needs 29 to go from 804
    // to 775. 100 repaints cover both, and the checks below show each stops at its limit rather
    // than passing it.
    for (int repaint = 0; repaint < 100; ++repaint)
        bench.pass();

    EXPECT_EQ (bench.handles[0].left, 74);
    EXPECT_EQ (bench.handles[2].left, 775);

    for (const auto& w : bench.lastWrites)
        EXPECT_FALSE (w.due);

    EXPECT_DOUBLE_EQ (bench.positions[0], 20.0) << "the nudges alone write nothing";
}

TEST (HandleLayout, DragClampingTable)
{
    using kestrine::clampDragOffset;
    // start 100, limits 50..150, captured as -50..50.
    static_assert (clampDragOffset (100, 20, 50, 150, -50, 50) == 20);
    // Travel -80 reaches 20, below minX 50, and gives the captured lower offset -50; travel 80
    // reaches 180 and gives the upper one, 50.
    static_assert (clampDragOffset (100, -80, 50, 150, -50, 50) == -50);
    static_assert (clampDragOffset (100, 80, 50, 150, -50, 50) == 50);
    // Crossed limits 160..120 are captured as 60..20. A travel of 0 leaves the handle at 100,
    // below minX, yet the result is the upper offset 20, as in CrossedLimitsLetTheUpperOneWin.
    static_assert (clampDragOffset (100, 0, 160, 120, 60, 20) == 20);
    // The checks above run at compile time, which needs clampDragOffset to be constexpr; SUCCEED
    // gives the test a runtime result.
    SUCCEED();
}

//==============================================================================
TEST (DisplayGeometry, MapsViewValuesToWholePixelHeightsInsideThePanel)
{
    // waveformHeight scales by 200 pixels and drops the fraction toward zero: 0.004 gives 0.8 and
    // so 0, and -0.2549 gives -50.98 and so -50. It clamps to ±200, infinities included, and maps
    // NaN to 0.
    struct Case { float value; int pixels; };
    const Case cases[] = {
        { 0.0f, 0 }, { 0.004f, 0 }, { -0.004f, 0 }, { 0.5f, 100 }, { -0.2549f, -50 },
        { 1.0f, 200 }, { 1.5f, 200 }, { -1.5f, -200 },
        { std::numeric_limits<float>::infinity(), 200 }, { -std::numeric_limits<float>::infinity(), -200 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kestrine::waveformHeight (c.value), c.pixels) << c.value;

    // curveHeight keeps the fraction, 0.004 giving 0.8 pixels, but clamps and treats NaN the same
    // way.
    EXPECT_NEAR (kestrine::curveHeight (0.004f), 0.8f, 1.0e-5f);
    EXPECT_FLOAT_EQ (kestrine::curveHeight (2.0f), 200.0f);
    EXPECT_FLOAT_EQ (kestrine::curveHeight (-2.0f), -200.0f);
    EXPECT_FLOAT_EQ (kestrine::curveHeight (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    EXPECT_EQ (kestrine::panelLeft (840), 20);
    EXPECT_EQ (kestrine::panelBaseline (80), 280);
}

TEST (DisplayGeometry, BumpsAtTheEndsAreMovedInward)
{
    // A span of half-width H is shifted when it crosses an end. If its start would be 0 or less,
    // it moves to start 1 with centre H: position 0, H 50 gives 1, 50, 100. If its end would pass
    // 800, it moves to end at 800 with centre 800 - H: 790 gives 700, 750, 800.
    struct Case { int position, halfWidth, start, centre, end; };
    const Case cases[] = {
        { 0, 50, 1, 50, 100 },
        { 50, 50, 1, 50, 100 },       // start 0 counts as crossing
        { 51, 50, 1, 51, 101 },
        { 790, 50, 700, 750, 800 },
        { 750, 50, 700, 750, 800 },   // centre + H = 800 stays
        { 751, 50, 700, 750, 800 },
        { 400, 100, 300, 400, 500 },
        { 400, 0, 400, 400, 400 },    // nothing to draw
    };

    for (const auto& c : cases)
    {
        const auto span = kestrine::placeDisplayBump (c.position, c.halfWidth);
        EXPECT_EQ (span.start, c.start) << c.position << "/" << c.halfWidth;
        EXPECT_EQ (span.centre, c.centre) << c.position << "/" << c.halfWidth;
        EXPECT_EQ (span.end, c.end) << c.position << "/" << c.halfWidth;
    }
}

namespace
{
    // The expected raised-cosine value at point i: the full amplitude at the centre, falling
    // towards zero H points either side, with a step of pi/H in float.
    float bumpValue (float amplitude, int halfWidth, int centre, int i)
    {
        const float step = (1.0f / static_cast<float> (halfWidth)) * 3.14159f;
        return (std::cos (static_cast<float> (i - centre) * step) + 1.0f) * (amplitude * 0.5f);
    }
}

TEST (DisplayGeometry, DisplayCurvePlacesBumpsAtTheEnds)
{
    kestrine::DisplayCurve curve;
    // Filled with 9 so any point the build leaves alone would show; the checks for 0 prove the
    // curve is cleared first.
    curve.fill (9.0f);   // rebuilt from zero

    // Bumps are given as amplitude, position and half-width. 790.9 and 50.9 are cut to 790 and 50,
    // so bump 2 is pulled in to centre 750, and bump 3 has amplitude 0.
    kestrine::buildDisplayCurve (curve, { { { 0.4f, 0.0f, 50.0f }, { 0.3f, 790.9f, 50.9f }, { 0.0f, 400.0f, 20.0f } } });

    // Points 0 and 100, the span's ends, are expected to be exactly zero, while every point
    // strictly between follows the cosine.
    EXPECT_EQ (curve[0], 0.0f);
    EXPECT_FLOAT_EQ (curve[50], 0.4f);

    for (int i = 1; i < 100; ++i)
        EXPECT_FLOAT_EQ (curve[static_cast<size_t> (i)], bumpValue (0.4f, 50, 50, i)) << i;

    EXPECT_EQ (curve[100], 0.0f);
    EXPECT_EQ (curve[699], 0.0f);
    EXPECT_EQ (curve[400], 0.0f);

    for (int i = 700; i < 800; ++i)
        EXPECT_FLOAT_EQ (curve[static_cast<size_t> (i)], bumpValue (0.3f, 50, 750, i)) << i;

    EXPECT_FLOAT_EQ (curve[750], 0.3f);
}

TEST (DisplayGeometry, LaterBumpsReplaceEarlierOnesWhereTheyOverlap)
{
    kestrine::DisplayCurve curve {};
    // Bump 1 spans 300..500 and bump 2 spans 350..550. Points 350..549 follow bump 2 alone, not a
    // sum, so the later bump overwrites. Bump 3 at 800 is pulled in to 795 and, with amplitude 0,
    // writes zeros up to 799.
    kestrine::buildDisplayCurve (curve, { { { 0.3f, 400.0f, 100.0f }, { -0.2f, 450.0f, 100.0f }, { 0.0f, 800.0f, 5.0f } } });

    EXPECT_EQ (curve[299], 0.0f);

    for (int i = 300; i < 350; ++i)
        EXPECT_FLOAT_EQ (curve[static_cast<size_t> (i)], bumpValue (0.3f, 100, 400, i)) << i;

    for (int i = 350; i < 550; ++i)
        EXPECT_FLOAT_EQ (curve[static_cast<size_t> (i)], bumpValue (-0.2f, 100, 450, i)) << i;

    EXPECT_EQ (curve[550], 0.0f);
    EXPECT_EQ (curve[799], 0.0f) << "a zero amplitude bump writes zeros";
}

TEST (DisplayGeometry, OutOfRangeBumpsNeverWriteOutsideThePoints)
{
    // Half-widths beyond 400 would start below point 0; the parameter ranges never get there,
    // but the mirrors are only floats.
    kestrine::DisplayCurve curve {};
    // A half-width of 1000, a NaN position, and a huge negative position with a negative width:
    // the test only asks that every point stays finite.
    kestrine::buildDisplayCurve (curve, { { { 0.5f, 400.0f, 1000.0f },
                                            { 0.5f, std::numeric_limits<float>::quiet_NaN(), 50.0f },
                                            { 0.5f, -1.0e30f, -20.0f } } });

    for (const float v : curve)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (DisplayGeometry, ChangedTraceSegmentsCoverEverySegmentWhoseEndsMoved)
{
    using namespace kestrine;
    TraceHeights shown {};
    shown.fill (10);

    // A trace compared against itself reports no changed entry.
    const auto none = changedTraceSegments (shown, shown);
    EXPECT_TRUE (std::none_of (none.begin(), none.end(), [] (const TraceChange& c) { return c.any; }));

    // Point 40 moves from 10 to -30: segments 40 (ending there) and 41 (starting there).
    auto next = shown;
    next[40] = -30;
    // Moving point 40 changes segments 40 and 41, reported as the half-open range 40..42. Low and
    // high span the old and new heights at those segments' ends, here -30 and 10.
    auto changes = changedTraceSegments (shown, next);
    ASSERT_TRUE (changes[1].any);
    EXPECT_EQ (changes[1].firstSegment, 40);
    EXPECT_EQ (changes[1].endSegment, 42);
    EXPECT_EQ (changes[1].low, -30);
    EXPECT_EQ (changes[1].high, 10);
    EXPECT_EQ (std::count_if (changes.begin(), changes.end(), [] (const TraceChange& c) { return c.any; }), 1);

    // The first point's segment starts at 0 in both; the last point of a stretch changes the
    // first segment of the next one too.
    next = shown;
    // Segment 0 runs from a fixed height 0 up to point 0, so low is 0 rather than 10, and high is
    // 12.
    next[0] = 12;
    next[63] = 50;
    changes = changedTraceSegments (shown, next);
    EXPECT_EQ (changes[0].firstSegment, 0);
    EXPECT_EQ (changes[0].endSegment, 2);
    EXPECT_EQ (changes[0].low, 0);
    EXPECT_EQ (changes[0].high, 12);
    // Point 63 ends segment 63, in entry 1, and starts segment 64, which the test finds in entry 2
    // with heights 10 and 50.
    EXPECT_EQ (changes[1].firstSegment, 63);
    EXPECT_EQ (changes[1].endSegment, 64);
    ASSERT_TRUE (changes[2].any);
    EXPECT_EQ (changes[2].firstSegment, 64);
    EXPECT_EQ (changes[2].endSegment, 65);
    EXPECT_EQ (changes[2].low, 10);
    EXPECT_EQ (changes[2].high, 50);

    // The last point changes only its own segment.
    next = shown;
    // The last point has no following segment, so the range ends at curvePoints.
    next[curvePoints - 1] = -200;
    changes = changedTraceSegments (shown, next);
    EXPECT_EQ (changes.back().firstSegment, curvePoints - 1);
    EXPECT_EQ (changes.back().endSegment, curvePoints);
}

TEST (HandlePass, ChangesNothingOnlyWhenAPassWouldLeaveEveryFieldAsItIs)
{
    HandleBench bench;
    bench.takeOrigins();
    // One pass settles the freshly placed handles so the predicate starts from true.
    bench.pass();
    ASSERT_TRUE (kestrine::handlePassChangesNothing (bench.handles, bench.context)) << "placed and at rest";

    // Each case makes one change that a pass would act on, and the predicate must report it
    // without running the pass.
    struct Case { const char* what; std::function<void (HandleBench&)> change; };
    const Case cases[] = {
        { "a handle moved", [] (HandleBench& b) { b.handles[1].moved = true; } },
        { "another handle grabbed", [] (HandleBench& b) { b.handles[2].dragging = true; } },
        { "audio stopped long ago", [] (HandleBench& b) { b.context.ticksWithoutData = 20; } },
        { "a handle outside its limits", [] (HandleBench& b) { b.handles[0].left = b.handles[0].minX - 1; } },
        { "overlapping bumps with a handle outside", [] (HandleBench& b) { b.widths[0] = 100.0; b.positions[0] = 330.0; } },
    };

    for (const auto& c : cases)
    {
        // A copy per case, so changes don't pile up and bench stays at rest for the last check.
        auto changed = bench;
        c.change (changed);
        // The predicate reads context.bumps, so slider edits must be copied into it just as pass()
        // would.
        for (size_t i = 0; i < changed.handles.size(); ++i)
            changed.context.bumps[i] = { static_cast<int> (changed.positions[i]), static_cast<int> (changed.widths[i]) };
        EXPECT_FALSE (kestrine::handlePassChangesNothing (changed.handles, changed.context)) << c.what;
    }

    // The pass itself is not run: the handles are as they were.
    EXPECT_TRUE (kestrine::handlePassChangesNothing (bench.handles, bench.context));
}
