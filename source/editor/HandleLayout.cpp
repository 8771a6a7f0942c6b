/*
 * Turns handle offsets and drags into bump values and pixel edges, derives each handle's
 * horizontal limits from its neighbours' positions and widths, and runs the handle pass the editor
 * calls on each repaint. placeHandles only sets limits and places the handles. runHandlePass also
 * gates the mouse, pushes handles apart while bumps overlap, collects writes for moved handles,
 * nudges the outer handles and updates the selection. It updates widthKnobIndex and selectedHandle
 * in the context in place. handlePassChangesNothing runs the same pass on copies and compares the
 * results.
 */
#include "HandleLayout.h"

#include "DisplayGeometry.h"

#include <cstddef>

namespace kestrine
{
    float handlePosition (float originX, int offsetX, int dragX) noexcept
    {
        return originX + static_cast<float> (offsetX + dragX);
    }

    float handleAmplitude (float originY, int offsetY, int dragY) noexcept
    {
        // The origin's y is amplitude x 200, so the amplitude is recovered from pixels: with
        // originY 0 and offsetY -20, (-20 - 0) x -0.005 gives 0.1, meaning 20 pixels upward raise
        // the amplitude by 0.1.
        return (static_cast<float> (offsetY + dragY) - originY) * handleAmplitudePerPixel;
    }

    int handleLeft (int editorWidth, float originX, int offsetX, int dragX) noexcept
    {
        // With an editor 840 wide, 420 - 406 gives a left edge of 14 at position 0; position 100
        // gives 114.
        return editorWidth / 2 - handleLeftInset + truncateToInt (handlePosition (originX, offsetX, dragX));
    }

    int handleTop (float originY, int offsetY, int dragY) noexcept
    {
        return handleRestTop + truncateToInt (static_cast<float> (offsetY + dragY) - originY);
    }

    std::array<int, 2> handleXLimits (int index, const std::array<BumpReading, numBumps>& bumps, int editorWidth) noexcept
    {
        const auto [p1, w1] = bumps[0];
        const auto [p2, w2] = bumps[1];
        const auto [p3, w3] = bumps[2];

        switch (index)
        {
            // Each limit comes from a neighbour's span edge less this bump's own width. For
            // example, with p2 = 300, w2 = 30 and w1 = 20, handle 1's maxX is 300 - 30 - 20 + 15 =
            // 265.
            case 0:  return { editorWidth / 2 - handleLeftInset + w1, p2 - w2 - w1 + handleLimitMargin };
            case 1:  return { p1 + w1 + w2 + handleLimitMargin, p3 - w2 - w3 + handleLimitMargin };
            default: return { p2 + w2 + w3 + handleLimitMargin, handleRightmostLimit - w3 };
        }
    }

    bool bumpsOverlap (const std::array<BumpReading, numBumps>& bumps) noexcept
    {
        // A bump's right edge (position + width) is compared with the next bump's left edge; spans
        // that only touch do not count as overlapping.
        return bumps[0].position + bumps[0].width > bumps[1].position - bumps[1].width
            || bumps[1].position + bumps[1].width > bumps[2].position - bumps[2].width;
    }

    namespace
    {
        // One pixel towards the inside of the limits, as set at the previous pass.
        void pushRightIfBelow (HandleState& h) noexcept    { if (h.left < h.minX) ++h.offsetX; h.moved = true; }
        // moved is set whether or not the offset changes, so every handle passed to these helpers
        // writes its values in this pass.
        void pushLeftIfAbove (HandleState& h) noexcept     { if (h.left > h.maxX) --h.offsetX; h.moved = true; }

        void pushApart (std::array<HandleState, numBumps>& handles, const HandlePassContext& context) noexcept
        {
            auto& [h1, h2, h3] = handles;

            // Right pushes run when bump 1 lies left of the middle or handle 1 is dragged. Left
            // pushes run when bump 3 lies right of it or handle 3 is dragged, so one handle can
            // receive both in a single pass.
            if (context.bumps[0].position < overlapPushThreshold || context.widthKnobIndex == 1)
            {
                pushRightIfBelow (h1);
                pushRightIfBelow (h2);
                pushRightIfBelow (h3);
            }

            if (context.widthKnobIndex == 2)
            {
                // Both tests on the same edge; the limits can cross.
                if (h2.left < h2.minX) ++h2.offsetX;
                if (h2.left > h2.maxX) --h2.offsetX;
                h2.moved = true;
                pushLeftIfAbove (h1);
                pushRightIfBelow (h3);
            }

            if (context.bumps[2].position > overlapPushThreshold || context.widthKnobIndex == 3)
            {
                pushLeftIfAbove (h3);
                pushLeftIfAbove (h2);
                pushLeftIfAbove (h1);
            }
        }
    }

