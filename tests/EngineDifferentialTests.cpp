/*
 * Bit-for-bit differential tests of the engine against a plain reference engine, run on seeded
 * random material. The helpers at the top build that material: random signal mixtures and bump
 * curves, all drawn from one mt19937_64 stream, so each seed reproduces its case exactly. runCase
 * drives a SampleRenderer and reference::Engine through the same random blocks and stops at the
 * first mismatch in output, capture, display view or smoothed amount. runOfflineCase does the same
 * through the full processor, using host-style automation, prepareToPlay calls and real-time
 * stretches, and keeps the reference's drift in step with each change. The two TESTs loop over
 * seeds and report the first difference together with the seed that reruns it.
 */
#include "EngineTestSupport.h"
#include "MirrorChecks.h"
#include "PluginProcessor.h"
#include "ReferenceEngine.h"

#include "engine/SampleRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>

// The engine beside the plain reference on random material: each seeded case is a random
// mixture of signals rendered in random blocks with random curves and amounts changing between
// the blocks. Output, captures and display views must be identical bit for bit.
//
// The processor rendering offline beside the reference with its drift on the audio clock: random
// settings with Move, bump and other changes between blocks, now and then a prepareToPlay or a
// stretch in real time, blocks of 1 to 4096 samples, mono and stereo, 22,050 to 96,000 Hz.
//
// KESTRINE_DIFFERENTIAL_SEED=n runs only case n (as a failure reports it);
// KESTRINE_DIFFERENTIAL_CASES=n runs n cases instead of the default (a fifth of them offline).

using namespace kestrine;

namespace
{
    // The first test runs seeds 1 to 2000 by default and the offline test runs a fifth of that,
    // seeds 1 to 400.
    constexpr int defaultCases = 2000;
    constexpr double twoPi = 6.283185307179586;

    using Random = std::mt19937_64;

    // Draws from the half-open range [low, high).
    double uniform (Random& random, double low, double high)
    {
        return std::uniform_real_distribution<double> (low, high) (random);
    }

    // Both ends are included, so between (random, 0, 9) picks one of ten values.
    int between (Random& random, int low, int high)
    {
        return std::uniform_int_distribution<int> (low, high) (random);
    }

    // Because uniform never reaches 1.0, p = 0 is never true and p = 1 is always true.
    bool chance (Random& random, double p)
    {
        return uniform (random, 0.0, 1.0) < p;
    }

    /** Level spread over many orders of magnitude, now and then above 1. */
    double anyLevel (Random& random)
    {
        // The exponent is drawn from [-4, 0.6), so levels run from 0.0001 up to just under 10^0.6,
        // about 3.98.
        return std::pow (10.0, uniform (random, -4.0, 0.6));
    }

