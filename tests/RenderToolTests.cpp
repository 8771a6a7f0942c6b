/*
 * Checks the render tool at three depths. The command-line parser and the setting resolver are
 * called directly on hand-written inputs. HostedPlugin and run() load the built VST3 bundle in
 * this process. The built executable is run as a child process through runTool, and its exit code,
 * single line of output, written files and folder contents are compared. Fixture tests get a
 * RenderTool object of their own, and so their own ScratchFolder. Reference data comes from
 * kestrineTable, the factory preset texts and the fixed-seed testSignal, so any two renders of the
 * same arguments can be compared sample for sample.
 */
#include "PluginHost.h"

#include "Demo.h"
#include "FactoryPresetTexts.h"
#include "ParameterTable.h"
#include "RenderOptions.h"
#include "RenderSession.h"
#include "TestHelpers.h"
#include "ToolFiles.h"
#include "VstPresetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace kestrine::render;

namespace
{
    // Latency in samples that the tests expect the plug-in to have: 1600 / 48000 is about 33 ms.
    // Uncompensated renders start with this many silent frames, and compensated ones are shifted
    // back by exactly this many.
    constexpr int latency = 1600;
    // Default bundles handed to the parser. Parsing only records them, so they need not exist on
    // disk. Tests compare the parsed bundle against these to see which default the format rules
    // picked.
    const juce::File someBundle ("/opt/Kestrine.vst3");
    const juce::File someLv2Bundle ("/opt/Kestrine.lv2");

    // Parses with someBundle as the VST3 default and someLv2Bundle as the LV2 default, so a test
    // can tell which of the two was chosen.
    ParsedCommandLine parse (const juce::StringArray& arguments)
    {
        return parseCommandLine (arguments, { someBundle, someLv2Bundle });
    }

    /** The Kestrine parameters as the bundle presents them, written out by hand. */
    std::vector<ParameterInfo> kestrineTable()
    {
        std::vector<ParameterInfo> table;
        // Appends one entry whose index is the table's size before the push, so entries are
        // numbered 0, 1, 2 and so on in the order added. Choices stay empty for continuous
        // parameters.
        auto add = [&table] (const char* id, const char* name, double lo, double hi, juce::StringArray choices = {})
        {
            table.push_back ({ id, name, lo, hi, choices, static_cast<int> (table.size()) });
        };

        // Three groups of three give indices 0 to 8: amplitude1 is 0, frequency1 is 1, wavelength1
        // is 2, amplitude2 is 3, and so on up to wavelength3 at 8. Identifier and display name
        // differ for the second and third entry of each group, and the by-name cases rely on that.
        for (const auto* k : { "1", "2", "3" })
        {
            // The juce::String temporaries live until the end of the full expression, so the raw
            // pointers stay valid for the whole add call.
            add ((juce::String ("amplitude") + k).toRawUTF8(), (juce::String ("Amplitude") + k).toRawUTF8(), -0.5, 0.5);
            add ((juce::String ("frequency") + k).toRawUTF8(), (juce::String ("Position") + k).toRawUTF8(), 0.0, 800.0);
            add ((juce::String ("wavelength") + k).toRawUTF8(), (juce::String ("Width") + k).toRawUTF8(), 5.0, 100.0);
        }

        // Indices 9 to 13 follow: velocity 9, distortion 10, drywet 11, backColor 12, bypass 13.
        // The host tests index getParameters() with these same numbers.
        add ("velocity", "Velocity", -1.0, 1.0);
        add ("distortion", "Distortion", -1.0, 1.0);
        add ("drywet", "Dry/Wet", 0.0, 1.0);
        // A six-choice parameter over 0 to 5, so choice k normalises to k / 5. Staccato, the
        // fourth choice at 3, gives 0.6.
        add ("backColor", "BackColor", 0.0, 5.0, { "Vibrato", "Crescendo", "Rhapsody", "Staccato", "Tremolo", "Arpeggio" });
        add ("bypass", "Bypass", 0.0, 1.0, { "Off", "On" });
        return table;
    }

    juce::File renderTool()
    {
        return juce::File (KESTRINE_RENDER_PATH);
    }

    /** Runs the built tool with the arguments; the limit only keeps a broken tool from
        hanging the suite. */
    kestrine::test::CommandRun runTool (const juce::StringArray& arguments)
    {
        juce::StringArray command { renderTool().getFullPathName() };
        command.addArray (arguments);
        return kestrine::test::runCommand (command, 60000);
    }

    /** A decaying two-tone signal with a little noise, different on each channel: every
        sample distinct, some above 0.64 so that a shaping fault would show. */
    juce::AudioBuffer<float> testSignal (int channels, int frames)
    {
        // The Random seeded with 1234 makes every call with the same shape return the same
        // samples. That is what lets two separate renders be compared exactly.
        juce::AudioBuffer<float> signal (channels, frames);
        juce::Random random (1234);

        // Noise is drawn channel by channel from one generator, so channel 1's noise continues
        // where channel 0's ended and the channels never repeat each other.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
            {
                // Time assumes 48 kHz whatever rate the file is later written at. The envelope
                // exp(-1.5 t) falls to about 0.22 after one second.
                const auto t = static_cast<float> (i) / 48000.0f;
                const auto envelope = std::exp (-1.5f * t);
                // Channel c's fundamental is 110 + 55 c Hz (110 Hz on the first channel, 165 Hz on
                // the second), plus a 733 Hz partial. The peak is at most 0.9 plus noise of at
                // most ±0.01, so early samples pass 0.64 and none reach full scale.
                signal.setSample (c, i, envelope * (0.6f * std::sin (2.0f * 3.14159265f * (110.0f + 55.0f * static_cast<float> (c)) * t)
                                                    + 0.3f * std::sin (2.0f * 3.14159265f * 733.0f * t))
                                            + 0.02f * (random.nextFloat() - 0.5f));
            }

        return signal;
    }

    juce::Result writeFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples,
                            int bits)
    {
        // FileOutputStream appends to an existing file, so the old file is removed first. Without
        // this, a second case writing the same name would leave stale bytes after the new audio.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            return juce::Result::fail ("cannot open " + file.getFullPathName());

        // Writes at 48000 Hz with the buffer's channel count and the given bit depth, with no
        // metadata and quality index 0.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            stream.get(), 48000.0, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, 0));

        // On this path the stream is still owned here and is deleted on return.
        if (writer == nullptr)
            return juce::Result::fail ("no writer for " + file.getFullPathName());

        // Once createWriterFor succeeds, the writer owns the stream, so the unique_ptr releases it
        // to avoid a double delete. The writer is destroyed on return, which flushes and finishes
        // the file.
        stream.release();
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
        return juce::Result::ok();
    }

    /** Largest difference between two buffers of equal shape, or infinity if the shapes differ. */
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offsetInB = 0)
    {
        // A shape mismatch yields infinity, which fails any check that the difference is 0.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();

        float largest = 0.0f;

        // With an offset, sample i of a is compared with sample i + offsetInB of b, and the loop
        // stops when that index reaches the end. For example, 10000 frames with offset 1600
        // compare only a[0..8399].
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i + offsetInB < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i + offsetInB)));

        return largest;
    }

    // Fixture for tests that run the tool. gtest builds one per test, so each test writes into its
    // own scratch folder.
    class RenderTool : public testing::Test
    {
    protected:
        // Stops the test before any file is written if the scratch folder could not be created.
        void SetUp() override
        {
            ASSERT_TRUE (scratch.created.wasOk()) << scratch.created.getErrorMessage();
        }

        juce::File file (const char* name) const { return folder.getChildFile (name); }

        /** Names of everything in the folder, hidden files included, sorted. */
        juce::StringArray folderContents() const
        {
            juce::StringArray names;

            // Lists direct children only, without descending into subfolders. The failure tests
            // compare this listing before and after each run to show that nothing was added or
            // removed.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());

            // sort(false) sorts case-sensitively, so two listings of the same folder compare equal
            // with EXPECT_EQ.
            names.sort (false);
            return names;
        }

        juce::AudioBuffer<float> read (const juce::File& f) const
        {
            // If reading fails, the check is recorded and an empty buffer is returned, which then
            // fails the caller's shape checks. The sample rate read here is discarded.
            juce::AudioBuffer<float> samples;
            double rate = 0.0;
            EXPECT_TRUE (readAudioFile (f, samples, rate).wasOk()) << f.getFullPathName();
            return samples;
        }

        // Declared before folder so it is constructed first. folder is a reference into it and
        // stays valid for the fixture's whole life.
        const kestrine::test::ScratchFolder scratch { "kestrine-render-test" };
        const juce::File& folder = scratch.folder;
    };
}

