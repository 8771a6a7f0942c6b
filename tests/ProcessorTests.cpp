/*
 * Exercises CompressorAudioProcessor from the host's side: bus layouts, fixed answers, the
 * thirteen-parameter layout, latency, how parameter changes reach the atomic mirrors, how the
 * timer thread drifts the bumps and publishes curves, and that an offline render stays
 * bit-identical whatever happens on the wall clock. Parameters are set through setParameter, so
 * the processor's listener runs as it would under host automation. Tests that poll the curve or
 * centres go through ProcessorTestAccess, acting as its single reader while the timer thread
 * writes, and waitFor bounds those polls.
 */
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
    // Converts the plain value through the parameter's own range and notifies the host, so the
    // processor's parameter listener fires synchronously. A failed ASSERT_NE returns only from
    // this helper; the calling test keeps running and is marked failed.
    void setParameter (CompressorAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // max_element returns the first of equal maxima, so a single bump centred at 200 yields 200.
    int peakIndex (const kestrine::BumpCurveTable& curve)
    {
        return static_cast<int> (std::max_element (curve.begin(), curve.end()) - curve.begin());
    }

    // Polls up to 300 times, 5 ms apart (about 1.5 s), then checks the condition once more after
    // the last sleep.
    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 300; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for (5ms);
        }
        return condition();
    }

    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only callbacks that flag a latency change are counted; parameter and other change
        // notifications add nothing.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int latencyChanges = 0;
    };
}

// Only matching mono-to-mono or stereo-to-stereo pairs pass; mismatched widths, disabled buses and
// multichannel sets are all refused.
TEST (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    CompressorAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case { Set input, output; bool accepted; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (Processor, HostFacingAnswers)
{
    CompressorAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Kestrine");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    processor.setCurrentProgram (0);
    // Renaming is ignored: the single program keeps the name "Default".
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // The default layout is stereo in and out.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

// Checks order as well as values: entry i of getParameters must match row i of the table.
TEST (Processor, ParameterLayoutIsTheThirteenParametersInHostOrder)
{
    CompressorAudioProcessor processor;

    struct Expected { const char* id; const char* name; float minimum, maximum, defaultValue; };
    const Expected expected[] = {
        { "amplitude1", "Amplitude1", -0.5f, 0.5f, 0.0f },  { "frequency1", "Position1", 0.0f, 800.0f, 200.0f },
        { "wavelength1", "Width1", 5.0f, 100.0f, 50.0f },   { "amplitude2", "Amplitude2", -0.5f, 0.5f, 0.0f },
        { "frequency2", "Position2", 0.0f, 800.0f, 400.0f }, { "wavelength2", "Width2", 5.0f, 100.0f, 50.0f },
        { "amplitude3", "Amplitude3", -0.5f, 0.5f, 0.0f },  { "frequency3", "Position3", 0.0f, 800.0f, 600.0f },
        { "wavelength3", "Width3", 5.0f, 100.0f, 50.0f },   { "velocity", "Velocity", -1.0f, 1.0f, 0.0f },
        { "distortion", "Distortion", -1.0f, 1.0f, 0.0f },  { "drywet", "Dry/Wet", 0.0f, 1.0f, 1.0f },
        { "backColor", "BackColor", 0.0f, 5.0f, 0.0f },
    };

    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 13);

    for (int i = 0; i < all.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (parameter, nullptr);
        const auto& e = expected[i];

        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (64), e.name);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getNormalisableRange().start, e.minimum) << e.id;
        EXPECT_EQ (parameter->getNormalisableRange().end, e.maximum) << e.id;
        // Defaults are compared in plain units, so 200 for frequency1 means its normalised default
        // converts back exactly.
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_EQ (parameter->getLabel(), "");

        // backColor is left out here; its range comes from the six-entry choice list checked
        // below.
        if (i < 12)
        {
            EXPECT_FLOAT_EQ (parameter->getNormalisableRange().interval, 0.01f) << e.id;
            EXPECT_EQ (parameter->getNormalisableRange().skew, 1.0f) << e.id;
        }
    }

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (all[12]);
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->choices, juce::StringArray ({ "Vibrato", "Crescendo", "Rhapsody", "Staccato", "Tremolo", "Arpeggio" }));
}