    /** One channel of a case: a random sequence of stretches of different material. */
    std::vector<float> mixture (Random& random, int length)
    {
        std::vector<float> s;
        s.reserve (static_cast<size_t> (length));

        while (static_cast<int> (s.size()) < length)
        {
            // Each stretch is 20 to 3000 samples long, but it is cut to what remains, so the
            // vector never grows past length.
            const int n = std::min (length - static_cast<int> (s.size()), between (random, 20, 3000));
            const double level = anyLevel (random);

            switch (between (random, 0, 9))
            {
                case 0:   // silence
                    s.insert (s.end(), static_cast<size_t> (n), 0.0f);
                    break;

                case 1:   // noise, white or coloured by a one-pole filter either way
                {
                    // Half the time the pole is 0, which gives white noise; otherwise the pole
                    // lies in [-0.95, 0.99).
                    const double pole = chance (random, 0.5) ? 0.0 : uniform (random, -0.95, 0.99);
                    std::normal_distribution<double> gauss (0.0, level);
                    double y = 0.0;
                    // y is the filter's running state: each sample is the new Gaussian draw plus
                    // pole times the previous output.
                    for (int i = 0; i < n; ++i)
                        s.push_back (static_cast<float> (y = gauss (random) + pole * y));
                    break;
                }

                case 2:   // a sine with harmonics, periods from 5 to 2000 samples
                case 3:
                {
                    // The period is log-uniform between 5 and 2000 samples, so short and long
                    // periods are equally likely per octave.
                    const double period = std::exp (uniform (random, std::log (5.0), std::log (2000.0)));
                    const int harmonics = between (random, 1, 4);
                    std::array<double, 4> amplitude {}, phase {};
                    for (int h = 0; h < harmonics; ++h)
                    {
                        // The fundamental always has the full level; each added harmonic gets a
                        // random fraction of that level.
                        amplitude[(size_t) h] = level * (h == 0 ? 1.0 : uniform (random, 0.0, 1.0));
                        phase[(size_t) h] = uniform (random, 0.0, twoPi);
                    }
                    // One stretch in five sits on a DC offset of up to ±0.3 times the level.
                    const double offset = chance (random, 0.2) ? uniform (random, -0.3, 0.3) * level : 0.0;
                    for (int i = 0; i < n; ++i)
                    {
                        double v = offset;
                        for (int h = 0; h < harmonics; ++h)
                            v += amplitude[(size_t) h] * std::sin (twoPi * (h + 1) * i / period + phase[(size_t) h]);
                        s.push_back (static_cast<float> (v));
                    }
                    break;
                }

                case 4:   // DC steps
                {
                    float v = 0.0f;
                    for (int i = 0; i < n; ++i)
                    {
                        // The divisor is drawn again for every sample, so the steps come at
                        // irregular times; i = 0 always sets a value, since 0 % anything is 0.
                        if (i % between (random, 1, 200) == 0)
                            v = static_cast<float> (uniform (random, -1.0, 1.0) * level);
                        s.push_back (v);
                    }
                    break;
                }

                case 5:   // pulses whose halves balance at, or right beside, the limit of 0.1
                {
                    const int high = between (random, 1, 300), low = between (random, 1, 300);
                    const auto h = static_cast<float> (level);
                    // l is chosen so that the negative half's area, low·l, equals high·h·0.9/1.1,
                    // which makes the imbalance (P−N)/(P+N) = 0.2/2 = 0.1. For example, with high
                    // 100, low 50 and level 0.5, l is about 0.818. Half the time the area is
                    // nudged by ±0.1% so that it lands just either side of the limit.
                    const auto l = static_cast<float> (level * (static_cast<double> (high) / low) * (0.9 / 1.1)
                                                       * (chance (random, 0.5) ? 1.0 : uniform (random, 0.999, 1.001)));
                    for (int i = 0; i < n; ++i)
                        s.push_back ((i % (high + low)) < high ? h : -l);
                    break;
                }

                case 6:   // runs of one sign
                {
                    std::normal_distribution<double> gauss (0.0, level);
                    float sign = 1.0f;
                    for (int i = 0; i < n; ++i)
                    {
                        // The sign flips at i = 0 first, so every run starts negative, and after
                        // that it flips at random intervals.
                        if (i % between (random, 1, 400) == 0)
                            sign = -sign;
                        s.push_back (sign * static_cast<float> (std::abs (gauss (random))));
                    }
                    break;
                }

                case 7:   // denormals and the smallest normal values, alone or on a quiet sine
                {
                    const bool onSine = chance (random, 0.5);
                    for (int i = 0; i < n; ++i)
                    {
                        // A whole multiple of the smallest denormal within ±100000, which can also
                        // be exactly zero.
                        const float tiny = std::numeric_limits<float>::denorm_min() * static_cast<float> (between (random, -100000, 100000));
                        // On the sine, the tiny values ride on an amplitude of 1e-37, only just
                        // above the smallest normal float.
                        s.push_back (onSine ? static_cast<float> (1.0e-37 * std::sin (twoPi * i / 37.0)) + tiny : tiny);
                    }
                    break;
                }

                case 8:   // a short burst of NaN and infinities, or of values near the largest float
                {
                    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
                    constexpr float inf = std::numeric_limits<float>::infinity();
                    constexpr float huge = 3.0e38f;
                    const std::array<float, 6> values { nan, inf, -inf, huge, -huge, 0.5f };
                    // The burst may be shorter than n; the outer loop fills the rest of the length
                    // with further stretches.
                    const int burst = std::min (n, between (random, 1, 60));
                    for (int i = 0; i < burst; ++i)
                        s.push_back (values[(size_t) between (random, 0, 5)]);
                    break;
                }

                default:   // noise with exact zeros strewn in
                {
                    std::normal_distribution<double> gauss (0.0, level);
                    const double zeros = uniform (random, 0.05, 0.6);
                    for (int i = 0; i < n; ++i)
                        s.push_back (chance (random, zeros) ? 0.0f : static_cast<float> (gauss (random)));
                    break;
                }
            }
        }

        s.resize (static_cast<size_t> (length));
        return s;
    }