namespace
{
    /** The "value" of one entry in a state block file written by the tool, or NaN. */
    double savedValue (const juce::File& stateFile, const char* id)
    {
        // Returns NaN whenever the file cannot be read, is under 9 bytes, holds no XML, or lacks
        // the entry. Comparisons against a missing value therefore fail rather than pass by
        // chance.
        juce::MemoryBlock block;
        if (! stateFile.loadFileAsData (block) || block.getSize() < 9)
            return std::nan ("");

        // The text starts after the 8-byte header (magic number and length field) and is read up
        // to its terminating zero. SavedStatesCarryTheSettingsAndLoadBack checks that this zero is
        // the block's last byte.
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8));
        const auto xml = juce::parseXML (text);
        if (xml == nullptr)
            return std::nan ("");

        // The first child whose id attribute matches gives the value; a matching entry without a
        // value attribute also yields NaN.
        for (auto* entry : xml->getChildIterator())
            if (entry->getStringAttribute ("id") == id)
                return entry->getDoubleAttribute ("value", std::nan (""));

        return std::nan ("");
    }
}

//==============================================================================
TEST (RenderCommandLine, AcceptsTheDocumentedForms)
{
    // Defaults when only INPUT and OUTPUT are given: paths become absolute, the VST3 default
    // bundle is chosen, blocks are 512 frames, latency is compensated, and output is 24-bit PCM.
    const auto plain = parse ({ "in.wav", "out.wav" });
    ASSERT_TRUE (plain.ok()) << plain.error;
    EXPECT_EQ (plain.options.input.getFileName(), "in.wav");
    EXPECT_EQ (plain.options.output.getFileName(), "out.wav");
    EXPECT_TRUE (juce::File::isAbsolutePath (plain.options.input.getFullPathName()));
    EXPECT_EQ (plain.options.bundle, someBundle);
    EXPECT_EQ (plain.options.blockSize, 512);
    EXPECT_TRUE (plain.options.compensateLatency);
    EXPECT_EQ (plain.options.format, OutputFormat::pcm24);

    // Options come before, between and after the positional files, in both the separate and the =
    // form. "--set=frequency1 = 200" shows that spaces around = are trimmed from identifier and
    // value. The two settings keep their order.
    const auto full = parse ({ "--set", "amplitude1=0.3", "--set=frequency1 = 200", "in.aiff", "--float",
                               "--block-size", "77", "--no-latency-compensation", "--state", "a.state",
                               "--save-state=b.state", "--bundle", "/x/K.vst3", "out.wav" });
    ASSERT_TRUE (full.ok()) << full.error;
    ASSERT_EQ (full.options.settings.size(), 2u);
    EXPECT_EQ (full.options.settings[0].identifier, "amplitude1");
    EXPECT_EQ (full.options.settings[0].valueText, "0.3");
    EXPECT_EQ (full.options.settings[1].identifier, "frequency1");
    EXPECT_EQ (full.options.settings[1].valueText, "200");
    EXPECT_EQ (full.options.format, OutputFormat::float32);
    EXPECT_EQ (full.options.blockSize, 77);
    EXPECT_FALSE (full.options.compensateLatency);
    EXPECT_EQ (full.options.stateToLoad.getFileName(), "a.state");
    EXPECT_EQ (full.options.stateToSave.getFileName(), "b.state");
    EXPECT_EQ (full.options.bundle, juce::File ("/x/K.vst3"));

    // Help wins over everything else: -h next to an unknown option still sets showHelp. --set with
    // --save-state needs no audio files, and --preset's name is trimmed of surrounding spaces.
    EXPECT_TRUE (parse ({ "--help" }).options.showHelp);
    EXPECT_TRUE (parse ({ "in.wav", "-h", "--bogus" }).options.showHelp);
    EXPECT_TRUE (parse ({ "--set", "drywet=0", "--save-state", "s.state" }).ok());   // no audio needed
    EXPECT_TRUE (parse ({ "--list-parameters" }).ok());
    EXPECT_TRUE (parse ({ "--list-presets" }).options.listPresets);
    EXPECT_EQ (parse ({ "--preset", " Warm Edge ", "in.wav", "out.wav" }).options.preset, "Warm Edge");
    EXPECT_EQ (parse ({ "--preset=my/own.vstpreset", "--save-state", "s.state" }).options.preset, "my/own.vstpreset");
    EXPECT_TRUE (parse ({ "--demo", "demo-output", "--block-size", "256" }).options.wantsDemo());
}

TEST (RenderCommandLine, RefusesBadCommandLinesWithAMessageNamingTheFault)
{
    // Each case pairs arguments with a fragment the error must contain. Block sizes outside
    // 1..65536, including 0 and -5, are refused, and a non-number such as 12x is quoted back.
    const struct { juce::StringArray arguments; const char* expected; } cases[] = {
        { {},                                                    "missing INPUT and OUTPUT" },
        { { "in.wav" },                                          "missing OUTPUT" },
        { { "a.wav", "b.wav", "c.wav" },                         "too many arguments" },
        { { "same.wav", "same.wav" },                            "must differ" },
        { { "--frobnicate", "a.wav", "b.wav" },                  "unknown option --frobnicate" },
        { { "--set" },                                           "--set needs ID=VALUE" },
        { { "--set", "amplitude1", "a.wav", "b.wav" },           "got \"amplitude1\"" },
        { { "--set", "=0.3", "a.wav", "b.wav" },                 "--set needs ID=VALUE" },
        { { "--set", "amplitude1=", "a.wav", "b.wav" },          "--set needs ID=VALUE" },
        { { "--block-size", "0", "a.wav", "b.wav" },             "--block-size must be a whole number from 1 to 65536" },
        { { "--block-size", "65537", "a.wav", "b.wav" },         "from 1 to 65536" },
        { { "--block-size", "12x", "a.wav", "b.wav" },           "got \"12x\"" },
        { { "--block-size", "-5", "a.wav", "b.wav" },            "from 1 to 65536" },
        { { "a.wav", "b.wav", "--block-size" },                  "--block-size needs a number" },
        { { "a.wav", "b.wav", "--state" },                       "--state needs a path" },
        { { "--float=yes", "a.wav", "b.wav" },                   "--float takes no value" },
        { { "--demo", "d", "a.wav" },                            "--demo writes its own input" },
        { { "--demo", "d", "--set", "drywet=0" },                "--demo uses its own settings" },
        { { "--format", "vst2", "a.wav", "b.wav" },              "--format must be vst3 or lv2, got \"vst2\"" },
        { { "a.wav", "b.wav", "--format" },                      "--format needs vst3 or lv2" },
        { { "a.wav", "b.wav", "--preset" },                      "--preset needs a factory preset's name or a .vstpreset file" },
        { { "--preset", " ", "a.wav", "b.wav" },                 "--preset needs a factory preset's name" },
        { { "--demo", "d", "--preset", "Warm Edge" },            "--demo uses its own settings" },
        { { "--list-presets=yes" },                              "--list-presets takes no value" },
        { { "--format", "lv2", "--bundle", "/x/K.vst3", "a.wav", "b.wav" }, "--format lv2 does not fit /x/K.vst3, which is a VST3 bundle" },
        { { "--bundle", "/x/K.lv2", "--format", "VST3", "a.wav", "b.wav" }, "--format vst3 does not fit /x/K.lv2, which is an LV2 bundle" },
    };

    // Every refusal must fail with the expected fragment.
    for (const auto& c : cases)
    {
        const auto parsed = parse (c.arguments);
        EXPECT_FALSE (parsed.ok()) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (parsed.error.contains (c.expected)) << c.arguments.joinIntoString (" ") << " -> " << parsed.error;
        // The message must be a single line, with no carriage return or newline anywhere in it.
        EXPECT_FALSE (parsed.error.containsAnyOf ("\r\n")) << parsed.error;
    }
}

TEST (RenderCommandLine, TheFormatComesFromTheOptionElseTheBundlesExtensionElseVst3)
{
    using kestrine::host::PluginFormat;
    // Precedence: an explicit --format in any letter case, else a bundle ending in .lv2, else
    // VST3. When --format lv2 names no bundle, the LV2 default replaces the VST3 one. A bundle
    // with no extension loads as whichever format is asked for, VST3 if none is.
    const struct { juce::StringArray arguments; PluginFormat format; juce::File bundle; } cases[] = {
        { {},                                               PluginFormat::vst3, someBundle },
        { { "--format", "lv2" },                            PluginFormat::lv2,  someLv2Bundle },   // this build's LV2
        { { "--format", "VST3" },                           PluginFormat::vst3, someBundle },
        { { "--bundle", "/x/K.lv2" },                       PluginFormat::lv2,  juce::File ("/x/K.lv2") },
        { { "--bundle", "/x/K.vst3" },                      PluginFormat::vst3, juce::File ("/x/K.vst3") },
        { { "--bundle", "/x/K.lv2", "--format", "lv2" },    PluginFormat::lv2,  juce::File ("/x/K.lv2") },
        { { "--bundle", "/x/plugin", "--format", "lv2" },   PluginFormat::lv2,  juce::File ("/x/plugin") },
        { { "--bundle", "/x/plugin" },                      PluginFormat::vst3, juce::File ("/x/plugin") },
        { { "--format", "vst3", "--format", "lv2" },        PluginFormat::lv2,  someLv2Bundle },   // the last one counts
    };

    for (const auto& c : cases)
    {
        // in.wav and out.wav are appended so each case parses as a full render.
        auto arguments = c.arguments;
        arguments.addArray ({ "in.wav", "out.wav" });
        const auto parsed = parse (arguments);
        ASSERT_TRUE (parsed.ok()) << arguments.joinIntoString (" ") << ": " << parsed.error;
        EXPECT_EQ (parsed.options.resolvedPluginFormat(), c.format) << arguments.joinIntoString (" ");
        EXPECT_EQ (parsed.options.bundle, c.bundle) << arguments.joinIntoString (" ");
    }

    // The demo loads whichever bundle the options name.
    const auto demo = parse ({ "--demo", "d", "--format", "lv2" });
    // In demo mode the format still picks the default bundle: --format lv2 alone yields the LV2
    // default.
    ASSERT_TRUE (demo.ok()) << demo.error;
    EXPECT_EQ (demo.options.bundle, someLv2Bundle);
}

