#pragma once

namespace kestrine
{
    /** Keeps a right delay line in step with its left one across changes of layout. A single
        channel is kept in the left line alone, so the right one falls behind; when a second
        channel comes back, the right line takes the left one's history, and both channels go
        on from the same past. */
    class RightLineFollower
    {
    public:
        /** Called before a block is written to the lines; stereo tells whether it has a right channel. */
        template <typename Line>
        void follow (bool stereo, const Line& left, Line& right) noexcept
        {
            if (! stereo)
                behind = true;
            else if (behind)
            {
                right = left;
                behind = false;
            }
        }

    private:
        bool behind = false;   // the right line missed samples that the left one holds
    };
}
