/*
 * Builds a demo folder: it writes a synthetic stereo input, renders it through the plug-in with
 * fixed settings and through every factory preset, reads the results back, and draws PNG pictures
 * of a short stretch of the waveforms plus one of the editor. runDemo drives the sequence.
 * tracePath and drawPanel are the drawing primitives that drawWaveforms and drawPresetSheet share,
 * and renderPresets and writeEditorPicture are steps runDemo calls after the main render. A record
 * file in the folder names the files a run may write: runDemo checks the folder against it and
 * claims the planned names before writing anything, then settles it at the end with the names it
 * actually wrote. Each step reports failure as a juce::Result, and runDemo stops at the first
 * failure except for the editor picture, which is optional.
 */
#include "Demo.h"

#include "EditorSnapshot.h"
#include "ToolFiles.h"
#include "PluginProcessor.h"

#include <cmath>

namespace kestrine::render
{
    namespace
    {
        // Block size for the in-process editor picture only; the renders use options.blockSize.
        constexpr int pictureBlockSize = 512;
        constexpr int editorSettleMs = 100;        // for the editor's timer to see the processed blocks

        // What the demo writes into its folder, and the record of it that it keeps there.
        const juce::String inputName { "input.wav" }, outputName { "output.wav" }, pictureName { "waveforms.png" },
                           editorPictureName { "editor.png" }, sheetName { "presets.png" }, presetFolderName { "presets" };
        // Dot-prefixed name of the record file kept in the demo folder beside the files it lists.
        constexpr const char* recordName = ".kestrine-demo";


        // Turns samples first to first + length - 1 of channel 0 into a polyline across area.
        // Sample i sits at x = area.getX() + i * step, so the first and last samples land on the
        // left and right edges, and y rises unitHeight per unit of amplitude from the centre line.
        // Example: an 800 px wide area and length 1440 give step 800 / 1439 ≈ 0.556 px.
        juce::Path tracePath (const juce::AudioBuffer<float>& samples, int first, int length,
                              juce::Rectangle<float> area, float unitHeight)
        {
            juce::Path path;
            const auto* data = samples.getReadPointer (0);
            // jmax keeps the divisor at least 1, so length 1 draws a single point without dividing
            // by zero; length 0 gives an empty path.
            const auto step = area.getWidth() / static_cast<float> (juce::jmax (1, length - 1));

            for (int i = 0; i < length; ++i)
            {
                const auto index = first + i;
                // Indices past the end of the buffer read as silence, so a shorter buffer still
                // draws a full-width trace.
                const auto value = index < samples.getNumSamples() ? data[index] : 0.0f;
                // Clamping to ±1.2 keeps a loud sample inside its panel. Both drawings use
                // unitHeight = 0.4 of the panel height, and 1.2 × 0.4 = 0.48 stays below the half
                // height of 0.5.
                const juce::Point<float> point { area.getX() + static_cast<float> (i) * step,
                                                 area.getCentreY() - juce::jlimit (-1.2f, 1.2f, value) * unitHeight };

                if (i == 0)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }

            return path;
        }

        // Draws a panel's background, grid and labels but no trace. It draws horizontal grid lines
        // at ±0.5 units, vertical lines that divide the width into tenths, a brighter centre line,
        // the title at the top left, and the start and end times at the bottom corners.
        void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, float unitHeight,
                        double startMs, double lengthMs)
        {
            g.setColour (juce::Colour (0xff161c24));
            g.fillRoundedRectangle (area, 6.0f);

            g.setColour (juce::Colour (0xff2c3644));
            for (const auto level : { -0.5f, 0.5f })
                g.drawHorizontalLine (juce::roundToInt (area.getCentreY() - level * unitHeight), area.getX(), area.getRight());

            // tick runs from 0 to 10 inclusive, so lines fall on both edges as well as on the nine
            // divisions between them.
            for (int tick = 0; tick <= 10; ++tick)
                g.drawVerticalLine (juce::roundToInt (area.getX() + area.getWidth() * static_cast<float> (tick) / 10.0f), area.getY(), area.getBottom());

            g.setColour (juce::Colour (0xff4a5a70));
            g.drawHorizontalLine (juce::roundToInt (area.getCentreY()), area.getX(), area.getRight());

            g.setColour (juce::Colours::white.withAlpha (0.85f));
            g.setFont (18.0f);
            g.drawText (title, area.reduced (12.0f, 8.0f), juce::Justification::topLeft);

            g.setColour (juce::Colours::white.withAlpha (0.5f));
            g.setFont (13.0f);
            g.drawText (juce::String (startMs, 1) + " ms", area.reduced (8.0f, 4.0f), juce::Justification::bottomLeft);
            g.drawText (juce::String (startMs + lengthMs, 1) + " ms", area.reduced (8.0f, 4.0f), juce::Justification::bottomRight);
            // The label box starts at the panel top and moves down by half the height, minus half
            // a unit, minus 8. Its top therefore sits 8 px above the +0.5 grid line, and the label
            // reads just over that line at the right.
            g.drawText ("+0.5", area.withHeight (unitHeight).reduced (8.0f, 0.0f).translated (0.0f, area.getHeight() / 2 - unitHeight * 0.5f - 8.0f),
                        juce::Justification::topRight);
        }