TEST (RenderParameters, ResolvesPlainValuesByIdentifierOrName)
{
    // Worked values. amplitude1 spans -0.5 to 0.5, so 0.25 gives (0.25 + 0.5) / 1 = 0.75.
    // frequency2 is index 4 over 0 to 800, so 200 gives 0.25. velocity spans -1 to 1, so " -1e-1 "
    // trims to -0.1 and gives 0.9 / 2 = 0.45.
    const auto table = kestrineTable();
    const struct { const char* id; const char* value; int index; float normalised; } cases[] = {
        { "amplitude1",  "-0.5",     0, 0.0f },
        { "amplitude1",  "0.5",      0, 1.0f },
        { "amplitude1",  "0.25",     0, 0.75f },
        { "frequency2",  "200",      4, 0.25f },
        { "Position2",   "800",      4, 1.0f },      // by name
        { "WAVELENGTH3", "5",        8, 0.0f },      // without regard to case
        { "Dry/Wet",     "0.3",     11, 0.3f },
        { "backColor",   "3",       12, 0.6f },
        { "backColor",   "staccato", 12, 0.6f },     // a choice by its text
        { "bypass",      "1",       13, 1.0f },
        { "velocity",    " -1e-1 ",  9, 0.45f },
    };

    // Matching is by identifier or display name, without regard to case. The normalised result
    // must lie within 1e-6 of the expected fraction.
    for (const auto& c : cases)
    {
        const auto r = resolveSetting (table, { c.id, c.value });
        ASSERT_TRUE (r.ok()) << c.id << "=" << c.value << ": " << r.error;
        EXPECT_EQ (r.tableIndex, c.index) << c.id;
        EXPECT_NEAR (r.normalisedValue, c.normalised, 1.0e-6f) << c.id << "=" << c.value;
    }
}

TEST (RenderParameters, RefusesUnknownIdentifiersAndValuesOutsideTheRange)
{
    // An unknown identifier lists the valid ones in table order. A range fault quotes the value
    // and the bounds. nan, inf and trailing junk all count as not a number. Choice parameters also
    // refuse fractions and unknown texts, listing their choices.
    const auto table = kestrineTable();
    const struct { const char* id; const char* value; const char* expected; } cases[] = {
        { "amplitude4", "0.1",   "unknown parameter \"amplitude4\"; valid identifiers: amplitude1, frequency1, wavelength1, amplitude2" },
        { "gain",       "1",     "velocity, distortion, drywet, backColor, bypass" },
        { "amplitude1", "0.51",  "value 0.51 for amplitude1 is outside its range -0.5 to 0.5" },
        { "amplitude1", "-0.6",  "outside its range -0.5 to 0.5" },
        { "frequency1", "800.5", "outside its range 0 to 800" },
        { "wavelength1", "4",    "outside its range 5 to 100" },
        { "drywet",     "abc",   "value \"abc\" for drywet is not a number; valid: 0 to 1" },
        { "drywet",     "0.3x",  "is not a number" },
        { "drywet",     "nan",   "is not a number" },
        { "drywet",     "inf",   "is not a number" },
        { "backColor",  "6",     "outside its range 0 to 5 or one of Vibrato, Crescendo, Rhapsody, Staccato, Tremolo, Arpeggio" },
        { "backColor",  "2.5",   "must be a whole number" },
        { "backColor",  "Purple", "is not a number; valid: 0 to 5 or one of Vibrato" },
    };

    for (const auto& c : cases)
    {
        const auto r = resolveSetting (table, { c.id, c.value });
        EXPECT_FALSE (r.ok()) << c.id << "=" << c.value;
        EXPECT_TRUE (r.error.contains (c.expected)) << c.id << "=" << c.value << " -> " << r.error;
    }
}

//==============================================================================
TEST (RenderHost, TheBundlesParametersMapToTheirIdentifiersAndRanges)
{
    juce::String error;
    // Loads the built VST3 in this process at 48 kHz with 512-frame blocks; on a null result the
    // reason is left in error.
    const auto host = HostedPlugin::load (kestrine::host::PluginFormat::vst3, kestrine::test::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (host, nullptr) << error;

    const auto expected = kestrineTable();
    const auto& actual = host->parameters();
    // The bundle's parameters must appear in exactly the hand-written order, so index i in the
    // plug-in is index i in kestrineTable.
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (actual[i].identifier, expected[i].identifier) << i;
        EXPECT_EQ (actual[i].name, expected[i].name) << i;
        EXPECT_DOUBLE_EQ (actual[i].minimum, expected[i].minimum) << expected[i].identifier;
        EXPECT_DOUBLE_EQ (actual[i].maximum, expected[i].maximum) << expected[i].identifier;
        EXPECT_EQ (actual[i].choices, expected[i].choices) << expected[i].identifier;
    }

    // A plain value set through the tool is the value the plug-in then shows.
    ASSERT_TRUE (host->applySettings ({ { "frequency1", "123.45" }, { "Width2", "7" }, { "distortion", "-0.25" },
                                        { "backColor", "Tremolo" } }).wasOk());
    // Indices follow kestrineTable: 1 is frequency1, 5 is wavelength2 (named Width2), 10 is
    // distortion and 12 is backColor. The texts use the plug-in's own formatting, hence "7.00".
    const auto& parameters = host->instance().getParameters();
    EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "123.45");
    EXPECT_EQ (parameters[5]->getCurrentValueAsText(), "7.00");
    EXPECT_EQ (parameters[10]->getCurrentValueAsText(), "-0.25");
    EXPECT_EQ (parameters[12]->getCurrentValueAsText(), "Tremolo");

    // One bad request in a list changes nothing.
    const auto refused = host->applySettings ({ { "frequency1", "300" }, { "frequency2", "900" } });
    // frequency2=900 lies outside 0 to 800, so the whole list is refused and frequency1 keeps
    // 123.45 instead of taking 300.
    EXPECT_TRUE (refused.failed());
    EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "123.45");
}

TEST_F (RenderTool, DefaultSettingsGiveTheInputBackSampleForSample)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;

    // Float WAV keeps the samples exactly; AIFF and FLAC hold 24-bit integers, which the
    // float output then carries unchanged.
    const struct { const char* name; juce::AudioFormat* format; int bits; int channels; const char* blockSize; } cases[] = {
        { "stereo.wav",  &wav,  32, 2, "512" },
        { "mono.wav",    &wav,  32, 1, "512" },
        { "odd.wav",     &wav,  32, 2, "77" },     // blocks that do not divide the latency
        { "stereo.aiff", &aiff, 24, 2, "1024" },
        { "mono.flac",   &flac, 24, 1, "300" },
    };

    // 48000 + 123 = 48123 frames, so no case's block size divides the length: 48123 = 93 × 512 +
    // 507 = 624 × 77 + 75 = 160 × 300 + 123. Each render therefore ends with a short block.
    for (const auto& c : cases)
    {
        const auto input = file (c.name);
        const auto output = file ("out.wav");
        ASSERT_TRUE (writeFile (input, *c.format, testSignal (c.channels, 48000 + 123), c.bits).wasOk()) << c.name;

        // --float writes 32-bit float, so the comparison can demand exact equality. A successful
        // run prints nothing.
        const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--float", "--block-size", c.blockSize });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.isEmpty()) << run.output;

        const auto in = read (input);
        const auto out = read (output);
        // With compensation, the output has the input's channel count and length and equals it
        // exactly: the latency is removed without dropping or adding frames.
        EXPECT_EQ (out.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ (out.getNumSamples(), in.getNumSamples()) << c.name;
        EXPECT_EQ (largestDifference (in, out), 0.0f) << c.name;
        // Removed so the next case starts without an out.wav.
        output.deleteFile();
    }
}