    /** Three random bumps, or now and then any values at all, with a non-zero start at times. */
    BumpCurveTable anyCurve (Random& random)
    {
        // In 15% of cases the curve is pure noise in [-1, 1), which tests tables that
        // buildBumpCurve could never produce.
        BumpCurveTable curve {};

        if (chance (random, 0.15))
        {
            for (auto& v : curve)
                v = static_cast<float> (uniform (random, -1.0, 1.0));
            return curve;
        }

        std::array<BumpShape, numBumps> shapes;
        std::array<int, numBumps> centres {};
        for (size_t k = 0; k < shapes.size(); ++k)
        {
            // Each bump gets a float from [-0.5, 0.5) and an integer from 5 to 100 as its shape;
            // its centre runs from 0 to curvePoints inclusive.
            shapes[k] = { static_cast<float> (uniform (random, -0.5, 0.5)), static_cast<float> (between (random, 5, 100)) };
            centres[k] = between (random, 0, curvePoints);
        }

        buildBumpCurve (curve, shapes, centres);
        // In three curves out of ten the first entry is offset, so the curve does not start where
        // buildBumpCurve left it.
        if (chance (random, 0.3))
            curve[0] += static_cast<float> (uniform (random, -0.2, 0.2));
        return curve;
    }

    float sanitised (float v)
    {
        // NaN and both infinities become 0; every finite value passes through unchanged.
        return std::isfinite (v) ? v : 0.0f;
    }