    namespace
    {
        void setLimits (HandleState& h, int index, const HandlePassContext& context) noexcept
        {
            // Only the x limits depend on the bumps; the y limits are the fixed amplitude range of
            // +0.5 to -0.5.
            const auto [minX, maxX] = handleXLimits (index, context.bumps, context.editorWidth);
            h.minX = minX;
            h.maxX = maxX;
            h.minY = handleTopLimit;
            h.maxY = handleBottomLimit;
        }

        void place (HandleState& h, const HandleOrigin& origin, int editorWidth) noexcept
        {
            h.left = handleLeft (editorWidth, origin.x, h.offsetX, h.dragX);
            h.top = handleTop (origin.y, h.offsetY, h.dragY);
        }
    }

    void placeHandles (std::array<HandleState, numBumps>& handles, const HandlePassContext& context) noexcept
    {
        for (std::size_t i = 0; i < handles.size(); ++i)
        {
            setLimits (handles[i], static_cast<int> (i), context);
            place (handles[i], context.origins[i], context.editorWidth);
        }
    }

    std::array<HandleWrite, numBumps> runHandlePass (std::array<HandleState, numBumps>& handles,
                                                      HandlePassContext& context) noexcept
    {
        // After idleTicksLimit ticks without audio, every handle stops taking the mouse.
        for (auto& h : handles)
            h.draggable = context.ticksWithoutData < idleTicksLimit;

        // The index is 1-based, and if several handles report dragging, the last one wins.
        for (std::size_t i = 0; i < handles.size(); ++i)
            if (handles[i].dragging)
                context.widthKnobIndex = static_cast<int> (i) + 1;

        // The pushes test left, minX and maxX as set in the previous pass, because the limits are
        // renewed only below.
        if (bumpsOverlap (context.bumps))
            pushApart (handles, context);

        std::array<HandleWrite, numBumps> writes {};
        const std::size_t lastIndex = handles.size() - 1;

        for (std::size_t i = 0; i < handles.size(); ++i)
        {
            auto& h = handles[i];
            const auto& origin = context.origins[i];

            if (h.moved)
            {
                // Values are taken from the offsets after any push, before this pass's nudges,
                // which change the offset without setting moved.
                writes[i] = { true, handlePosition (origin.x, h.offsetX, h.dragX),
                                    handleAmplitude (origin.y, h.offsetY, h.dragY) };
                h.moved = false;
            }

            setLimits (h, static_cast<int> (i), context);

            // The outer handles creep back inside; these nudges write nothing by themselves.
            if (i == 0 && h.left < h.minX)
                ++h.offsetX;

            if (i == lastIndex && h.left > h.maxX)
                --h.offsetX;

            place (h, origin, context.editorWidth);
        }

        // The selection is updated after placement and, like the width knob, only ever follows a
        // dragged handle.
        for (std::size_t i = 0; i < handles.size(); ++i)
            if (handles[i].dragging)
                context.selectedHandle = static_cast<int> (i) + 1;

        for (auto& h : handles)
            h.selectedId = context.selectedHandle;

        return writes;
    }

    bool handlePassChangesNothing (const std::array<HandleState, numBumps>& handles,
                                   const HandlePassContext& context) noexcept
    {
        // The pass runs on copies, so the caller's handles and context stay untouched; any due
        // write or changed field means a repaint would move something.
        auto after = handles;
        auto contextAfter = context;
        const auto writes = runHandlePass (after, contextAfter);

        const auto same = [] (const HandleState& a, const HandleState& b)
        {
            return a.left == b.left && a.top == b.top && a.offsetX == b.offsetX && a.offsetY == b.offsetY
                && a.dragX == b.dragX && a.dragY == b.dragY && a.minX == b.minX && a.maxX == b.maxX
                && a.minY == b.minY && a.maxY == b.maxY && a.moved == b.moved && a.dragging == b.dragging
                && a.draggable == b.draggable && a.selectedId == b.selectedId;
        };

        for (size_t i = 0; i < handles.size(); ++i)
            if (writes[i].due || ! same (handles[i], after[i]))
                return false;

        return contextAfter.widthKnobIndex == context.widthKnobIndex
            && contextAfter.selectedHandle == context.selectedHandle;
    }
}