TEST_F (RenderTool, WithoutCompensationTheOutputIsTheInputDelayedByTheLatency)
{
    const auto input = file ("in.wav");
    const auto delayed = file ("delayed.wav");
    const auto rounded = file ("rounded.wav");
    const auto signal = testSignal (2, 20000);
    // Written as 32-bit float, so the file holds exactly the buffer's samples.
    ASSERT_TRUE (writeWavFile (input, signal, 48000.0, OutputFormat::float32).wasOk());

    // getMagnitude covers the first 1600 frames of every channel, which must be silent when
    // latency is not compensated.
    ASSERT_EQ (runTool ({ input.getFullPathName(), delayed.getFullPathName(), "--float", "--no-latency-compensation" }).exitCode, 0);
    const auto out = read (delayed);
    ASSERT_EQ (out.getNumSamples(), signal.getNumSamples());
    EXPECT_EQ (out.getMagnitude (0, latency), 0.0f);

    // After the silence, each sample equals the input from 1600 frames earlier. The last 1600
    // input frames never reach the output, whose length equals the input's.
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = latency; i < signal.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (out.getSample (c, i) - signal.getSample (c, i - latency)));
    EXPECT_EQ (largest, 0.0f);

    // The default 24-bit output is the same to within one step of 24-bit rounding.
    ASSERT_EQ (runTool ({ input.getFullPathName(), rounded.getFullPathName() }).exitCode, 0);
    // One step of 24-bit PCM is 1 / (2^23 - 1) = 1 / 8388607 of full scale, and that is the
    // largest difference allowed.
    EXPECT_LE (largestDifference (signal, read (rounded)), 1.0f / 8388607.0f);
}

TEST_F (RenderTool, FailuresGiveOneLineAndLeaveNoFileBehind)
{
    const auto input = file ("in.wav");
    ASSERT_TRUE (writeWavFile (input, testSignal (2, 4000), 48000.0, OutputFormat::float32).wasOk());
    // Plain text under a .wav name, to be refused by its content rather than its extension.
    file ("not-audio.wav").replaceWithText ("this is not audio");
    file ("surround.wav");
    {
        juce::WavAudioFormat wav;
        // Six silent channels at 24 bits, to be refused as neither mono nor stereo.
        ASSERT_TRUE (writeFile (file ("surround.wav"), wav, juce::AudioBuffer<float> (6, 100), 24).wasOk());
    }
    // XML with no binary header in front, to be refused as not a state block.
    file ("bad.state").replaceWithText ("<PARAMETERS/>");
    {
        // One byte over the bound for a state block or a preset read whole.
        juce::MemoryBlock oversized (16 * 1024 * 1024 + 1, true);
        // 16 × 1024 × 1024 + 1 = 16777217 zero bytes, one past the 16777216 bytes named in the
        // expected message; it is used both as a state and as a preset.
        ASSERT_TRUE (file ("oversized.bin").replaceWithData (oversized.getData(), oversized.getSize()));
    }
    {
        // 3,000 chunk entries that all name the same 1 MiB: a reader that copied each would hold 3 GB.
        namespace vst = kestrine::vstpreset;
        // A preset with no chunks, serialised by the project's writer, supplies the first 48 bytes
        // used as the header. Its class ID is the one the refusal test names as Kestrine's.
        const auto empty = vst::write ({ "ABCDEF019182FAEB4D52564E4B535452", {} });
        ASSERT_TRUE (empty.has_value());
        // 1 << 20 = 1048576 bytes. 3000 entries of that size claim 3000 × 1048576 = 3145728000
        // bytes.
        constexpr std::uint64_t range = 1 << 20;
        std::vector<std::uint8_t> bytes (empty->begin(), empty->begin() + 48);
        // Zero bytes fill offsets 48 to 48 + range - 1, the single range every entry points at;
        // the chunk list is appended right after.
        bytes.resize (48 + range);
        juce::MemoryOutputStream list;
        // The list is the 4-byte tag, a count of 3000, then for each entry a 4-byte id, a 64-bit
        // offset and a 64-bit size, all written little-endian by MemoryOutputStream.
        list.write ("List", 4);
        list.writeInt (3000);

        for (int i = 0; i < 3000; ++i)
        {
            // Distinct ids from the base-26 digits of i plus 'x': i = 27 gives "BBAx" and i = 2999
            // gives "JLEx". Only the shared range, not a repeated id, can cause the refusal.
            const char id[] { static_cast<char> ('A' + i % 26), static_cast<char> ('A' + i / 26 % 26),
                              static_cast<char> ('A' + i / 676 % 26), 'x' };
            list.write (id, 4);
            list.writeInt64 (48);
            list.writeInt64 (static_cast<juce::int64> (range));
        }

        // Header bytes 40 to 47 hold the chunk list's offset as a little-endian 64-bit number, as
        // the refusal test also reads it. Here it becomes 48 + 1048576 = 1048624, where the list
        // starts.
        for (int i = 0; i < 8; ++i)
            bytes[40 + static_cast<size_t> (i)] = static_cast<std::uint8_t> ((48 + range) >> (8 * i));

        bytes.insert (bytes.end(), static_cast<const std::uint8_t*> (list.getData()),
                      static_cast<const std::uint8_t*> (list.getData()) + list.getDataSize());
        ASSERT_TRUE (file ("same-range.vstpreset").replaceWithData (bytes.data(), bytes.size()));
    }
    const char emptyLengthState[] = "VC2!\0\0\0\0<PARAMETERS/>";   // the magic number, a length field of 0
    file ("empty-length.state").replaceWithData (emptyLengthState, sizeof (emptyLengthState));
    // A right header over text that is no parameter tree: the plug-in would ignore both.
    const char brokenTextState[] = "VC2!\xff\xff\xff\x7f<x";
    // sizeof - 1 drops the array's terminating zero, so the text has no terminator inside the
    // file.
    file ("broken-text.state").replaceWithData (brokenTextState, sizeof (brokenTextState) - 1);
    // A header and well-formed XML whose root element is not the parameter tree, which must be
    // refused like the others.
    const char otherRootState[] = "VC2!\x0a\0\0\0<OTHERS/>";
    file ("other-root.state").replaceWithData (otherRootState, sizeof (otherRootState));
    {
        // A 16-bit stereo WAV header that promises 2^30 frames over 100 bytes of samples.
        juce::MemoryOutputStream wav;
        // A 44-byte header plus 100 zero bytes makes 144 bytes. The data length -4, read as
        // unsigned, is 4294967292 bytes, about 2^30 frames of 4 bytes, far past the file's end.
        wav.write ("RIFF", 4);
        wav.writeInt (-1);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort (2);
        wav.writeInt (48000);
        wav.writeInt (48000 * 4);
        // Block align 4 and byte rate 48000 × 4 agree with 16-bit stereo at 48 kHz, so only the
        // data length is wrong.
        wav.writeShort (4);
        wav.writeShort (16);
        wav.write ("data", 4);
        wav.writeInt (-4);
        wav.writeRepeatedByte (0, 100);
        ASSERT_TRUE (file ("promises-more.wav").replaceWithData (wav.getData(), wav.getDataSize()));
    }
    // Snapshot taken after every fixture file is written. Each failing run must leave exactly this
    // listing, with no partial output or state file.
    const auto before = folderContents();

    const auto in = input.getFullPathName();
    const auto out = file ("out.wav").getFullPathName();
    // In these cases, exit code 1 marks a failure while reading, loading or writing, and 2 a bad
    // command line. Every message starts with "kestrine-render: ".
    const struct { juce::StringArray arguments; int exitCode; const char* expected; } cases[] = {
        { { file ("missing.wav").getFullPathName(), out },                 1, "missing.wav: no such file" },
        { { folder.getFullPathName(), out },                               1, "it is a folder" },
        { { file ("not-audio.wav").getFullPathName(), out },               1, "not a WAV, AIFF or FLAC file" },
        { { file ("surround.wav").getFullPathName(), out },                1, "6 channels; only mono and stereo" },
        { { in, file ("no-such-folder/out.wav").getFullPathName() },       1, "no-such-folder does not exist" },
        { { in, file ("in.wav/out.wav").getFullPathName() },               1, "in.wav is a file, not a folder" },
        { { in, out, "--set", "amplitude1=0.9" },                          1, "outside its range -0.5 to 0.5" },
        { { in, out, "--set", "amplitudes=0.1" },                          1, "valid identifiers: amplitude1" },
        { { in, out, "--bundle", file ("Nowhere.vst3").getFullPathName() }, 1, "plug-in bundle not found" },
        { { in, out, "--bundle", input.getFullPathName() },                1, "no VST3 plug-in could be loaded" },
        { { in, out, "--state", file ("missing.state").getFullPathName() }, 1, "missing.state: no such file" },
        { { in, out, "--state", file ("bad.state").getFullPathName() },    1, "is not a Kestrine state block" },
        { { in, out, "--state", file ("empty-length.state").getFullPathName() }, 1, "is not a Kestrine state block" },
        { { in, out, "--state", file ("broken-text.state").getFullPathName() }, 1, "is not a Kestrine state block" },
        { { in, out, "--state", file ("other-root.state").getFullPathName() }, 1, "is not a Kestrine state block" },
        { { file ("promises-more.wav").getFullPathName(), out },           1, "more than its 144 bytes hold" },
        { { in, out, "--state", file ("oversized.bin").getFullPathName() }, 1, "oversized.bin: larger than 16777216 bytes" },
        { { in, out, "--preset", file ("oversized.bin").getFullPathName() }, 1, "oversized.bin: larger than 16777216 bytes" },
        { { in, out, "--preset", file ("same-range.vstpreset").getFullPathName() }, 1, "share bytes (from offset 48)" },
        { { in, out, "--block-size", "0" },                                2, "--block-size" },
        { { in, out, "--wet" },                                            2, "unknown option --wet" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.arguments);
        const auto description = c.arguments.joinIntoString (" ");
        EXPECT_EQ (run.exitCode, c.exitCode) << description << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("kestrine-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.expected)) << description << " -> " << run.output;
        // trimEnd allows one trailing newline; any other line break fails the check.
        EXPECT_EQ (run.output.trimEnd().indexOfAnyOf ("\r\n"), -1) << "more than one line: " << run.output;
        EXPECT_EQ (folderContents(), before) << description << " left a file behind";
    }
}

TEST_F (RenderTool, SavedStatesCarryTheSettingsAndLoadBack)
{
    // --set and --save-state without audio files, so the tool only writes the state.
    const auto saved = file ("saved.state");
    const auto again = file ("again.state");
    const auto first = runTool ({ "--set", "amplitude1=0.3", "--set", "backColor=Rhapsody", "--save-state", saved.getFullPathName() });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The plug-in's own block: magic, text length, one line of XML, a terminating zero.
    juce::MemoryBlock block;
    ASSERT_TRUE (saved.loadFileAsData (block));
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    // The first four bytes, read little-endian, must hold this magic number.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts the text; the file adds 4 magic bytes, 4 length bytes and the
    // terminating zero. For example, a field of 100 means a 109-byte file.
    EXPECT_EQ (static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4)) + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // Values travel as normalised numbers through the VST3 wrapper, so compare them as numbers.
    EXPECT_NEAR (savedValue (saved, "amplitude1"), 0.3, 1.0e-6);
    // Rhapsody is the third choice, index 2, and is stored as that plain number.
    EXPECT_EQ (savedValue (saved, "backColor"), 2.0);

    // Loaded into a fresh instance and saved again, it comes back the same.
    const auto second = runTool ({ "--state", saved.getFullPathName(), "--save-state", again.getFullPathName() });
    // Loading a state and saving it again must reproduce the file byte for byte.
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_EQ (again.loadFileAsString(), saved.loadFileAsString());

    // --set applies on top of a loaded state.
    const auto third = runTool ({ "--state", saved.getFullPathName(), "--set", "drywet=0.5", "--save-state", again.getFullPathName() });
    // The loaded state is applied first and --set on top of it: amplitude1 keeps 0.3 from the
    // state while drywet takes 0.5.
    ASSERT_EQ (third.exitCode, 0) << third.output;
    EXPECT_NEAR (savedValue (again, "amplitude1"), 0.3, 1.0e-6);
    EXPECT_NEAR (savedValue (again, "drywet"), 0.5, 1.0e-6);
}