    /** Runs one case and returns an empty string or the first difference found. */
    std::string runCase (std::uint64_t seed)
    {
        // The order of the draws below sets the whole case, so a change of order or count alters
        // every seed's material.
        Random random (seed);
        const bool stereo = chance (random, 0.6);
        const int length = between (random, 1800, 9000);

        auto left = mixture (random, length);
        // For mono the right channel is empty. In stereo, three cases in ten copy the left channel
        // and the rest draw an independent mixture.
        auto right = ! stereo ? std::vector<float>() : chance (random, 0.3) ? left : mixture (random, length);

        auto engine = std::make_unique<SampleRenderer>();
        auto reference = std::make_unique<reference::Engine>();
        test::TestMirrors mirrors;
        DisplayViews views;

        // The reference is given the sanitised input while the engine gets the raw one, so
        // equality requires the engine's output on NaN and infinities to match the reference's
        // output on zeros.
        auto refLeft = left, refRight = right;
        for (auto& v : refLeft)
            v = sanitised (v);
        for (auto& v : refRight)
            v = sanitised (v);

        // Sets the same target on the mirrors and on the reference. A jump also sets the current
        // value on both, so no glide follows.
        const auto setAmount = [&] (bool distortion, bool jump, float value)
        {
            auto& amount = distortion ? mirrors.distortion : mirrors.dryWet;
            amount.target = value;
            (distortion ? reference->distortionTarget : reference->dryWetTarget) = value;
            if (jump)
            {
                amount.current = value;
                (distortion ? reference->distortionCurrent : reference->dryWetCurrent) = value;
            }
        };

        // The starting distortion is drawn from [-1, 1) and dry/wet from [0, 1); later changes
        // draw either amount from [-1, 1).
        setAmount (true, true, static_cast<float> (uniform (random, -1.0, 1.0)));
        setAmount (false, true, static_cast<float> (uniform (random, 0.0, 1.0)));
        mirrors.curve = reference->curve = anyCurve (random);

        std::ostringstream where;

        for (int at = 0; at < length;)
        {
            if (chance (random, 0.3))
                mirrors.curve = reference->curve = anyCurve (random);
            if (chance (random, 0.3))
                setAmount (chance (random, 0.5), chance (random, 0.3), static_cast<float> (uniform (random, -1.0, 1.0)));

            const int longest = chance (random, 0.5) ? 4096 : 300;
            // n may be 0, so empty blocks are exercised too; half the blocks may reach 4096
            // samples and the rest at most 300.
            const int n = std::min (length - at, between (random, 0, longest));
            // The reference counts its captures; a change in the count across the block means the
            // reference captured in it.
            const long capturesBefore = reference->captures;

            // The engine renders in place, so left and right hold its output from here on.
            const bool filled = engine->process (left.data() + at, stereo ? right.data() + at : nullptr, n, mirrors, &views);
            reference->process (refLeft.data() + at, stereo ? refRight.data() + at : nullptr, n);

            for (int i = at; i < at + n; ++i)
            {
                const auto k = static_cast<size_t> (i);
                if (! test::sameBits (left[k], refLeft[k]) || (stereo && ! test::sameBits (right[k], refRight[k])))
                {
                    where << "output differs at sample " << i << ": " << left[k] << " vs " << refLeft[k];
                    return where.str();
                }
            }

            const bool captured = reference->captures != capturesBefore;
            const auto& capture = engine->capture;

            // Whether a capture happened and the period length it gives must both agree, even in
            // blocks that captured nothing.
            if (filled != captured || capture.periodLength != reference->periodLength)
            {
                where << "capture differs in the block ending at sample " << at + n << ": period "
                      << capture.periodLength << " vs " << reference->periodLength;
                return where.str();
            }

            if (captured)
            {
                // The cycle and its peak; the views show the peak too (the normalised view
                // divides by it).
                const int period = capture.periodLength;
                float peak = 0.0f;
                for (int j = 0; j < period; ++j)
                {
                    const float v = reference->capturedCycle[(size_t) j];
                    peak = std::max (peak, std::abs (v));
                    if (! test::sameBits (capture.cycleSample (j), v))
                    {
                        where << "captured cycle differs at entry " << j << " after sample " << at + n;
                        return where.str();
                    }
                }

                // The engine's peak must equal the reference cycle's largest magnitude, capped at
                // 1.
                if (! test::sameBits (capture.cyclePeak, std::min (peak, 1.0f)))
                {
                    where << "cycle peak differs after sample " << at + n;
                    return where.str();
                }

                // The views are compared only after a capture, since they are refilled only then.
                for (size_t p = 0; p < (size_t) curvePoints; ++p)
                    if (! test::sameBits (views.normalisedView[p], reference->views.normalisedView[p])
                         || ! test::sameBits (views.sampleView[p], reference->views.sampleView[p]))
                    {
                        where << "display view differs at point " << p << " after sample " << at + n;
                        return where.str();
                    }
            }

            // The smoothed current values are compared after every block so that drift in the
            // smoothing shows up even while the outputs still match.
            if (! test::sameBits (mirrors.distortion.current, reference->distortionCurrent)
                 || ! test::sameBits (mirrors.dryWet.current, reference->dryWetCurrent))
            {
                where << "smoothed amounts differ after sample " << at + n;
                return where.str();
            }

            at += n;
        }

        return {};
    }

    /** Compares a block's output sample for sample; an empty string when equal. */
    std::string firstDifference (const std::vector<float>& left, const std::vector<float>& refLeft,
                                 const std::vector<float>& right, const std::vector<float>& refRight, int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            const auto k = static_cast<size_t> (i);
            // An empty right vector means mono, and then only the left channel is compared.
            if (! test::sameBits (left[k], refLeft[k]) || (! right.empty() && ! test::sameBits (right[k], refRight[k])))
            {
                std::ostringstream where;
                where << "output differs at sample " << i << ": " << left[k] << " vs " << refLeft[k];
                return where.str();
            }
        }

