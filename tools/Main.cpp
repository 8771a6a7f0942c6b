/*
 * Entry point of the kestrine-render tool. It parses the arguments and then prints the help, runs
 * the demo, or renders or lists through the render session, and turns each outcome into an exit
 * status. runTool finds the default bundles and presets next to the running executable and parses
 * the command line before JUCE is initialised, so help and command-line errors need no message
 * manager. main wraps runTool in runReportingEscapes, so any exception that escapes prints one
 * error line and ends with exitFailed. A progress bar is shown only while rendering a long file to
 * a terminal.
 */
#include "Demo.h"
#include "EscapeGuard.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
    constexpr int exitFailed = 1;
    constexpr int exitBadCommandLine = 2;
    constexpr double longFileSeconds = 10.0;   // shorter files render too fast for a progress bar
    constexpr int barWidth = 40;

    /** A bar on stderr, redrawn in place whenever another percent is done. */
    class ProgressBar
    {
    public:
        // Turns the fraction into a whole percent clamped to 0–100 and redraws only when that
        // percent changes. For example, 0.257 gives 25%, filled = 25 * 40 / 100 = 10, so the bar
        // shows ten '#' and thirty '.'.
        void operator() (double fraction)
        {
            const auto percent = juce::jlimit (0, 100, static_cast<int> (fraction * 100.0));

            if (percent == shownPercent)
                return;

            shownPercent = percent;
            const auto filled = percent * barWidth / 100;
            std::fprintf (stderr, "\r[%s%s] %3d%%", std::string (static_cast<size_t> (filled), '#').c_str(),
                          std::string (static_cast<size_t> (barWidth - filled), '.').c_str(), percent);

            // Ends the bar's line once it is full, so later output does not continue on the
            // redrawn line.
            if (percent == 100)
                std::fputc ('\n', stderr);

            std::fflush (stderr);
        }

    private:
        // Starts at -1 so the very first call draws the bar, even at 0%.
        int shownPercent = -1;
    };

    /** Seconds of audio in a file, or 0 when it cannot be read (the render then reports why). */
    double durationOf (const juce::File& file)
    {
        // A fresh format manager on each call; this runs at most once per invocation, before the
        // render opens the file itself.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (auto stream = file.createInputStream())
            if (const auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream))))
                return reader->sampleRate > 0.0 ? static_cast<double> (reader->lengthInSamples) / reader->sampleRate : 0.0;

        return 0.0;
    }

    void printError (const juce::String& message)
    {
        // Each carriage return and newline in the message becomes a space, so every error stays on
        // one line after the tool's prefix.
        std::cerr << "kestrine-render: " << message.replaceCharacters ("\r\n", "  ") << std::endl;
    }

    int runDemo (const kestrine::render::RenderOptions& options)
    {
        kestrine::render::DemoSummary summary;
        const auto result = kestrine::render::runDemo (options, summary);

        if (result.failed())
        {
            printError (result.getErrorMessage());
            return exitFailed;
        }

        const auto& r = summary.render;
        // For example, 480000 frames at 48000 Hz give 10 s. The speed ratio divides by
        // renderSeconds floored at 1e-6, so an instant render cannot divide by zero. A rate of
        // 44100 is printed rounded as 44 kHz.
        const auto seconds = static_cast<double> (r.frames) / r.sampleRate;
        std::cout << "Rendered " << juce::String (seconds, 2) << " s of " << juce::roundToInt (r.sampleRate / 1000.0)
                  << " kHz " << (r.channels == 1 ? "mono" : "stereo") << " through the plug-in in "
                  << juce::String (r.renderSeconds, 3) << " s (" << juce::roundToInt (seconds / juce::jmax (1.0e-6, r.renderSeconds))
                  << " x real time; latency " << r.latency << " samples, compensated).\n";

        for (const auto& line : summary.written)
            std::cout << "  " << line << "\n";

        std::cout << "Demo written to " << summary.folder.getFullPathName() << std::endl;
        return 0;
    }

    int runTool (int argc, char* argv[])
    {
        juce::StringArray arguments;

        // Starts at 1 to skip the program name.
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));

        // The running executable's own folder (on Linux /proc/self/exe, so also when the tool was
        // found through PATH), from which the build tree's or the installed bundles are found.
        const auto toolFolder = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getParentDirectory();
        // The compile-time locations of the tool and the items it loads in the build tree, used
        // only through their paths relative to the built tool folder.
        const kestrine::render::BuildLayout built { juce::File (KESTRINE_BUILT_TOOL_FOLDER),
                                                    { { juce::File (KESTRINE_BUILT_VST3_BUNDLE), juce::File (KESTRINE_BUILT_LV2_BUNDLE) },
                                                      juce::File (KESTRINE_BUILT_FACTORY_PRESETS) } };
        const kestrine::render::InstalledLayout installed { KESTRINE_INSTALLED_VST3_BUNDLE, KESTRINE_INSTALLED_LV2_BUNDLE,
                                                            KESTRINE_INSTALLED_FACTORY_PRESETS };
        const auto defaults = kestrine::render::locateDefaults (toolFolder, built, installed);
        const auto& defaultBundles = defaults.bundles;
        const auto parsed = kestrine::render::parseCommandLine (arguments, defaultBundles);

        if (! parsed.ok())
        {
            printError (parsed.error);
            return exitBadCommandLine;
        }

        auto options = parsed.options;
        // Parsing does not set the factory presets, so they are copied in from the located
        // defaults.
        options.factoryPresets = defaults.factoryPresets;

        // Help is handled here, before the JUCE initialiser below is constructed.
        if (options.showHelp)
        {
            std::cout << kestrine::render::helpText (defaultBundles);
            return 0;
        }

        // The host side of VST3 needs JUCE's message manager, as in a DAW.
        const juce::ScopedJuceInitialiser_GUI juce;

        if (options.wantsDemo())
            return runDemo (options);

        ProgressBar bar;
        kestrine::render::ProgressCallback progress;

        // The progress callback stays empty unless a render is wanted, stderr is a terminal and
        // the input lasts at least 10 s. Short-circuiting means the input file is opened only when
        // the first two conditions hold.
        if (options.wantsRender() && isatty (STDERR_FILENO) != 0 && durationOf (options.input) >= longFileSeconds)
            progress = [&bar] (double fraction) { bar (fraction); };

        kestrine::render::RenderSummary summary;
        const auto result = kestrine::render::run (options, summary, progress);

        if (result.failed())
        {
            // A bar may be half drawn when the render fails, so its line is ended before the error
            // is printed.
            if (progress)
                std::fputc ('\n', stderr);

            printError (result.getErrorMessage());
            return exitFailed;
        }

        // A listing is printed only when the session produced one.
        if (summary.parameterListing.isNotEmpty())
            std::cout << summary.parameterListing;

        if (summary.presetListing.isNotEmpty())
            std::cout << summary.presetListing;

        return 0;
    }
}

int main (int argc, char* argv[])
{
    // Any exception out of runTool is reported through printError, and the exit status becomes
    // exitFailed.
    return kestrine::tools::runReportingEscapes ([&] { return runTool (argc, argv); },
                                                 [] (const std::string& message) { printError (juce::String (message)); },
                                                 exitFailed);
}
