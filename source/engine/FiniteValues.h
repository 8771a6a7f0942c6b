#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

// Rules for numbers that come from outside (a host's parameter value, a mirror of one): no value,
// finite or not, reaches a float-to-integer conversion outside the range of int, and no loop
// compares a value with itself by ==, which never holds for NaN.
namespace kestrine
{
    /** value truncated towards zero and limited to [lowest, highest]; NaN gives lowest. For every
        value inside the range this is exactly static_cast<int> (value). */
    template <typename Float>
    int truncatedWithin (Float value, int lowest, int highest) noexcept
    {
        static_assert (std::is_floating_point_v<Float>);

        if (! (value > static_cast<Float> (lowest)))
            return lowest;   // NaN too

        if (value >= static_cast<Float> (highest))
            return highest;

        return static_cast<int> (value);
    }

    /** The normalised value (0 to 1) that a parameter takes when a host offers one: a value
        outside 0 to 1 is limited to it, and one that is no finite number is refused (nothing),
        so the parameter keeps its current value. */
    inline std::optional<float> acceptedNormalised (float offered) noexcept
    {
        if (! std::isfinite (offered))
            return std::nullopt;

        return std::clamp (offered, 0.0f, 1.0f);
    }

    /** True when a and b are the same bits: a value read twice compares equal to itself even
        when it is NaN. */
    inline bool sameBits (float a, float b) noexcept
    {
        std::uint32_t x = 0, y = 0;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }
}
