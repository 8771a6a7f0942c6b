#pragma once

#include "EngineConstants.h"

#include <cmath>

namespace kestrine
{
    /** The level-dependent gain applied to every input sample, for a shaping amount d:
        ((d x (g - |v| / g)) x 1.1 + 1) x v with g = shapeThreshold. Samples of magnitude g^2
        (0.64) pass unchanged; for d > 0 quieter ones are raised and louder ones lowered. */
    inline float shape (float v, float d) noexcept
    {
        return ((d * (shapeThreshold - std::abs (v) / shapeThreshold)) * 1.1f + 1.0f) * v;
    }

    /** The sample itself when it is a finite number, otherwise 0. */
    inline float finiteOrSilence (float v) noexcept
    {
        return std::isfinite (v) ? v : 0.0f;
    }

    /** One step of the one-pole smoother that moves a mirror's current value towards its
        target. A non-finite result (a non-finite target from outside) is never kept: the
        smoother then jumps to the target if that is finite and otherwise holds its value, so
        it cannot stay poisoned once the target is valid again. */
    inline float smoothedStep (float current, float target) noexcept
    {
        const float next = (target - current) * smoothingCoefficient + current;

        if (std::isfinite (next))
            return next;

        return std::isfinite (target) ? target : (std::isfinite (current) ? current : 0.0f);
    }

    /** One smoothing step of an amount (atomic `current` and `target`) whose current value
        another thread may set at any time to make it jump. The step is stored only if current
        still holds the value it was computed from, so a jump stored in between is never
        overwritten by a step from the older value: the engine goes on from the jump. Returns
        the value in effect for this sample. */
    template <typename Amount>
    float advanceSmoothed (Amount& amount) noexcept
    {
        float from = amount.current.load();
        const float next = smoothedStep (from, amount.target.load());
        return amount.current.compare_exchange_strong (from, next) ? next : from;
    }
}