TEST_F (RenderTool, DryWetZeroFromAStateGivesTheUndelayedInput)
{
    // A state that the render must apply before the first sample: with drywet 0 the output is
    // the input itself, so the compensated output is the input moved 1600 samples early.
    const auto state = file ("dry.state");
    // A state with drywet 0 and every other parameter at its default.
    ASSERT_EQ (runTool ({ "--set", "drywet=0", "--save-state", state.getFullPathName() }).exitCode, 0);

    const auto input = file ("in.wav");
    const auto output = file ("out.wav");
    const auto signal = testSignal (1, 10000);
    ASSERT_TRUE (writeWavFile (input, signal, 48000.0, OutputFormat::float32).wasOk());
    // --state without --no-latency-compensation, so the output is shifted back by the 1600-frame
    // latency.
    const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--float", "--state", state.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = read (output);
    ASSERT_EQ (out.getNumSamples(), signal.getNumSamples());
    float largest = 0.0f;
    // out[i] must equal signal[i + 1600] wherever such a sample exists; with 10000 frames that is
    // out[0..8399].
    for (int i = 0; i + latency < signal.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (out.getSample (0, i) - signal.getSample (0, i + latency)));
    EXPECT_EQ (largest, 0.0f);
    // The last 1600 frames have no input left to shift in and must be silent.
    EXPECT_EQ (out.getMagnitude (out.getNumSamples() - latency, latency), 0.0f);   // the tail is silence
}

//==============================================================================
namespace
{
    // Factory preset folder given by the build. Names are looked up in it and listings are taken
    // from it.
    const juce::File factoryFolder { KESTRINE_FACTORY_PRESETS };
}

TEST (RenderPresets, FindsAFactoryPresetByNameOrAnyFileAndListsThem)
{
    const auto texts = kestrine::test::factoryPresetTexts();
    // listPresets must give the same order, names and categories as the reference texts, with each
    // file named after its preset plus .vstpreset.
    const auto listed = listPresets (factoryFolder);
    ASSERT_EQ (listed.size(), texts.size());

    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ (listed[i].name, texts[i].name);
        EXPECT_EQ (listed[i].category, texts[i].category);
        EXPECT_EQ (listed[i].file, factoryFolder.getChildFile (texts[i].name + ".vstpreset"));
    }

    // describePresets writes one preset per line: the name, two spaces, then the category in
    // parentheses.
    EXPECT_TRUE (describePresets (listed).contains ("\nWarm Edge  (Subtle)\n")) << describePresets (listed);

    const auto warmEdge = factoryFolder.getChildFile ("Warm Edge.vstpreset");
    // A name is matched in the factory folder, ignoring case and surrounding spaces. A full path
    // is taken as a preset file of its own.
    const struct { juce::String given; juce::File expected; } found[] = {
        { "Warm Edge", warmEdge },
        { " warm edge ", warmEdge },                     // letter case and spaces aside
        { warmEdge.getFullPathName(), warmEdge },        // any file as it is
    };

    for (const auto& c : found)
    {
        juce::File file;
        const auto r = findPreset (c.given, factoryFolder, file);
        EXPECT_TRUE (r.wasOk()) << c.given << ": " << r.getErrorMessage();
        EXPECT_EQ (file, c.expected) << c.given;
    }

    // An unknown name lists the factory presets, starting with Broken Fuzz and Drift Chorus. An
    // absolute path, or a name ending in .vstpreset, that does not exist is reported as a missing
    // file rather than an unknown preset.
    const struct { juce::String given; const char* expected; } refused[] = {
        { "Cold Edge",                 "unknown preset \"Cold Edge\"; factory presets: Broken Fuzz, Drift Chorus, " },
        { "/nowhere/Cold.vstpreset",   "cannot read preset /nowhere/Cold.vstpreset: no such file" },
        { "missing.vstpreset",         "missing.vstpreset: no such file" },
    };

    for (const auto& c : refused)
    {
        juce::File file;
        const auto r = findPreset (c.given, factoryFolder, file);
        EXPECT_TRUE (r.failed()) << c.given;
        EXPECT_TRUE (r.getErrorMessage().contains (c.expected)) << c.given << " -> " << r.getErrorMessage();
    }
}