TEST (Processor, LatencyIsReportedOnceAtTheFirstPrepare)
{
    CompressorAudioProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    EXPECT_EQ (processor.getLatencySamples(), 0);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 1600);
    // A different rate and block size must neither change the 1600 nor raise a second latency
    // notification, so the listener counts exactly one.
    processor.prepareToPlay (96000.0, 64);
    EXPECT_EQ (processor.getLatencySamples(), 1600);
    EXPECT_EQ (listener.latencyChanges, 1);

    processor.removeListener (&listener);
}

TEST (Processor, MirrorsStayZeroUntilTheFirstRefreshAndTheOneShotTimerFiresOnce)
{
    CompressorAudioProcessor processor;

    // Before the one-shot timer has fired, the bump mirrors, the latency and the curve are all
    // zero, even though nothing has been prepared.
    for (const auto& bump : processor.bumps)
    {
        EXPECT_EQ (bump.amplitude.load(), 0.0f);
        EXPECT_EQ (bump.position.load(), 0.0f);
        EXPECT_EQ (bump.width.load(), 0.0f);
    }
    EXPECT_EQ (processor.getLatencySamples(), 0);

    const auto flat = ProcessorTestAccess::currentBumpCurve (processor);
    EXPECT_TRUE (std::all_of (flat.begin(), flat.end(), [] (float v) { return v == 0.0f; }));

    // The one-shot timer refreshes the mirrors about a second after construction, then stops.
    ASSERT_TRUE (kestrine::test::runMessageLoopUntil ([&] { return processor.getLatencySamples() == 1600; }, 3000ms));
    // After it fires, the one-shot juce::Timer has stopped while the high-resolution timer keeps
    // running, and the mirrors hold the defaults: position 400 for bump 2, width 50 for bump 3,
    // dry/wet 1.
    EXPECT_FALSE (processor.juce::Timer::isTimerRunning());
    EXPECT_EQ (processor.bumps[1].position.load(), 400.0f);
    EXPECT_EQ (processor.bumps[2].width.load(), 50.0f);
    EXPECT_EQ (processor.dryWet.current.load(), 1.0f);
    EXPECT_TRUE (processor.juce::HighResolutionTimer::isTimerRunning());
}

TEST (Processor, UpdateParametersJumpsTheSmoothedValuesAndMapsTheTheme)
{
    CompressorAudioProcessor processor;
    setParameter (processor, "backColor", 3.0f);
    setParameter (processor, "distortion", -0.4f);
    // The current value is set far from the target so that a jump is visible.
    processor.distortion.current = 0.9f;

    // With true, the smoothed distortion is set to its target at once instead of gliding; the
    // backColor choice 3 becomes background index 4 (and 5 becomes 6 in the next test).
    processor.updateParameters (true);

    EXPECT_EQ (processor.backgroundIndex.load(), 4);
    EXPECT_FLOAT_EQ (processor.distortion.current.load(), -0.4f);
    EXPECT_FLOAT_EQ (processor.distortion.target.load(), -0.4f);
}

TEST (Processor, HostChangesReachTheMirrorsWithoutAnEditor)
{
    CompressorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    setParameter (processor, "distortion", 0.7f);
    setParameter (processor, "drywet", 0.25f);
    setParameter (processor, "velocity", -0.3f);
    setParameter (processor, "backColor", 5.0f);

    // The listener stores only the targets; the current values stay at their starting points
    // (distortion 0, dry/wet 1) for the audio thread to glide. Velocity goes straight to
    // driftSpeed with no smoothing.
    EXPECT_FLOAT_EQ (processor.distortion.target.load(), 0.7f);
    EXPECT_EQ (processor.distortion.current.load(), 0.0f);   // glides from where it was
    EXPECT_FLOAT_EQ (processor.dryWet.target.load(), 0.25f);
    EXPECT_EQ (processor.dryWet.current.load(), 1.0f);
    EXPECT_FLOAT_EQ (processor.driftSpeed.load(), -0.3f);
    EXPECT_EQ (processor.backgroundIndex.load(), 6);
}

