// What a misbehaving host does to the plug-in: parameter values that are no finite number or lie
// outside 0 to 1, for every parameter and by every way a host delivers them (the processor's own
// entry points, the VST3 controller and process call, the LV2 patch:Set), and bus layouts
// switched between stereo and mono while audio runs.
//
// The rule for a normalised value from outside: NaN is refused and the parameter keeps its
// value; any other value is limited to 0 to 1, so an infinity or 1.5 gives the end of the range.
// A delivery that hung would show as the test's time-out; time is no criterion here.

#include "MirrorChecks.h"
#include "PluginLoader.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestHelpers.h"
#include "Vst3Module.h"
#include "Vst3ParameterId.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace kestrine::test;
using kestrine::host::PluginFormat;

namespace
{
    struct Offer
    {
        const char* name;
        float normalised;
    };

    constexpr Offer offers[] {
        { "NaN",  std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
        { "1.5",  1.5f },
        { "-0.5", -0.5f },
    };

    // Where each parameter stands before the offer: away from its default and its range's ends.
    constexpr float before = 0.3f;

    /** The plain value a parameter holds after the offer, by the rule above. */
    float expectedAfter (const juce::RangedAudioParameter& parameter, float offered)
    {
        return parameter.convertFrom0to1 (std::isnan (offered) ? before : std::clamp (offered, 0.0f, 1.0f));
    }

    bool allFinite (const float* samples, size_t count)
    {
        return std::all_of (samples, samples + count, [] (float v) { return std::isfinite (v); });
    }

    /** A stereo block of a sine, through the processor. */
    bool processedBlockIsFinite (CompressorAudioProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return allFinite (buffer.getReadPointer (0), 512) && allFinite (buffer.getReadPointer (1), 512);
    }

    /** The parameters' values as a restored state block gives them to a processor of our own. */
    class StateReader
    {
    public:
        float valueIn (const juce::MemoryBlock& block, const char* id)
        {
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            return processor.parameters.getRawParameterValue (id)->load();
        }

        CompressorAudioProcessor processor;   // also the reference for ranges and snapping
    };
}

//==============================================================================
// The processor itself, as the wrappers call it: setValueNotifyingHost on the message thread
// (a VST3 controller's setParamNormalized, an LV2 patch:Set) and setValue with the listeners on
// another thread (a VST3 process call's parameter queue). Here the mirrors can be seen directly.
TEST (HostValues, EveryParameterRefusesNaNAndLimitsTheRestWithItsMirrorInStep)
{
    CompressorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    const auto onMessageThread = [] (CompressorAudioProcessor& p, const char* id, float normalised)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    };

    const auto onAudioThread = [] (CompressorAudioProcessor& p, const char* id, float normalised)
    {
        std::thread audio ([&] { automateNormalised (p, id, normalised); });
        audio.join();
    };

    for (const auto& [route, deliver] : { std::pair { "message thread", +onMessageThread }, std::pair { "another thread", +onAudioThread } })
        for (const auto* id : ParameterIds::all)
            for (const auto& offer : offers)
            {
                SCOPED_TRACE (std::string (route) + ", " + id + " offered " + offer.name);
                auto& parameter = *processor.parameters.getParameter (id);

                deliver (processor, id, before);
                deliver (processor, id, offer.normalised);

                EXPECT_EQ (processor.parameters.getRawParameterValue (id)->load(), expectedAfter (parameter, offer.normalised));
                EXPECT_TRUE (std::isfinite (parameter.getValue()));
                EXPECT_EQ (mirrorMismatches (processor), "");
                EXPECT_TRUE (processedBlockIsFinite (processor));
            }
}

// A parameter that changes in every round of the mirror's settling: the settling returns after
// a bounded number of rounds, and the timer thread brings the mirror in step afterwards.
TEST (HostValues, AMirrorWhoseParameterNeverRestsIsSettledByTheTimer)
{
    CompressorAudioProcessor processor;
    int rounds = 0;

    ProcessorTestAccess::testHooks (processor).afterParameterRead = [&] (size_t parameterIndex)
    {
        if (parameterIndex == ParameterIds::drywet)
            automateFromAnotherThread (processor, "drywet", (++rounds % 2) == 0 ? 0.25f : 0.75f);
    };

    processor.refreshMirror (ParameterIds::drywet, CompressorAudioProcessor::Smoothing::jump);
    ProcessorTestAccess::testHooks (processor).afterParameterRead = nullptr;

    EXPECT_GT (rounds, 1);
    EXPECT_LT (rounds, 1000);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return mirrorMismatches (processor).empty(); })) << mirrorMismatches (processor);
}