        return {};
    }

    /** Runs one offline case through the processor and returns an empty string or the first
        difference found. */
    std::string runOfflineCase (std::uint64_t seed)
    {
        Random random (seed);
        constexpr std::array<int, 4> rates { 22050, 44100, 48000, 96000 };
        // rate is not const, because a later prepare can switch it to another of the four rates.
        int rate = rates[static_cast<size_t> (between (random, 0, 3))];
        const bool stereo = chance (random, 0.5);
        const int length = between (random, 3000, 40000);
        const bool realTimeStretches = chance (random, 0.3);

        auto left = mixture (random, length);
        auto right = stereo ? mixture (random, length) : std::vector<float>();
        auto refLeft = left, refRight = right;
        // Non-finite inputs become 0 for the reference only, as in runCase.
        for (auto* channel : { &refLeft, &refRight })
            for (auto& v : *channel)
                v = sanitised (v);

        auto processor = std::make_unique<CompressorAudioProcessor>();
        auto reference = std::make_unique<reference::Engine>();
        // Stops the processor's message-thread timer so that it cannot change state during the
        // run.
        processor->juce::Timer::stopTimer();

        // A stretch in real time plays the curve the timers hold; with their thread stopped
        // that is the one prepareToPlay built. Otherwise the thread runs, and must not be heard.
        if (realTimeStretches)
            processor->juce::HighResolutionTimer::stopTimer();

        if (! stereo)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            if (! processor->setBusesLayout (mono))
                return "mono layout refused";
        }

        // Reads the value the processor holds after automation, which may differ from the value
        // requested, for example after range snapping.
        const auto valueOf = [&] (size_t i) { return processor->parameters.getRawParameterValue (ParameterIds::all[i])->load(); };

        // Changes a parameter as host automation does and returns whether a bump's changed (a
        // parameter set to the value it has hears of no change).
        const auto change = [&] (size_t i, float unit)
        {
            const float before = valueOf (i);
            const auto range = processor->parameters.getParameterRange (ParameterIds::all[i]);
            test::automate (*processor, ParameterIds::all[i], range.convertFrom0to1 (unit));
            const float value = valueOf (i);
            auto& drift = reference->drift;

            // The first nine parameters are three per bump: i % 3 picks amplitude, position or
            // width and i / 3 the bump. For example, i = 7 gives drift.position[2].
            if (i < 9)
                (i % 3 == 0 ? drift.amplitude : i % 3 == 1 ? drift.position : drift.width)[i / 3] = value;
            else if (i == ParameterIds::velocity)
                drift.speed = value;
            else if (i == ParameterIds::distortion)
                reference->distortionTarget = value;
            else if (i == ParameterIds::drywet)
                reference->dryWetTarget = value;

            // Only a bump parameter whose value actually moved reports a change, so the reference
            // rebuilds its curve only then.
            return i < 9 && value != before;
        };

        // Every parameter starts at a random point of its range before the first prepare.
        for (size_t i = 0; i < ParameterIds::all.size(); ++i)
            change (i, static_cast<float> (uniform (random, 0.0, 1.0)));

        if (chance (random, 0.8))   // Move well away from 0 mostly
            change (ParameterIds::velocity, static_cast<float> (chance (random, 0.5) ? uniform (random, 0.0, 0.4) : uniform (random, 0.6, 1.0)));

        // The count starts again at the first offline block after a prepareToPlay, with the
        // settings as they are at that block.
        BumpCurveTable realTimeCurve {};
        bool restartPending = false;
        const auto prepare = [&]
        {
            // The processor is put into offline mode before prepareToPlay, so the prepare happens
            // offline.
            processor->setNonRealtime (true);
            processor->prepareToPlay (rate, 4096);
            // After a prepare the reference's amounts jump to the parameter values, with no glide.
            reference->distortionCurrent = reference->distortionTarget = valueOf (ParameterIds::distortion);
            reference->dryWetCurrent = reference->dryWetTarget = valueOf (ParameterIds::drywet);
            restartPending = true;
            // The real-time curve is built from a copy of the drift, leaving the reference's own
            // drift state untouched.
            auto timers = reference->drift;
            timers.toPositions (realTimeCurve);
        };

        prepare();
        juce::MidiBuffer midi;

        for (int at = 0; at < length;)
        {
            bool bumpChanged = false;
            const int changes = chance (random, 0.4) ? between (random, 1, 3) : 0;

            for (int c = 0; c < changes; ++c)
                bumpChanged = change (static_cast<size_t> (between (random, 0, 11)), static_cast<float> (uniform (random, 0.0, 1.0))) || bumpChanged;

            // When real-time stretches are enabled, about one block in ten is played in real time.
            const bool inRealTime = realTimeStretches && chance (random, 0.1);

            if (chance (random, 0.03))
            {
                rate = rates[static_cast<size_t> (between (random, 0, 3))];   // a host may prepare at another rate
                prepare();
            }

            // In real time the reference leaves the audio clock and plays the curve that was built
            // at the last prepare.
            if (inRealTime)
            {
                processor->setNonRealtime (false);
                reference->onAudioClock = false;
                reference->curve = realTimeCurve;
            }
            else if (restartPending || ! reference->onAudioClock)
            {
                processor->setNonRealtime (true);
                reference->startAudioClock (rate);   // after a prepareToPlay or real time
                restartPending = false;
            }
            else if (bumpChanged)
            {
                reference->drift.toPositions (reference->curve);
            }

            // Unlike runCase, blocks here are never empty: they run from 1 sample up to 4096 or
            // 300.
            const int n = std::min (length - at, between (random, 1, chance (random, 0.5) ? 4096 : 300));
            std::array<float*, 2> channels { left.data() + at, stereo ? right.data() + at : nullptr };
            // The buffer refers to the vectors' storage, so processBlock writes its output
            // straight into left and right.
            juce::AudioBuffer<float> buffer (channels.data(), stereo ? 2 : 1, n);
            processor->processBlock (buffer, midi);
            reference->process (refLeft.data() + at, stereo ? refRight.data() + at : nullptr, n);

            // The rate, the channel layout and the mode are appended so that a failure can be read
            // without rerunning it.
            if (auto difference = firstDifference (left, refLeft, right, refRight, at, at + n); ! difference.empty())
                return difference + " (" + std::to_string (rate) + " Hz, " + (stereo ? "stereo" : "mono")
                       + (inRealTime ? ", in real time" : ", offline") + ")";

            at += n;
        }

        return {};
    }

    std::uint64_t environmentNumber (const char* name, std::uint64_t fallback)
    {
        const char* text = std::getenv (name);
        // Unparsable text makes strtoull return 0, which the seed reads as "run all cases".
        return text != nullptr && *text != '\0' ? std::strtoull (text, nullptr, 10) : fallback;
    }
}