TEST (Processor, ATimerTickThatChangesNothingPublishesNothingAndTheDriftStaysExact)
{
    CompressorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "amplitude1", 0.4f);
    // Amplitude 0.4 on bump 1, whose position defaults to 200, puts the curve's peak at index 200.
    ASSERT_TRUE (waitFor ([&] { return peakIndex (ProcessorTestAccess::currentBumpCurve (processor)) == 200; }));

    // At rest, and at a speed whose step truncates to nothing, ticks pass without a new curve.
    for (const float speed : { 0.0f, 0.05f })
    {
        // A drift step adds speed times 10 to each centre and truncates: 0.05 gives 200 + 0.5 =
        // 200.5, which truncates back to 200, so nothing moves.
        processor.driftSpeed = speed;
        std::this_thread::sleep_for (30ms);
        // Reading takes whatever earlier ticks published, so the fetch below sees only curves
        // published during the following 100 ms.
        ProcessorTestAccess::currentBumpCurve (processor);   // takes what the ticks before published
        std::this_thread::sleep_for (100ms);
        EXPECT_FALSE (processor.bumpCurve.fetch()) << "a curve was published at speed " << speed;
        EXPECT_EQ (ProcessorTestAccess::currentBumpCentres (processor), (std::array<int, 3> { 200, 400, 600 })) << speed;
    }

    // A slow backward drift still moves every centre by one point per tick.
    processor.driftSpeed = -0.01f;
    // -0.01 gives 199.9, which truncates to 199: one point per tick, so getting below 190 takes at
    // least 11 ticks.
    ASSERT_TRUE (waitFor ([&] { return ProcessorTestAccess::currentBumpCentres (processor)[0] < 190; }));

    // Stopped: the tick after the last step builds the curve at the centres it left.
    processor.driftSpeed = 0.0f;
    // The 50 ms spans several ticks, so the final build at the stopped centres has been published.
    std::this_thread::sleep_for (50ms);
    const auto centres = ProcessorTestAccess::currentBumpCentres (processor);
    // All three centres step by the same amount on each tick, so the 200-point spacing of the
    // defaults survives.
    EXPECT_EQ (centres[1] - centres[0], 200);
    EXPECT_EQ (centres[2] - centres[0], 400);

    // Rebuilds the curve from the mirrors' amplitudes and widths at the same centres; the
    // published curve must match it bit for bit.
    kestrine::BumpCurveTable expected {};
    std::array<kestrine::BumpShape, kestrine::numBumps> shapes;
    for (size_t k = 0; k < shapes.size(); ++k)
        shapes[k] = { processor.bumps[k].amplitude.load(), processor.bumps[k].width.load() };
    kestrine::buildBumpCurve (expected, shapes, centres);
    EXPECT_EQ (ProcessorTestAccess::currentBumpCurve (processor), expected);
}

TEST (Processor, AMovedPositionPutsTheCentresBackAndRebuildsTheCurve)
{
    CompressorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Let the bumps drift away from their positions, then stop them.
    setParameter (processor, "velocity", 0.5f);
    // Velocity 0.5 moves each centre 5 points per tick, so passing 260 takes several ticks from
    // 200.
    ASSERT_TRUE (waitFor ([&] { return ProcessorTestAccess::currentBumpCentres (processor)[0] > 260; }));
    setParameter (processor, "velocity", 0.0f);
    // Lets a tick already under way finish before the centres are checked.
    std::this_thread::sleep_for (30ms);
    ASSERT_NE (ProcessorTestAccess::currentBumpCentres (processor)[0], 200);

    // A bump parameter change puts every centre back at its position, not just bump 2's; the
    // position mirror is updated synchronously by the listener.
    setParameter (processor, "amplitude2", 0.5f);
    setParameter (processor, "frequency2", 300.0f);
    EXPECT_FLOAT_EQ (processor.bumps[1].position.load(), 300.0f);

    // The timer thread serves the request within its next tick.
    ASSERT_TRUE (waitFor ([&] { return peakIndex (ProcessorTestAccess::currentBumpCurve (processor)) == 300; }));
    // At its centre the raised cosine reaches the full amplitude, (cos 0 + 1) × 0.5 × 0.5 = 0.5,
    // and bumps 1 and 3 have amplitude 0, so they add nothing.
    EXPECT_FLOAT_EQ (ProcessorTestAccess::currentBumpCurve (processor)[300], 0.5f);
    EXPECT_EQ (ProcessorTestAccess::currentBumpCentres (processor), (std::array<int, 3> { 200, 300, 600 }));
}