//==============================================================================
// The built VST3, loaded without JUCE's hosting: every offer through the controller's
// setParamNormalized and through the parameter queue of a process call. What the plug-in holds
// afterwards is read from the state its component saves.
TEST (HostValues, ThroughTheVst3ControllerAndTheProcessCallsQueue)
{
    Module module;
    ASSERT_NE (module.getFactory, nullptr);
    IPluginFactory* factory = module.getFactory();
    StateReader reader;
    {
        ConnectedPlugin plugin (*factory);
        ASSERT_NE (plugin.controller, nullptr);
        AudioFeed audio (*plugin.component);
        ASSERT_TRUE (audio.ok);

        const auto savedValue = [&] (const char* id)
        {
            BytesStream stream;
            EXPECT_EQ (plugin.component->getState (&stream), kResultOk);
            const juce::MemoryBlock state (stream.data().data(), stream.data().size());
            return reader.valueIn (kestrine::host::stateBlockOfComponentState (state), id);
        };

        const auto outputIsFinite = [&]
        {
            const auto& output = audio.lastOutput();
            return allFinite (output[0].data(), output[0].size()) && allFinite (output[1].data(), output[1].size());
        };

        for (const bool throughQueue : { false, true })
            for (const auto* id : ParameterIds::all)
                for (const auto& offer : offers)
                {
                    SCOPED_TRACE (std::string (throughQueue ? "process call's queue" : "controller") + ", " + id + " offered " + offer.name);
                    const auto tag = kestrine::vst3ParameterId (id);

                    for (const float value : { before, offer.normalised })
                    {
                        if (throughQueue)
                        {
                            SingleParameterChange change (tag, value);
                            ASSERT_TRUE (audio.process (&change));
                        }
                        else
                        {
                            plugin.controller->setParamNormalized (tag, value);
                            ASSERT_TRUE (audio.process());
                        }
                    }

                    EXPECT_TRUE (outputIsFinite());
                    EXPECT_EQ (savedValue (id), expectedAfter (*reader.processor.parameters.getParameter (id), offer.normalised));
                }
    }
    factory->release();
}

// The built LV2 through JUCE's LV2 hosting, which sends each value set on a hosted parameter
// as a patch:Set with a float in the next process call: the closest a test gets to an LV2 host
// sending a NaN float. That host itself limits a value to 0 to 1 before sending it, infinities
// included; NaN passes it and reaches the plug-in as a float NaN.
TEST (HostValues, ThroughTheLv2PatchSet)
{
    juce::String error;
    auto plugin = kestrine::host::loadPlugin (PluginFormat::lv2, juce::File (KESTRINE_LV2_BUNDLE_PATH), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    kestrine::host::prepare (*plugin, PluginFormat::lv2, 48000.0, 512);
    StateReader reader;

    const auto hosted = [&] (const char* id) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : plugin->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (withId->getParameterID().endsWith (juce::String (":") + id))
                    return parameter;
        return nullptr;
    };

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (const auto* id : ParameterIds::all)
        for (const auto& offer : offers)
        {
            SCOPED_TRACE (std::string (id) + " offered " + offer.name);
            auto* parameter = hosted (id);
            ASSERT_NE (parameter, nullptr);

            for (const float value : { before, offer.normalised })
            {
                parameter->setValue (value);

                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    for (int channel = 0; channel < 2; ++channel)
                        buffer.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));

                plugin->processBlock (buffer, midi);
            }

            // The framework's LV2 client snaps the value to the parameter's steps before it
            // hands it on, which reads NaN as the first entry of the choice "backColor": the
            // plug-in cannot tell that from a host's 0.
            const bool snappedByTheClient = std::isnan (offer.normalised) && std::string (id) == "backColor";
            const float expected = snappedByTheClient ? 0.0f : expectedAfter (*reader.processor.parameters.getParameter (id), offer.normalised);

            EXPECT_TRUE (allFinite (buffer.getReadPointer (0), 512) && allFinite (buffer.getReadPointer (1), 512));
            EXPECT_EQ (reader.valueIn (kestrine::host::saveStateBlock (*plugin, PluginFormat::lv2), id), expected);
        }
}

//==============================================================================
// Measured through the VST3: a second of stereo noise, then the layout switched to mono for
// half a second of silence, then back to stereo with silence. Both channels go on from the
// same history, so the right one is silent too, processed or bypassed.
TEST (HostLayouts, StereoThenMonoThenStereoLeavesNoOldAudioOnTheRight)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;

    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processed");
        juce::String error;
        auto plugin = kestrine::host::loadPlugin (PluginFormat::vst3, juce::File (KESTRINE_BUNDLE_PATH), sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;

        juce::Random random (19);
        juce::MidiBuffer midi;

        const auto runLayout = [&] (const juce::AudioChannelSet& set, double seconds, bool noise)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            plugin->releaseResources();
            EXPECT_TRUE (plugin->setBusesLayout (layout));
            kestrine::host::prepare (*plugin, PluginFormat::vst3, sampleRate, blockSize);

            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

            float peak = 0.0f;
            const int channels = set.size();
            juce::AudioBuffer<float> buffer (channels, blockSize);

            for (int done = 0; done < static_cast<int> (seconds * sampleRate); done += blockSize)
            {
                for (int channel = 0; channel < channels; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (channel, i, noise ? random.nextFloat() - 0.5f : 0.0f);

                plugin->processBlock (buffer, midi);
                peak = std::max (peak, buffer.getMagnitude (channels - 1, 0, blockSize));
            }

            return peak;   // of the last channel, the right one in stereo
        };

        EXPECT_GT (runLayout (juce::AudioChannelSet::stereo(), 1.0, true), 0.3f);
        runLayout (juce::AudioChannelSet::mono(), 0.5, false);   // plays out the delayed noise, then silence
        EXPECT_EQ (runLayout (juce::AudioChannelSet::stereo(), 0.5, false), 0.0f);
    }
}