TEST_F (RenderTool, PresetFilesOfAnotherPluginTruncatedOrBrokenAreRefusedAndChangeNothing)
{
    namespace vst = kestrine::vstpreset;
    juce::MemoryBlock good;
    ASSERT_TRUE (factoryFolder.getChildFile ("Broken Fuzz.vstpreset").loadFileAsData (good));
    const auto* goodBytes = static_cast<const std::uint8_t*> (good.getData());
    // Parses a real factory preset, so each broken variant below differs from a good file in one
    // respect.
    const auto goodPreset = vst::read (goodBytes, good.getSize()).preset;
    ASSERT_TRUE (goodPreset.has_value());

    // Writes raw bytes into the scratch folder and returns the file, for contents that vst::write
    // cannot produce.
    const auto writeBytes = [this] (const char* name, const void* data, size_t size)
    {
        EXPECT_TRUE (file (name).replaceWithData (data, size));
        return file (name);
    };

    const auto writePreset = [&] (const char* name, vst::Preset preset)
    {
        const auto bytes = vst::write (preset);
        EXPECT_TRUE (bytes.has_value());
        return writeBytes (name, bytes->data(), bytes->size());
    };

    // Three well-formed presets that fail on meaning: a foreign class ID, the first chunk removed,
    // and a first chunk holding plain text instead of a state block.
    auto otherPlugin = *goodPreset;
    otherPlugin.classId = "0123456789ABCDEF0123456789ABCDEF";
    auto withoutComp = *goodPreset;
    withoutComp.chunks.erase (withoutComp.chunks.begin());
    auto foreignComp = *goodPreset;
    foreignComp.chunks[0].data = { 'n', 'o', 't', ' ', 'K', 'e', 's', 't', 'r', 'i', 'n', 'e' };

    auto badList = std::vector<std::uint8_t> (goodBytes, goodBytes + good.getSize());
    // The chunk list's offset is read from header bytes 40 to 47, and the first byte of its tag is
    // lowered to 'l' so the tag no longer matches.
    const auto listOffset = static_cast<size_t> (juce::ByteOrder::littleEndianInt64 (goodBytes + 40));
    badList[listOffset] = 'l';

    // 100 bytes keep the header but end before the chunk list it points to; 20 bytes are shorter
    // than the header itself.
    const struct { juce::File file; const char* expected; } cases[] = {
        { writePreset ("other.vstpreset", otherPlugin),          "is for another plug-in: its class ID is 0123456789ABCDEF0123456789ABCDEF, Kestrine's is ABCDEF019182FAEB4D52564E4B535452" },
        { writeBytes ("cut.vstpreset", goodBytes, 100),          "is refused: truncated: the chunk list at offset" },
        { writeBytes ("header.vstpreset", goodBytes, 20),        "is refused: truncated: 20 bytes" },
        { writeBytes ("list.vstpreset", badList.data(), badList.size()), "is refused: bad chunk list: no \"List\" tag" },
        { writePreset ("nocomp.vstpreset", withoutComp),         "has no \"Comp\" chunk" },
        { writePreset ("foreign.vstpreset", foreignComp),        "its \"Comp\" chunk holds no Kestrine state block" },
        { writeBytes ("text.vstpreset", "just text", 9),         "is refused: truncated" },
        { file ("missing.vstpreset"),                            "missing.vstpreset: no such file" },
        { folder,                                                "it is a folder" },
    };

    juce::String error;
    const auto host = HostedPlugin::load (kestrine::host::PluginFormat::vst3, kestrine::test::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (host, nullptr) << error;
    // Values away from the defaults, so any change that a refused preset made would show in them.
    ASSERT_TRUE (host->applySettings ({ { "drywet", "0.25" }, { "amplitude2", "-0.3" } }).wasOk());
    const auto& parameters = host->instance().getParameters();

    for (const auto& c : cases)
    {
        juce::MemoryBlock state;
        const auto read = readComponentState (c.file, state);
        EXPECT_TRUE (read.failed()) << c.file.getFileName();
        // A message begins with "cannot read preset" or "preset" followed by the full path, then
        // gives the reason.
        EXPECT_TRUE (read.getErrorMessage().startsWith ("cannot read preset " + c.file.getFullPathName())
                     || read.getErrorMessage().startsWith ("preset " + c.file.getFullPathName())) << read.getErrorMessage();
        EXPECT_TRUE (read.getErrorMessage().contains (c.expected)) << c.file.getFileName() << " -> " << read.getErrorMessage();
        EXPECT_FALSE (read.getErrorMessage().containsAnyOf ("\r\n"));

        // Each refused file must leave drywet (index 11) at 0.25 and amplitude2 (index 3) at
        // -0.30.
        EXPECT_TRUE (host->loadPreset (c.file).failed());
        EXPECT_EQ (parameters[11]->getCurrentValueAsText(), "0.25") << c.file.getFileName();
        EXPECT_EQ (parameters[3]->getCurrentValueAsText(), "-0.30") << c.file.getFileName();
    }
}

TEST_F (RenderTool, APresetAppliesBeforeTheSettings)
{
    const auto texts = kestrine::test::factoryPresetTexts();
    // Broken Fuzz's reference values, to compare against what the saved state holds.
    const auto fuzz = std::find_if (texts.begin(), texts.end(), [] (const auto& p) { return p.name == "Broken Fuzz"; });
    ASSERT_NE (fuzz, texts.end());

    // Calls run() in this process rather than the executable. Only the bundle, presets folder,
    // preset, one setting and the state to save are set.
    RenderOptions options;
    options.bundle = kestrine::test::builtBundle();
    options.factoryPresets = factoryFolder;
    options.preset = "Broken Fuzz";
    options.settings = { { "drywet", "0.5" } };
    options.stateToSave = file ("saved.state");

    RenderSummary summary;
    const auto ran = run (options, summary);
    ASSERT_TRUE (ran.wasOk()) << ran.getErrorMessage();

    // Every preset value must survive except drywet, which the setting overrides to 0.5. The
    // tolerance of 1e-4 allows for the normalised round trip.
    for (const auto& [id, value] : fuzz->values)
        EXPECT_NEAR (savedValue (options.stateToSave, id.toRawUTF8()), id == "drywet" ? 0.5 : value, 1.0e-4) << id;
}

// The options on the command line: --list-presets prints the factory presets; --preset applies
// after --state and before --set, through the VST3 and the LV2 alike, by name or by file.
TEST_F (RenderTool, PresetOptionsListAndApplyThroughEitherFormat)
{
    const auto texts = kestrine::test::factoryPresetTexts();
    const auto listing = runTool ({ "--list-presets" });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;
    juce::StringArray expectedLines;
    for (const auto& preset : texts)
        expectedLines.add (preset.name + "  (" + preset.category + ")");
    // The listing must be exactly one "name  (category)" line per factory preset, in reference
    // order.
    EXPECT_EQ (juce::StringArray::fromLines (listing.output.trimEnd()), expectedLines);

    const auto pulse = std::find_if (texts.begin(), texts.end(), [] (const auto& p) { return p.name == "Hollow Pulse"; });
    ASSERT_NE (pulse, texts.end());
    const auto earlier = file ("earlier.state");
    // An earlier state with drywet 0.1 and Width1 90, loaded in every run so that the preset has
    // something to override.
    ASSERT_EQ (runTool ({ "--set", "drywet=0.1", "--set", "Width1=90", "--save-state", earlier.getFullPathName() }).exitCode, 0);

    const auto lv2 = juce::File (KESTRINE_LV2_BUNDLE_PATH).getFullPathName();
    const auto presetFile = factoryFolder.getChildFile ("Hollow Pulse.vstpreset").getFullPathName();
    // Three ways in: a lower-case name through the default VST3, the name with the LV2 bundle, and
    // the preset file by path with --format lv2.
    const struct { const char* state; juce::StringArray extra; } runs[] = {
        { "vst3.state",      { "--preset", "hollow pulse" } },
        { "lv2.state",       { "--preset", "Hollow Pulse", "--bundle", lv2 } },
        { "lv2-file.state",  { "--preset", presetFile, "--format", "lv2" } },
    };

    for (const auto& r : runs)
    {
        // --set comes before --preset on the command line here, yet the check below expects state,
        // then preset, then settings, whatever the argument order.
        juce::StringArray arguments { "--state", earlier.getFullPathName(), "--set", "drywet=0.5", "--save-state",
                                      file (r.state).getFullPathName() };
        arguments.addArray (r.extra);
        const auto ran = runTool (arguments);
        ASSERT_EQ (ran.exitCode, 0) << arguments.joinIntoString (" ") << ": " << ran.output;

        for (const auto& [id, value] : pulse->values)
            EXPECT_NEAR (savedValue (file (r.state), id.toRawUTF8()), id == "drywet" ? 0.5 : value, 1.0e-4) << r.state << " " << id;
    }

    // Both formats must write byte-identical state.
    EXPECT_TRUE (file ("lv2.state").hasIdenticalContentTo (file ("vst3.state")));

    const auto input = file ("in.wav");
    ASSERT_TRUE (writeWavFile (input, testSignal (2, 4000), 48000.0, OutputFormat::float32).wasOk());
    file ("bad.vstpreset").replaceWithText ("not a preset");
    const auto before = folderContents();
    const auto in = input.getFullPathName();
    const auto out = file ("out.wav").getFullPathName();
    // The first four fail while running and exit 1; a bare --preset at the end is a command-line
    // fault and exits 2.
    const struct { juce::StringArray arguments; int exitCode; const char* expected; } failures[] = {
        { { in, out, "--preset", "Cold Edge" },                                1, "unknown preset \"Cold Edge\"; factory presets: Broken Fuzz" },
        { { in, out, "--preset", file ("bad.vstpreset").getFullPathName() },   1, "bad.vstpreset is refused: truncated" },
        { { in, out, "--preset", file ("none.vstpreset").getFullPathName() },  1, "none.vstpreset: no such file" },
        { { in, out, "--bundle", lv2, "--preset", "Cold Edge" },               1, "unknown preset \"Cold Edge\"" },
        { { in, out, "--preset" },                                             2, "--preset needs" },
    };

    for (const auto& f : failures)
    {
        const auto ran = runTool (f.arguments);
        const auto description = f.arguments.joinIntoString (" ");
        EXPECT_EQ (ran.exitCode, f.exitCode) << description << ": " << ran.output;
        EXPECT_TRUE (ran.output.startsWith ("kestrine-render: ") && ran.output.contains (f.expected)) << description << " -> " << ran.output;
        EXPECT_EQ (ran.output.trimEnd().indexOfAnyOf ("\r\n"), -1) << "more than one line: " << ran.output;
        EXPECT_EQ (folderContents(), before) << description << " left a file behind";
    }
}

TEST_F (RenderTool, DemoWritesItsInputOutputAndPicture)
{
    const auto demo = folder.getChildFile ("demo");
    const auto run = runTool ({ "--demo", demo.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The last line of output names the demo folder.
    EXPECT_TRUE (run.output.trimEnd().endsWith ("Demo written to " + demo.getFullPathName())) << run.output;

    const auto in = read (demo.getChildFile ("input.wav"));
    const auto out = read (demo.getChildFile ("output.wav"));
    ASSERT_EQ (in.getNumChannels(), 2);
    // At least four seconds at 48 kHz, 192000 frames per channel.
    EXPECT_GE (in.getNumSamples(), 4 * 48000);
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    // The input peaks at 0.5 within 0.001.
    EXPECT_NEAR (in.getMagnitude (0, in.getNumSamples()), 0.5f, 0.001f);
    EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 1.0f);   // nothing clipped in the 24-bit file

    // Plainly audible: the output differs from the time-aligned input by more than a tenth of its level.
    double difference = 0.0, level = 0.0;
    // Relative RMS difference: the square root of the summed squared differences over the summed
    // squared input. Above 0.1 means the effect is plainly heard.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            difference += juce::square (static_cast<double> (out.getSample (c, i) - in.getSample (c, i)));
            level += juce::square (static_cast<double> (in.getSample (c, i)));
        }
    EXPECT_GT (std::sqrt (difference / level), 0.1);

    const auto picture = juce::ImageFileFormat::loadFrom (demo.getChildFile ("waveforms.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 1600);
    EXPECT_EQ (picture.getHeight(), 1000);

    // The input through each factory preset, aligned with it; a preset with the output at full
    // wet changes the sound plainly, one at full dry would give the input back.
    juce::StringArray expected, renderings;

    // Each factory preset yields presets/<name>.wav with the input's shape, differing from the
    // input by more than 0.01 somewhere.
    for (const auto& preset : kestrine::test::factoryPresetTexts())
    {
        expected.add (preset.name + ".wav");
        const auto rendered = read (demo.getChildFile ("presets").getChildFile (preset.name + ".wav"));
        ASSERT_EQ (rendered.getNumChannels(), 2) << preset.name;
        ASSERT_EQ (rendered.getNumSamples(), in.getNumSamples()) << preset.name;
        EXPECT_GT (largestDifference (in, rendered), 0.01f) << preset.name;
    }

    // The presets folder must hold exactly those files, no more.
    for (const auto& f : demo.getChildFile ("presets").findChildFiles (juce::File::findFiles, false))
        renderings.add (f.getFileName());

    expected.sort (false);
    renderings.sort (false);
    EXPECT_EQ (renderings, expected);

    const auto sheet = juce::ImageFileFormat::loadFrom (demo.getChildFile ("presets.png"));
    ASSERT_TRUE (sheet.isValid());
    EXPECT_EQ (sheet.getWidth(), 1600);
}

//==============================================================================
// A bundle ending in .lv2 is loaded as an LV2: the same settings and input give the same file
// as through the VST3, mono (through the LV2's stereo ports) and stereo, and the state files
// that both write hold the same block and load into either.
// The tool renders offline, so the bumps drift on the audio clock: with Move, every render of
// the same input and settings is the same file, through either format, and Move is heard.
TEST_F (RenderTool, RendersWithMoveAreRepeatableThroughEitherFormat)
{
    const auto input = file ("in.wav");
    // Three seconds of stereo input, written as float.
    ASSERT_TRUE (writeWavFile (input, testSignal (2, 3 * 48000), 48000.0, OutputFormat::float32).wasOk());
    const auto lv2 = juce::File (KESTRINE_LV2_BUNDLE_PATH).getFullPathName();

    // Renders with three amplitude settings and the given velocity, through the LV2 bundle if
    // asked, and returns what was written.
    const auto render = [&] (const char* output, const char* move, bool throughLv2)
    {
        juce::StringArray arguments { input.getFullPathName(), file (output).getFullPathName(), "--float",
                                      "--set", "amplitude1=0.4", "--set", "amplitude2=-0.3", "--set", "amplitude3=0.25",
                                      "--set", juce::String ("velocity=") + move };
        if (throughLv2)
            arguments.addArray ({ "--bundle", lv2 });

        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return read (file (output));
    };

    const auto first = render ("first.wav", "0.3", false);
    ASSERT_EQ (first.getNumSamples(), 3 * 48000);

    // The same settings through either format must reproduce the first VST3 render exactly.
    for (const auto throughLv2 : { false, true })
        EXPECT_EQ (largestDifference (first, render ("again.wav", "0.3", throughLv2)), 0.0f) << (throughLv2 ? "LV2" : "VST3");

    // velocity 0 must change the result by more than 0.01, so the setting is heard.
    EXPECT_GT (largestDifference (first, render ("still.wav", "0", false)), 0.01f);
}

TEST_F (RenderTool, AnLv2BundleRendersAndSavesWhatTheVst3Does)
{
    const auto lv2 = juce::File (KESTRINE_LV2_BUNDLE_PATH).getFullPathName();
    const juce::StringArray settings { "--set", "amplitude1=0.3", "--set", "Width2=70", "--set", "distortion=0.4",
                                       "--set", "drywet=0.8", "--float" };

    for (const auto channels : { 1, 2 })
    {
        // Failures are tagged with the channel count; each pass rewrites in.wav with its own
        // signal.
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        const auto input = file ("in.wav");
        ASSERT_TRUE (writeWavFile (input, testSignal (channels, 20000), 48000.0, OutputFormat::float32).wasOk());

        // Puts INPUT, OUTPUT and --save-state first, then the given settings.
        auto arguments = [&] (const char* output, const char* state, juce::StringArray extra)
        {
            juce::StringArray all { input.getFullPathName(), file (output).getFullPathName(), "--save-state",
                                    file (state).getFullPathName() };
            all.addArray (extra);
            return all;
        };

        auto withLv2 = settings;
        withLv2.addArray ({ "--bundle", lv2 });
        const auto throughVst3 = runTool (arguments ("vst3.wav", "vst3.state", settings));
        const auto throughLv2 = runTool (arguments ("lv2.wav", "lv2.state", withLv2));
        ASSERT_EQ (throughVst3.exitCode, 0) << throughVst3.output;
        ASSERT_EQ (throughLv2.exitCode, 0) << throughLv2.output;

        const auto vst3Out = read (file ("vst3.wav"));
        EXPECT_EQ (vst3Out.getNumChannels(), channels);
        // The LV2 output must match the VST3's exactly, and so must both state files.
        EXPECT_EQ (largestDifference (vst3Out, read (file ("lv2.wav"))), 0.0f);
        EXPECT_TRUE (file ("vst3.state").hasIdenticalContentTo (file ("lv2.state")));

        // Each format's state file, loaded into the other, renders the same again.
        const auto crossed = runTool ({ input.getFullPathName(), file ("crossed.wav").getFullPathName(), "--float",
                                        "--bundle", lv2, "--state", file ("vst3.state").getFullPathName() });
        ASSERT_EQ (crossed.exitCode, 0) << crossed.output;
        EXPECT_EQ (largestDifference (vst3Out, read (file ("crossed.wav"))), 0.0f);
    }

    // --format lv2 alone loads this build's LV2; with a bundle whose name has no extension it
    // says how to load it.
    const auto linked = file ("KestrineLink");
    // A symbolic link to the LV2 bundle whose name has no extension, so only --format lv2 says
    // what it is.
    ASSERT_TRUE (juce::File (KESTRINE_LV2_BUNDLE_PATH).createSymbolicLink (linked, true));

    // Both runs must match vst3.wav from the stereo pass, since in.wav last held the stereo
    // signal.
    for (const auto& bundleArguments : { juce::StringArray { "--format", "lv2" },
                                         juce::StringArray { "--format", "lv2", "--bundle", linked.getFullPathName() } })
    {
        auto arguments = settings;
        arguments.addArray ({ file ("in.wav").getFullPathName(), file ("chosen.wav").getFullPathName() });
        arguments.addArray (bundleArguments);
        const auto chosen = runTool (arguments);
        ASSERT_EQ (chosen.exitCode, 0) << arguments.joinIntoString (" ") << ": " << chosen.output;
        EXPECT_EQ (largestDifference (read (file ("vst3.wav")), read (file ("chosen.wav"))), 0.0f) << arguments.joinIntoString (" ");
    }

    // An empty folder with the .lv2 extension: it is found, but holds nothing to load.
    const auto emptyBundle = file ("Empty.lv2");
    ASSERT_TRUE (emptyBundle.createDirectory());
    const auto in = file ("in.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();
    const auto vst3 = kestrine::test::builtBundle().getFullPathName();
    // A mismatch between bundle and format is caught while parsing and exits 2; the other cases
    // fail while loading and exit 1. No case may leave out.wav.
    const struct { juce::StringArray arguments; int exitCode; const char* expected; } failures[] = {
        { { in, out, "--bundle", file ("Nowhere.lv2").getFullPathName() },                1, "LV2 plug-in bundle not found" },
        { { in, out, "--bundle", emptyBundle.getFullPathName() },                         1, "no LV2 plug-in could be loaded" },
        { { in, out, "--format", "lv2", "--bundle", file ("Nowhere").getFullPathName() }, 1, "LV2 plug-in bundle not found" },
        { { in, out, "--format", "lv2", "--bundle", in },                                 1, "it holds no manifest.ttl naming" },
        { { in, out, "--format", "vst3", "--bundle", linked.getFullPathName() },          1, "it is not a .vst3 bundle" },
        { { in, out, "--format", "lv2", "--bundle", vst3 },                               2, "which is a VST3 bundle" },
        { { in, out, "--format", "vst3", "--bundle", lv2 },                               2, "which is an LV2 bundle" },
        { { in, out, "--format", "au" },                                                  2, "--format must be vst3 or lv2" },
    };

    for (const auto& f : failures)
    {
        const auto run = runTool (f.arguments);
        EXPECT_EQ (run.exitCode, f.exitCode) << f.arguments.joinIntoString (" ") << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("kestrine-render: ") && run.output.contains (f.expected)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfAnyOf ("\r\n"), -1) << "more than one line: " << run.output;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

//==============================================================================
// A render that fails once the plug-in is set up (here: the output cannot be written, as on a
// full disk, through the shell's file-size limit) leaves neither the output nor the state file
// that --save-state names; the same command without the limit writes both.
TEST_F (RenderTool, AFailedRenderLeavesNoStateFileBehind)
{
    const auto input = file ("in.wav");
    ASSERT_TRUE (writeWavFile (input, testSignal (2, 48000), 48000.0, OutputFormat::float32).wasOk());
    const auto before = folderContents();
    const juce::StringArray arguments { input.getFullPathName(), file ("out.wav").getFullPathName(), "--float",
                                        "--save-state", file ("saved.state").getFullPathName() };

    // 100 KiB: room for the state block, not for the 384 kB output. The signal that the limit
    // raises is ignored, so that a write beyond it fails as on a full disk.
    juce::StringArray limited { "bash", "-c", "trap '' XFSZ; ulimit -f 100; exec \"$0\" \"$@\"", renderTool().getFullPathName() };
    // bash receives the tool's path as $0 and the arguments as $@. In bash, ulimit -f counts
    // 1024-byte blocks, so 100 allows 102400 bytes, below the 48000 × 2 × 4 = 384000 bytes of
    // float samples.
    limited.addArray (arguments);
    const auto failed = kestrine::test::runCommand (limited, 60000);
    // The run must fail with one line about the output and leave the folder as it was, with
    // neither out.wav nor saved.state.
    EXPECT_EQ (failed.exitCode, 1) << failed.output;
    EXPECT_TRUE (failed.output.contains ("cannot write output")) << failed.output;
    EXPECT_EQ (failed.output.trimEnd().indexOfAnyOf ("\r\n"), -1) << failed.output;
    EXPECT_EQ (folderContents(), before);

    // Without the limit, the same arguments write both files.
    const auto succeeded = runTool (arguments);
    ASSERT_EQ (succeeded.exitCode, 0) << succeeded.output;
    EXPECT_TRUE (file ("out.wav").existsAsFile());
    EXPECT_TRUE (file ("saved.state").existsAsFile());
}

//==============================================================================
// The demo replaces and removes only the files its record names. A folder holding anything
// else (a user's recording in presets/, a file named like one the demo writes) is refused
// before a byte is written; a folder of an earlier demo is written again, and a rendering that
// the earlier run recorded and this one does not write is removed.
TEST_F (RenderTool, TheDemoNeverTouchesAFileItDidNotWrite)
{
    // A folder of user files the demo does not own, one of them named like the demo's input.
    const auto music = folder.getChildFile ("Music");
    const auto recording = music.getChildFile ("presets").getChildFile ("my recording.wav");
    ASSERT_TRUE (recording.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (recording.replaceWithText ("a user's recording"));
    ASSERT_TRUE (music.getChildFile ("input.wav").replaceWithText ("a user's input"));

    // Lists every entry recursively with its relative path and, for files, their contents, so any
    // write, removal or change shows in a comparison.
    const auto contents = [] (const juce::File& root)
    {
        juce::StringArray found;

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
            found.add (entry.getFile().getRelativePathFrom (root) + (entry.isDirectory() ? "/" : " " + entry.getFile().loadFileAsString()));

        found.sort (false);
        return found;
    };

    const auto userFolder = contents (music);
    // Refused with one line, and the listing with contents stays the same.
    const auto refused = runTool ({ "--demo", music.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.startsWith ("kestrine-render: cannot write the demo into " + music.getFullPathName() + ": it holds "))
        << refused.output;
    EXPECT_TRUE (refused.output.contains ("which no earlier demo wrote there; name a new or empty folder")) << refused.output;
    EXPECT_EQ (refused.output.trimEnd().indexOfAnyOf ("\r\n"), -1) << refused.output;
    EXPECT_EQ (contents (music), userFolder);

    // A folder the demo made, with a rendering of a preset that is gone named in its record.
    const auto demo = folder.getChildFile ("demo");
    ASSERT_EQ (runTool ({ "--demo", demo.getFullPathName() }).exitCode, 0);
    // Adds a line to the demo's record and a file at that path, standing for a rendering that an
    // earlier run wrote and this run will not write.
    const auto record = demo.getChildFile (".kestrine-demo");
    const auto gone = demo.getChildFile ("presets").getChildFile ("Gone.wav");
    ASSERT_TRUE (record.appendText ("presets/Gone.wav\n"));
    ASSERT_TRUE (gone.replaceWithText ("an earlier demo's rendering"));

    // A file added since is the user's: the demo is refused and changes nothing.
    ASSERT_TRUE (demo.getChildFile ("notes.txt").replaceWithText ("mine"));
    const auto withNotes = contents (demo);
    const auto refusedAgain = runTool ({ "--demo", demo.getFullPathName() });
    EXPECT_EQ (refusedAgain.exitCode, 1) << refusedAgain.output;
    EXPECT_TRUE (refusedAgain.output.contains ("it holds notes.txt, which no earlier demo wrote there")) << refusedAgain.output;
    EXPECT_EQ (contents (demo), withNotes);

    ASSERT_TRUE (demo.getChildFile ("notes.txt").deleteFile());
    // With notes.txt gone, the folder again holds only recorded files. The run succeeds, removes
    // Gone.wav, drops it from the record, and records this run's renderings.
    const auto again = runTool ({ "--demo", demo.getFullPathName() });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_FALSE (gone.exists());
    EXPECT_FALSE (record.loadFileAsString().contains ("Gone.wav"));
    EXPECT_TRUE (record.loadFileAsString().contains ("presets/Warm Edge.wav"));
}

// The record names files inside its folder only: a line that would reach outside (an absolute
// path, "..") is ignored, so a doctored record cannot make a run remove anything else.
TEST (WrittenFilesRecord, ClaimsCheckAndRemovesOnlyFilesInsideItsFolder)
{
    const kestrine::test::ScratchFolder scratch { "kestrine-record-test" };
    const auto work = scratch.folder.getChildFile ("work");
    const auto outside = scratch.folder.getChildFile ("outside.txt");
    ASSERT_TRUE (work.getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (outside.replaceWithText ("someone else's"));

    for (const auto* name : { "own.txt", "sub/old.txt", "user.txt" })
        ASSERT_TRUE (work.getChildFile (name).replaceWithText (name));

    // Before any claim, the folder's files are unrecorded, so there is a first unrecorded entry.
    WrittenFilesRecord record (work, ".record");
    EXPECT_TRUE (record.firstUnrecordedEntry().has_value());

    // After own.txt and sub/old.txt are claimed, user.txt is the first unrecorded entry; once it
    // is deleted, nothing is unrecorded.
    ASSERT_TRUE (record.claim ({ "own.txt", "sub/old.txt" }).wasOk());
    EXPECT_EQ (record.firstUnrecordedEntry(), std::optional<juce::String> ("user.txt"));
    ASSERT_TRUE (work.getChildFile ("user.txt").deleteFile());
    EXPECT_EQ (record.firstUnrecordedEntry(), std::nullopt);

    // Appends a parent-relative line, an absolute path, and a path that climbs out through sub;
    // none of them may count as recorded.
    ASSERT_TRUE (work.getChildFile (".record").appendText ("../outside.txt\n" + outside.getFullPathName() + "\nsub/../../outside.txt\n"));
    EXPECT_EQ (record.recordedPaths(), juce::StringArray ({ "own.txt", "sub/old.txt" }));

    ASSERT_TRUE (record.settle ({ "own.txt" }).wasOk());
    EXPECT_TRUE (work.getChildFile ("own.txt").existsAsFile());
    EXPECT_FALSE (work.getChildFile ("sub/old.txt").exists());
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (record.recordedPaths(), juce::StringArray ({ "own.txt" }));
}