namespace
{
    /** A processor rendering offline with three audible bumps, Move and a distortion glide
        under way. */
    std::unique_ptr<CompressorAudioProcessor> offlineProcessor()
    {
        auto processor = std::make_unique<CompressorAudioProcessor>();
        processor->juce::Timer::stopTimer();   // the one-shot is called by the test itself
        for (const auto* id : { "amplitude1", "amplitude2", "amplitude3" })
            setParameter (*processor, id, 0.4f);
        setParameter (*processor, "velocity", 0.5f);
        // Set before prepareToPlay, so the render is offline from its first sample.
        processor->setNonRealtime (true);
        processor->prepareToPlay (44100.0, 512);
        setParameter (*processor, "distortion", 0.8f);   // glides from 0
        return processor;
    }

    /** Renders blocks of a sine, calling between() after each block. */
    std::vector<float> renderSine (CompressorAudioProcessor& processor, int blocks, const std::function<void (int)>& between)
    {
        // The same buffer is refilled for every block and processBlock works in place; only
        // channel 0 of each result is kept.
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.7f * std::sin (0.031f * static_cast<float> (b * 512 + i)));

            processor.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            between (b);
        }

        return output;
    }
}

// While the host renders offline, nothing that happens at a wall-clock time is heard: the 10 ms
// timer leaves the timers' centres alone, and the one-shot refresh, falling in the middle of a
// distortion glide, only stores the mirrors' targets (no jump) and leaves the curve to the audio
// thread; the editor's refresh keeps only the unheard real-time curve at the positions. Back in
// real time the timer drifts the bumps again.
TEST (Processor, AnOfflineRenderHearsNoWallClockEvent)
{
    // The undisturbed run is the baseline. The disturbed run gets a centre check at block 5, a
    // direct one-shot timer call at block 10 and an editor-style refresh at block 15, and must
    // still match the baseline sample for sample.
    auto undisturbed = offlineProcessor();
    const auto expected = renderSine (*undisturbed, 40, [] (int) {});

    auto disturbed = offlineProcessor();
    std::array<int, 3> centresOffline {};
    const auto output = renderSine (*disturbed, 40, [&] (int block)
    {
        if (block == 5)
        {
            // A tick that began before the first block may still finish: let it, then look.
            std::this_thread::sleep_for (20ms);
            centresOffline = ProcessorTestAccess::currentBumpCentres (*disturbed);
            std::this_thread::sleep_for (50ms);   // five ticks of the 10 ms timer
            // Offline, 50 ms of wall clock must leave the centres exactly where they were.
            EXPECT_EQ (ProcessorTestAccess::currentBumpCentres (*disturbed), centresOffline);
        }

        if (block == 10)
        {
            const float current = disturbed->distortion.current.load();
            // The glide must still be under way; otherwise the no-jump check below proves nothing.
            ASSERT_NE (current, disturbed->distortion.target.load());
            disturbed->timerCallback();
            EXPECT_EQ (disturbed->distortion.current.load(), current);
            EXPECT_EQ (disturbed->distortion.target.load(), disturbed->parameters.getRawParameterValue ("distortion")->load());
        }

        // With false, updateParameters leaves the smoothed values where they are.
        if (block == 15)
            disturbed->updateParameters (false);
    });

    ASSERT_EQ (output.size(), expected.size());
    // Exact float equality: any wall-clock influence would change at least one of the 20480
    // samples.
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], expected[i]) << "sample " << i;

    disturbed->setNonRealtime (false);
    // One block in real time, then the timer must move the centres within waitFor's limit.
    renderSine (*disturbed, 1, [] (int) {});
    const auto centresInRealTime = ProcessorTestAccess::currentBumpCentres (*disturbed);
    EXPECT_TRUE (waitFor ([&] { return ProcessorTestAccess::currentBumpCentres (*disturbed) != centresInRealTime; }));
}