        /** Writes editor.png into the demo folder: the plug-in's editor after the demo input
            has run through the processor with the demo's settings, the window open while the
            audio runs so that it shows the last captured cycle, as a user would see it. Returns
            the file it wrote, or a default File when it wrote none; a failure does not fail
            the demo. Message thread only. */
        juce::File writeEditorPicture (const juce::File& outputFolder, const RenderOptions& demoRender)
        {
            juce::AudioBuffer<float> audio;
            double sampleRate = 0.0;

            // Only a stereo input is pictured; any other channel count, like a read failure, skips
            // the picture instead of failing the demo.
            if (readAudioFile (demoRender.input, audio, sampleRate).failed() || audio.getNumChannels() != 2)
                return {};

            CompressorAudioProcessor processor;

            // Each setting's text is parsed to a float and mapped into the parameter's normalised
            // range; an identifier the processor does not know is skipped without error.
            for (const auto& setting : demoRender.settings)
                if (auto* parameter = processor.parameters.getParameter (setting.identifier))
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.valueText.getFloatValue()));

            // Offline, as the renders are: the bumps drift on the audio clock, so the picture
            // shows the same cycle every time.
            processor.setNonRealtime (true);
            // Offline mode is set before prepareToPlay, so preparation already sees it.
            processor.prepareToPlay (sampleRate, pictureBlockSize);

            // The editor is made without a version check: a picture asks the maker's site for nothing.
            const auto image = renderEditor (processor, 1.0f, [&]
            {
                // The whole input is played while the editor is open. The message loop then runs,
                // so the editor's timer can take up the processed blocks before the image is
                // captured.
                playThrough (processor, audio, audio.getNumSamples(), pictureBlockSize);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (editorSettleMs);
            });

            const auto file = outputFolder.getChildFile (editorPictureName);
            // runDemo compares the result with juce::File(), so a default File is how it learns
            // that no picture exists.
            return writePng (image, file) ? file : juce::File();
        }

        // Formats settings for the caption as identifier=value pairs joined by two spaces, e.g.
        // "velocity=0.2  distortion=0.6".
        juce::String settingsText (const std::vector<ParameterSetting>& settings)
        {
            juce::StringArray parts;

            for (const auto& s : settings)
                parts.add (s.identifier + "=" + s.valueText);

            return parts.joinIntoString ("  ");
        }
    }

    namespace
    {
        // runDemo uses the same name when it plans the record, and renderPresets uses it when it
        // writes the file, so the claimed and written names agree. A preset file "Warm.vstpreset"
        // renders to "Warm.wav".
        juce::String presetRenderingName (const PresetEntry& preset)
        {
            return preset.file.getFileNameWithoutExtension() + ".wav";
        }

        // Turns writePng's bool into a Result that names the file's full path on failure.
        juce::Result writePngFile (const juce::File& file, const juce::Image& image)
        {
            return writePng (image, file) ? juce::Result::ok() : juce::Result::fail ("cannot write " + file.getFullPathName());
        }

        /** Renders the demo input through every factory preset into presets/ and draws the
            contact sheet of them, adding each file it writes to written. */
        juce::Result renderPresets (const RenderOptions& options, const std::vector<PresetEntry>& presets,
                                    const juce::File& inputFile, const juce::AudioBuffer<float>& input, int first, int length,
                                    DemoSummary& summary, juce::StringArray& written)
        {
            // The record claims names inside this subfolder, so it must exist before any preset is
            // rendered.
            const auto folder = summary.folder.getChildFile (presetFolderName);

            if (const auto created = folder.createDirectory(); created.failed())
                return juce::Result::fail ("cannot create folder " + folder.getFullPathName() + ": " + created.getErrorMessage());

            std::vector<PresetRendering> renderings;

            for (const auto& preset : presets)
            {
                // Each preset render copies the bundle, format and block size from options. It
                // sets the preset path but no parameter settings.
                RenderOptions render;
                render.input = inputFile;
                render.output = folder.getChildFile (presetRenderingName (preset));
                render.bundle = options.bundle;
                render.pluginFormat = options.pluginFormat;
                render.blockSize = options.blockSize;
                render.preset = preset.file.getFullPathName();

                RenderSummary rendered;

                if (const auto r = run (render, rendered); r.failed())
                    return r;

                // Stored relative to the demo folder, in the same "presets/name.wav" form that
                // runDemo planned, so that settle finds it among the written files.
                written.add (presetFolderName + "/" + render.output.getFileName());
                PresetRendering rendering { preset.name, preset.category, {} };
                double rate = 0.0;

                // Reads the rendered file back, so the sheet shows what is on disk.
                if (const auto r = readAudioFile (render.output, rendering.output, rate); r.failed())
                    return r;

                renderings.push_back (std::move (rendering));
            }

            const auto sheetFile = summary.folder.getChildFile (sheetName);

            // The sheet draws the same first and length window as waveforms.png, using the
            // read-back demo input for the blue traces.
            if (const auto r = writePngFile (sheetFile, drawPresetSheet (input, renderings, demoSampleRate, first, length)); r.failed())
                return r;

            written.add (sheetName);

            // File names are padded to 15 columns so the descriptions in summary.written line up.
            summary.written.add ("presets/       the input rendered through each of the " + juce::String (presets.size())
                                 + " factory presets, one WAV per preset");
            summary.written.add ("presets.png    30 ms of input and output for each factory preset, one small panel each");
            return juce::Result::ok();
        }
    }

    // Values are text and are parsed where they are used; writeEditorPicture, for one, reads them
    // with getFloatValue.
    std::vector<ParameterSetting> demoSettings()
    {
        return {
            { "amplitude1", "0.45" }, { "frequency1", "160" }, { "wavelength1", "60" },
            { "amplitude2", "-0.4" }, { "frequency2", "420" }, { "wavelength2", "90" },
            { "amplitude3", "0.35" }, { "frequency3", "640" }, { "wavelength3", "40" },
            { "velocity", "0.2" }, { "distortion", "0.6" }, { "drywet", "1" },
        };
    }

    // Draws a 1600 × 1000 picture with a title, three equal panels (input, output, both overlaid)
    // and a caption of up to two lines at the bottom. Example: the 24 px margin leaves 952 px of
    // height, and the title and caption take 96 of it. Each panel is then (856 − 2 × 16) / 3 ≈
    // 274.7 px high, with unitHeight ≈ 109.9 px.
    juce::Image drawWaveforms (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                               double sampleRate, int first, int length, const juce::String& caption)
    {
        constexpr int width = 1600, height = 1000;
        constexpr float margin = 24.0f, titleHeight = 56.0f, captionHeight = 40.0f, gap = 16.0f;

        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0c1015));

        auto area = juce::Rectangle<float> (0.0f, 0.0f, width, height).reduced (margin);
        g.setColour (juce::Colours::white);
        g.setFont (26.0f);
        g.drawText ("Kestrine: input and output waveforms (left channel)", area.removeFromTop (titleHeight),
                    juce::Justification::centredLeft);

        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (14.0f);
        g.drawFittedText (caption, area.removeFromBottom (captionHeight).toNearestInt(), juce::Justification::centredLeft, 2);

        const auto panelHeight = (area.getHeight() - 2.0f * gap) / 3.0f;
        const auto unitHeight = panelHeight * 0.4f;
        const auto startMs = 1000.0 * first / sampleRate;
        // Uses length − 1 because that is the time between the first and last drawn samples, which
        // sit on the panel edges; 1440 samples at 48 kHz span about 29.98 ms.
        const auto lengthMs = 1000.0 * (length - 1) / sampleRate;
        const auto inputColour = juce::Colour (0xff7fb8ff);
        const auto outputColour = juce::Colour (0xffffa24a);
        const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        const auto inputArea = area.removeFromTop (panelHeight);
        area.removeFromTop (gap);
        const auto outputArea = area.removeFromTop (panelHeight);
        area.removeFromTop (gap);
        const auto overlayArea = area;

        drawPanel (g, inputArea, "input.wav", unitHeight, startMs, lengthMs);
        g.setColour (inputColour);
        g.strokePath (tracePath (input, first, length, inputArea, unitHeight), stroke);

        drawPanel (g, outputArea, "output.wav (through Kestrine.vst3, latency compensated)", unitHeight, startMs, lengthMs);
        g.setColour (outputColour);
        g.strokePath (tracePath (output, first, length, outputArea, unitHeight), stroke);

        drawPanel (g, overlayArea, "both", unitHeight, startMs, lengthMs);
        g.setColour (inputColour.withAlpha (0.8f));
        g.strokePath (tracePath (input, first, length, overlayArea, unitHeight), stroke);
        g.setColour (outputColour.withAlpha (0.8f));
        g.strokePath (tracePath (output, first, length, overlayArea, unitHeight), stroke);

        return image;
    }

    // Lays the preset renderings out in two columns of 220 px panels, each with a 26 px label
    // strip above its waves, and sizes the picture's height to fit. Example: 7 presets give (7 +
    // 1) / 2 = 4 rows and a height of 48 + 56 + 4 × 236 = 1048 px. With no presets, one empty row
    // is still allotted.
    juce::Image drawPresetSheet (const juce::AudioBuffer<float>& input, const std::vector<PresetRendering>& presets,
                                 double sampleRate, int first, int length)
    {
        constexpr int columns = 2, width = 1600, panelHeight = 220;
        constexpr float margin = 24.0f, titleHeight = 56.0f, gap = 16.0f, labelHeight = 26.0f;

        const auto rows = juce::jmax (1, (static_cast<int> (presets.size()) + columns - 1) / columns);
        const auto height = static_cast<int> (2.0f * margin + titleHeight + static_cast<float> (rows) * (panelHeight + gap));

        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0c1015));

        auto area = juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height)).reduced (margin);
        g.setColour (juce::Colours::white);
        g.setFont (26.0f);
        // The title uses length / sampleRate and not length − 1, so 1440 samples at 48 kHz read as
        // a whole 30 ms.
        g.drawText ("Kestrine factory presets: input (blue) and output (orange), left channel, "
                        + juce::String (1000.0 * length / sampleRate, 0) + " ms",
                    area.removeFromTop (titleHeight), juce::Justification::centredLeft);

        // The two columns share the 1552 px inner width minus one gap: (1552 − 16) / 2 = 768 px
        // each.
        const auto panelWidth = (area.getWidth() - gap * (columns - 1)) / columns;
        const auto startMs = 1000.0 * first / sampleRate;
        const auto lengthMs = 1000.0 * (length - 1) / sampleRate;
        const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        for (size_t i = 0; i < presets.size(); ++i)
        {
            // Presets fill the grid row by row, so index 5 lands in column 1 of row 2.
            const auto column = static_cast<float> (static_cast<int> (i) % columns);
            const auto row = static_cast<float> (static_cast<int> (i) / columns);
            const juce::Rectangle<float> panel { area.getX() + column * (panelWidth + gap), area.getY() + row * (panelHeight + gap),
                                                 panelWidth, static_cast<float> (panelHeight) };
            const auto waves = panel.withTrimmedTop (labelHeight);
            const auto unitHeight = waves.getHeight() * 0.4f;
            const auto& preset = presets[i];

            // The title is empty because the preset's name and category go in the label strip
            // above the panel.
            drawPanel (g, waves, {}, unitHeight, startMs, lengthMs);
            g.setColour (juce::Colours::white.withAlpha (0.9f));
            g.setFont (18.0f);
            g.drawText (preset.name + (preset.category.isNotEmpty() ? "   " + preset.category : juce::String()),
                        panel.withHeight (labelHeight).reduced (4.0f, 0.0f), juce::Justification::centredLeft);

            g.setColour (juce::Colour (0xff7fb8ff).withAlpha (0.8f));
            g.strokePath (tracePath (input, first, length, waves, unitHeight), stroke);
            g.setColour (juce::Colour (0xffffa24a).withAlpha (0.9f));
            g.strokePath (tracePath (preset.output, first, length, waves, unitHeight), stroke);
        }

        return image;
    }

    juce::Result runDemo (const RenderOptions& options, DemoSummary& summary)
    {
        const auto folder = options.demoFolder;
        summary.folder = folder;

        // A plain file at the folder path is refused before createDirectory is tried.
        if (folder.existsAsFile())
            return juce::Result::fail ("cannot write the demo into " + folder.getFullPathName() + ": it is a file");

        if (const auto created = folder.createDirectory(); created.failed())
            return juce::Result::fail ("cannot create folder " + folder.getFullPathName() + ": " + created.getErrorMessage());

        // The demo replaces and removes only the files that its record names: a folder that holds
        // anything else is refused before a file is written.
        WrittenFilesRecord record (folder, recordName);

        if (const auto foreign = record.firstUnrecordedEntry())
            return juce::Result::fail ("cannot write the demo into " + folder.getFullPathName() + ": it holds " + *foreign
                                       + ", which no earlier demo wrote there; name a new or empty folder");

        const auto presets = listPresets (options.factoryPresets);

        if (presets.empty())
            return juce::Result::fail ("no factory presets in " + options.factoryPresets.getFullPathName());

        // Every file the run may write is claimed before any is written, including one WAV per
        // preset under presets/; a failed claim ends the run.
        juce::StringArray planned { inputName, outputName, pictureName, editorPictureName, sheetName };

        for (const auto& preset : presets)
            planned.add (presetFolderName + "/" + presetRenderingName (preset));

        if (const auto claimed = record.claim (planned); claimed.failed())
            return claimed;

        const auto inputFile = folder.getChildFile (inputName);
        const auto outputFile = folder.getChildFile (outputName);
        const auto pictureFile = folder.getChildFile (pictureName);
        juce::StringArray written;

        // The input is written first because the main render and each preset render read it from
        // this file.
        if (const auto r = writeWavFile (inputFile, makeDemoInput(), demoSampleRate, OutputFormat::pcm24); r.failed())
            return r;

        written.add (inputName);

        RenderOptions render;
        render.input = inputFile;
        render.output = outputFile;
        render.bundle = options.bundle;
        render.pluginFormat = options.pluginFormat;
        render.blockSize = options.blockSize;
        render.settings = demoSettings();

        if (const auto rendered = run (render, summary.render); rendered.failed())
            return rendered;

        written.add (outputName);

        // Read both back from disk, so the picture shows what the files hold.
        juce::AudioBuffer<float> input, output;
        double inputRate = 0.0, outputRate = 0.0;

        if (const auto r = readAudioFile (inputFile, input, inputRate); r.failed())
            return r;

        if (const auto r = readAudioFile (outputFile, output, outputRate); r.failed())
            return r;

        // 30 ms of the second chord, once its four notes have all come in.
        const auto first = static_cast<int> ((demoChordSeconds + 0.25) * demoSampleRate);
        // 30 ms of samples, which is 1440 at 48 kHz. The caption's last sample is first + length −
        // 1, because the window covers length samples starting at first.
        const auto length = static_cast<int> (0.030 * demoSampleRate);
        const auto caption = "settings: " + settingsText (render.settings) + "\nsamples " + juce::String (first)
                             + " to " + juce::String (first + length - 1) + " of " + juce::String (input.getNumSamples())
                             + " at 48 kHz; grid lines at +-0.5";

        const auto image = drawWaveforms (input, output, demoSampleRate, first, length, caption);

        if (const auto pictured = writePngFile (pictureFile, image); pictured.failed())
            return pictured;

        written.add (pictureName);
        // input.getNumSamples() / demoSampleRate gives the input's length in seconds, shown with
        // one decimal.
        summary.written.add ("input.wav      the demo input: four strummed chords, " + juce::String (input.getNumSamples() / demoSampleRate, 1)
                             + " s, 48 kHz stereo, 24-bit");
        summary.written.add ("output.wav     the input rendered through " + options.bundle.getFileName() + " with the settings above");
        summary.written.add ("waveforms.png  30 ms of input and output, one above the other and overlaid");

        // The editor picture is optional: when none was written, neither the written list nor the
        // summary mentions it, and the demo goes on.
        if (const auto editorPicture = writeEditorPicture (folder, render); editorPicture != juce::File())
        {
            written.add (editorPictureName);
            // "editor.png" is padded to 13 characters and followed by two spaces, so its
            // description starts at column 15, like the other lines.
            summary.written.add (editorPicture.getFileName().paddedRight (' ', 13) + "  the plug-in's editor with these settings");
        }

        // Preset renders come last and reuse the read-back input and the same first and length, so
        // the sheet matches waveforms.png.
        if (const auto r = renderPresets (options, presets, inputFile, input, first, length, summary, written); r.failed())
            return r;

        // Files of an earlier run that this one did not write again (a preset that is gone) would mislead.
        return record.settle (written);
    }
}