TEST (EngineDifferential, RandomMaterialGivesTheReferenceResultBitForBit)
{
    // Both engines run under the same denormal mode, which the bit-for-bit comparison depends on.
    const juce::ScopedNoDenormals noDenormals;
    const auto onlySeed = environmentNumber ("KESTRINE_DIFFERENTIAL_SEED", 0);
    const auto cases = environmentNumber ("KESTRINE_DIFFERENTIAL_CASES", defaultCases);
    // A nonzero seed runs that one case only; otherwise seeds 1 to cases run, so
    // KESTRINE_DIFFERENTIAL_CASES=0 runs none here.
    const auto first = onlySeed != 0 ? onlySeed : 1;
    const auto last = onlySeed != 0 ? onlySeed : cases;

    for (auto seed = first; seed <= last; ++seed)
    {
        const auto difference = runCase (seed);
        ASSERT_TRUE (difference.empty()) << "seed " << seed << ": " << difference
                                         << " (rerun with KESTRINE_DIFFERENTIAL_SEED=" << seed << ")";
    }
}

TEST (EngineDifferential, OfflineRenderingWithMoveGivesTheReferenceResultBitForBit)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto onlySeed = environmentNumber ("KESTRINE_DIFFERENTIAL_SEED", 0);
    const auto cases = environmentNumber ("KESTRINE_DIFFERENTIAL_CASES", defaultCases) / 5;
    const auto first = onlySeed != 0 ? onlySeed : 1;
    const auto last = onlySeed != 0 ? onlySeed : std::max<std::uint64_t> (cases, 1);

    for (auto seed = first; seed <= last; ++seed)
    {
        const auto difference = runOfflineCase (seed);
        ASSERT_TRUE (difference.empty()) << "seed " << seed << ": " << difference
                                         << " (rerun with KESTRINE_DIFFERENTIAL_SEED=" << seed << ")";
    }
}
