#pragma once

#include <cstdint>
#include <cstring>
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
