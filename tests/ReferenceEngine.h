/*
 * Models the engine's per-sample path. Drift builds the raised-cosine bump curve and advances the
 * centres. For each sample, Engine::process runs any drift ticks due on the audio clock, feeds the
 * mid signal to captureStep, plays back the stretched bump signal, shapes each channel through a
 * delay line and mixes the result with the dry input. captureStep acts at negative-to-positive
 * crossings, analyse finds a period in the window that follows, and capture stores the cycle,
 * stretches the curve into bumpSignal and refreshes the views.
 */
#pragma once

// The engine's algorithm written out plainly, one step after another, with no shortcuts:
// the whole window is copied before it is analysed, the analysis runs to the end of the
// window, the bump signal is cleared completely and the stretch walks all 1600 steps, and
// the display views are refreshed at every capture. The tests run it beside the engine and
// demand identical results.

#include "engine/BumpCurve.h"
#include "engine/DisplayViews.h"
#include "engine/EngineConstants.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace kestrine::reference
{
    /** Clears the bump signal and stretches the curve, scaled by peak, over W samples. */
    inline void stretch (std::array<float, ringLength>& bumpSignal, const BumpCurveTable& curve, int W, float peak)
    {
        for (auto& v : bumpSignal)
            v = 0.0f;

        // ratio maps 800 curve points onto W samples, and points past 800 repeat curve[0]. With W
        // = 400, idx = l / 2, so neighbouring steps share an index and the later write wins; any
        // idx past W gets 0.
        const float ratio = (float) W / 800.0f;
        int prev = 0;

        for (int l = 0; l < 1600; ++l)
        {
            int idx = (int) ((float) l * ratio);
            if (idx < 0 || idx > 3199)
                idx = 0;

            const float point = l < 800 ? curve[(size_t) l] : curve[0];
            const float v = idx <= W ? point * peak : 0.0f;
            bumpSignal[(size_t) idx] = v;

            // When idx skips ahead (W above 800 gives a ratio above 1), the gap is filled with a
            // straight line from the value at prev to v. With W = 1600, l = 1 gives idx 2 and prev
            // 0, so index 1 becomes the midpoint.
            if (idx > prev + 1)
            {
                const float start = bumpSignal[(size_t) prev];
                const float slope = (v - start) / (float) (idx - prev);
                for (int k = prev; k <= idx; ++k)
                    bumpSignal[(size_t) k] = start + slope * (float) (k - prev);
            }

            prev = idx;
        }
    }

    /** The bumps and their drift: what the high-resolution timer's allBumps does, plainly. */
    struct Drift
    {
        std::array<float, 3> amplitude {}, position {}, width {};
        float speed = 0.0f;
        std::array<int, 3> centre {};

        /** Builds the curve at the centres, then moves each centre by one drift step. */
        void allBumps (BumpCurveTable& curve)
        {
            // The curve is cleared on each call, so it holds only this call's bumps, summed where
            // they overlap.
            for (auto& v : curve)
                v = 0.0f;

            for (size_t k = 0; k < 3; ++k)
            {
                const float a = amplitude[k];
                const int w = (int) width[k];
                int r = centre[k];
                if (r < 0)
                    r = 0;
                const int m = r > 800 ? 800 : r;

                // A bump is drawn only if it fits wholly within 0..800; one that would cross an
                // edge is left out, not clipped. With w = 50, centres 50 to 750 are drawn.
                if (w <= r && r <= 800 - w)
                {
                    const float half = a * 0.5f;
                    // Half a cosine period over w points: at i = m - w the term cos + 1 is about
                    // 0, and at i = m it is 2, so the peak equals a. With a = 0.4, w = 50 and r =
                    // 200, indices 150 to 249 rise to 0.4 at 200.
                    const float step = (1.0f / (float) w) * 3.14159f;
                    for (int i = m - w; i < m + w; ++i)
                        curve[(size_t) i] += (std::cos ((float) (i - m) * step) + 1.0f) * half;
                }
            }

            // The centres move only after the curve is built, so each curve shows the centres from
            // before this tick's step.
            for (auto& c : centre)
            {
                // The step is added and the sum truncated toward zero. Speed 0.5 from 798 gives
                // 803, which wraps to 0; speed -0.01 from 200 gives 199.9, which becomes 199;
                // results below 0 wrap to 800.
                int p = (int) (speed * 10.0f + (float) c);
                if (p >= 800)
                    p = 0;
                else if (p < 0)
                    p = 800;
                c = p;
            }
        }

        /** Puts the centres back at the positions and runs allBumps: what a change of a bump
            parameter and a prepareToPlay do. */
        void toPositions (BumpCurveTable& curve)
        {
            for (size_t k = 0; k < 3; ++k)
                centre[k] = (int) position[k];

            allBumps (curve);
        }
    };

    class Engine
    {
    public:
        // Offline rendering: the drift runs on the audio clock. Tick k (k = 1, 2, ...) runs
        // drift.allBumps right before sample ceil (k rate / 100) of the samples counted since
        // startAudioClock; the rate is a whole number of Hz.
        Drift drift;
        bool onAudioClock = false;
        std::int64_t clockRate = 44100, counted = 0, tick = 1;

        /** Starts the count at 0 with the bumps at their positions. */
        void startAudioClock (std::int64_t rateHz)
        {
            onAudioClock = true;
            clockRate = rateHz;
            counted = 0;
            tick = 1;
            drift.toPositions (curve);
        }

        float distortionCurrent = 0.0f, distortionTarget = 0.0f;
        float dryWetCurrent = 1.0f, dryWetTarget = 1.0f;
        BumpCurveTable curve {};

        std::array<float, ringLength> inputRing {};
        // The write index starts lookAhead ahead of the read index, so the ring already holds the
        // next lookAhead samples when a crossing is tested at the read index.
        int ringWriteIndex = lookAhead, ringReadIndex = 0;
        std::array<float, lookAhead> analysisWindow {};
        std::array<float, ringLength> capturedCycle {};
        int periodLength = 0;
        float cyclePeak = 0.0f;
        std::array<float, ringLength> bumpSignal {};
        std::array<float, ringLength> delayLeft {}, delayRight {};
        int delayWriteIndex = lookAhead, delayReadIndex = 0;
        bool bumpPlaying = false;
        int bumpPlayIndex = 0;
        DisplayViews views;
        int captures = 0;

        static float shape (float v, float d)
        {
            // At d = 0 this returns v unchanged.
            return ((d * (shapeThreshold - std::abs (v) / shapeThreshold)) * 1.1f + 1.0f) * v;
        }

        void process (float* left, float* right, int numSamples)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                if (onAudioClock)
                {
                    // (tick × rate + 99) / 100 is the integer ceiling of tick × rate / 100. At
                    // 44100 Hz, tick 1 runs before sample 441 and tick 2 before 882; the while
                    // loop covers rates below 100 Hz, where two ticks can land on one sample.
                    while ((tick * clockRate + 99) / 100 == counted)
                    {
                        drift.allBumps (curve);
                        ++tick;
                    }

                    // counted advances after the check, so during the check it equals the index of
                    // the sample being processed.
                    ++counted;
                }

                // Mono passes a null right channel: its input is taken from left, and
                // right-channel writes are skipped.
                const float inRight = right != nullptr ? right[i] : left[i];
                captureStep (left[i], inRight);

                float q = 0.0f;
                if (bumpPlaying)
                {
                    q = bumpSignal[(size_t) bumpPlayIndex] * 0.5f;
                    bumpPlayIndex += 1;
                    // Playback stops after periodLength samples; a new capture restarts it from
                    // index 0.
                    if (bumpPlayIndex >= periodLength)
                        bumpPlaying = false;
                }

                const float dryL = left[i];
                const float dryR = inRight;

                // One-pole glide by 0.1% of the remaining gap: from 0 toward 0.8, one sample gives
                // 0.0008.
                distortionCurrent = (distortionTarget - distortionCurrent) * 0.001f + distortionCurrent;
                const float d = distortionCurrent;

                // The shaped signal comes out lookAhead samples later, the distance between the
                // write and read indices, while q is added without delay.
                delayLeft[(size_t) delayWriteIndex] = shape (left[i], d);
                if (right != nullptr)
                    delayRight[(size_t) delayWriteIndex] = shape (right[i], d);

                left[i] = delayLeft[(size_t) delayReadIndex] + q;
                if (right != nullptr)
                    right[i] = q + delayRight[(size_t) delayReadIndex];

                dryWetCurrent = (dryWetTarget - dryWetCurrent) * 0.001f + dryWetCurrent;
                const float m = dryWetCurrent;

                left[i] = m * left[i] + dryL * (1.0f - m);
                if (right != nullptr)
                    right[i] = m * right[i] + dryR * (1.0f - m);

                // Both indices wrap after 3199, so their distance never changes.
                delayReadIndex = delayReadIndex >= 3199 ? 0 : delayReadIndex + 1;
                delayWriteIndex = delayWriteIndex >= 3199 ? 0 : delayWriteIndex + 1;
            }
        }

    private:
        void captureStep (float left, float right)
        {
            const float x = (left + right) * 0.5f;

            int w = ringWriteIndex;
            if (w >= 3200 || w < 0)
                w = 0;
            inputRing[(size_t) w] = x;
            ringWriteIndex = w + 1;

            int r = ringReadIndex;
            if (r >= 3200 || r < 0)
            {
                ringReadIndex = 0;
                r = 0;
            }
            const int n = r == 3199 ? 0 : r + 1;

            // A sample of exactly zero counts as neither side, so it blocks a crossing.
            if (! (inputRing[(size_t) r] < 0.0f && inputRing[(size_t) n] > 0.0f))
            {
                ringReadIndex = r + 1;
                return;
            }

            // The window starts at the sample after the crossing and wraps through the 3200-sample
            // ring.
            for (int j = 0; j < 1600; ++j)
                analysisWindow[(size_t) j] = inputRing[(size_t) ((n + j) % 3200)];

            const int period = analyse();
            if (period > 0)
                capture (period);

            ringReadIndex = r + 1;
        }

        // F is the first positive-to-negative crossing. E is the first later negative-to-positive
        // crossing at which the positive and negative sums so far lie within 10% of each other,
        // and cyclePeak is the largest magnitude before E.
        int analyse()
        {
            const auto& s = analysisWindow;
            int F = -1, E = -1;
            float P = 0.0f, N = 0.0f;
            cyclePeak = 0.0f;

            for (int j = 0; j < 1600; ++j)
            {
                const auto at = (size_t) j;
                // This test runs before sample j is added to P and N, so the balance covers
                // samples 0 to j - 1.
                if (j < 1599 && s[at] < 0.0f && s[at + 1] > 0.0f && F >= 0 && E < 0)
                    if (std::abs ((P - N) / (P + N)) < 0.1f)
                        E = j;

                if (j < 1599 && s[at] > 0.0f && s[at + 1] < 0.0f && F < 0 && E < 0)
                    F = j;

                if (s[at] > 0.0f)
                    P = P + s[at];
                else
                    N = N - s[at];

                if ((E < 0 || j < E) && std::abs (s[at]) > cyclePeak)
                    cyclePeak = std::abs (s[at]);
            }

            if (P > 0.0f && (F < 0 || E < 0))
                return 0;

            const int end = E < 0 ? 1600 : E;
            // Periods under 11 are rejected: E = 10 gives 0, while E = 11 gives 11.
            return end < 11 ? 0 : end;
        }

        void capture (int W)
        {
            // Samples from W onward are zeroed, so display interpolation past the cycle reads 0.
            for (int j = 0; j < 3200; ++j)
                capturedCycle[(size_t) j] = j < W ? analysisWindow[(size_t) j] : 0.0f;

            periodLength = W;

            // The peak is clamped to 1, so the stretch never scales the curve above its own
            // height.
            if (cyclePeak > 1.0f)
                cyclePeak = 1.0f;

            stretch (bumpSignal, curve, W, cyclePeak);

            refreshDisplay();
            bumpPlaying = true;
            bumpPlayIndex = 0;
            ++captures;
        }

        void refreshDisplay()
        {
            // d is the amount before this sample's smoothing step.
            const float d = distortionCurrent;
            // The 800 display points are spread over the period, so k + 1 can reach W and read the
            // zeroed tail.
            const float ratio = (float) periodLength / 800.0f;

            for (int p = 0; p < 800; ++p)
            {
                const float pos = (float) p * ratio;
                const int k = (int) pos;
                const float frac = pos - (float) k;
                // Linear interpolation between neighbouring samples, divided by the peak.
                const float y = ((capturedCycle[(size_t) k + 1] - capturedCycle[(size_t) k]) * frac + capturedCycle[(size_t) k]) / cyclePeak;
                views.normalisedView[(size_t) p] = shape (y, d) + curve[(size_t) p];
                // The sample view shows the first 800 raw samples, not resampled, with the bump
                // signal added.
                views.sampleView[(size_t) p] = shape (capturedCycle[(size_t) p], d) + bumpSignal[(size_t) p];
            }
        }
    };
}
