/*
 * Renders audio through a hosted plug-in from the command line, and also serves runs that only
 * list presets or parameters or write a state block. A run opens and checks the input, opens the
 * WAV writer, loads the plug-in into a HostedPlugin at the input's sample rate, sets its bus
 * layout and configures it, prepares it and feeds it the audio block by block. Configuration
 * applies a state file, then a preset, then the --set values, so each later step overrides the
 * earlier ones. HostedPlugin keeps the plug-in's format with the sample rate and block size it was
 * loaded at, and sends state and presets through the host helpers differently for VST3 and LV2.
 * Output files are written from inside writeAtomically callbacks.
 */
#include "RenderSession.h"

#include "FactoryPreset.h"
#include "StateBlock.h"
#include "StateReader.h"
#include "VstPresetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kestrine::render
{
    namespace
    {
        // Only the listing and state-writing path loads at this rate; a render loads the plug-in
        // at the input file's own rate.
        constexpr double listingSampleRate = 48000.0;    // for runs that render nothing

        // The largest files read whole. A state block or a preset of this plug-in is a few
        // kilobytes; the bounds only keep a hostile or mistaken file from exhausting the memory.
        constexpr juce::int64 maximumStateFileBytes = 16 << 20;
        // 16 << 20 is 16,777,216 bytes (16 MiB), the same cap as for state files; it also keeps
        // the later casts of sizes to int in range.
        constexpr juce::int64 maximumPresetFileBytes = 16 << 20;
        // 2^30 bytes of floats. For stereo, one frame takes 2 × 4 = 8 bytes, so the cap is
        // 134,217,728 frames, about 46.6 minutes at 48 kHz.
        constexpr juce::int64 maximumAudioBytesInMemory = juce::int64 { 1 } << 30;   // as float samples

        juce::Result fail (const juce::String& message)
        {
            return juce::Result::fail (message);
        }

        // Used only in error text. It must name the same depths that makeWavWriter requests: 32
        // bits for float32 and 24 otherwise.
        juce::String bitsText (OutputFormat format)
        {
            return format == OutputFormat::float32 ? "32-bit float" : "24-bit";
        }

        // Returns a reader, or nullptr with error set to the first check that failed. The checks
        // run from the cheapest (does the file exist) to the most specific (does the header agree
        // with the size), so each message names the real problem.
        std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::String& error)
        {
            if (! file.existsAsFile())
            {
                error = "cannot read input " + file.getFullPathName()
                        + (file.isDirectory() ? ": it is a folder" : ": no such file");
                return nullptr;
            }

            // A file that exists can still fail to open; this gives it its own message rather than
            // "no such file".
            auto stream = file.createInputStream();

            if (stream == nullptr)
            {
                error = "cannot read input " + file.getFullPathName() + ": permission denied or unreadable";
                return nullptr;
            }

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            // By content, not by extension: a WAV file named .dat still reads.
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

            if (reader == nullptr)
            {
                error = "cannot read input " + file.getFullPathName() + ": not a WAV, AIFF or FLAC file";
                return nullptr;
            }

            // Only one or two channels, because setChannelCount can build only mono or stereo bus
            // layouts.
            if (reader->numChannels != 1 && reader->numChannels != 2)
            {
                error = "cannot render " + file.getFullPathName() + ": it has " + juce::String (reader->numChannels)
                        + " channels; only mono and stereo are supported";
                return nullptr;
            }

            // The negated comparison also refuses a NaN rate, which a plain sampleRate <= 0.0
            // would let through.
            if (! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
            {
                error = "cannot read input " + file.getFullPathName() + ": bad sample rate or length";
                return nullptr;
            }

            // An uncompressed file holds every sample its header promises. One that promises
            // more (damaged, unfinished or hostile) would have the render read silence far past
            // the file's end and write an output of that length.
            const auto formatName = reader->getFormatName();
            // Bits are rounded up to whole bytes, so 20-bit stereo takes 2 × 3 = 6 bytes per
            // frame. Example: a 6,000,044-byte file can hold at most 1,000,007 such frames, so a
            // header that claims 2,000,000 is refused. The file size includes the header, so the
            // bound is loose but never too strict.
            const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * ((reader->bitsPerSample + 7) / 8);

            // Only uncompressed formats are checked, since a FLAC file's size does not predict its
            // frame count. The bytesPerFrame > 0 test keeps a zero bit depth from dividing by
            // zero.
            if ((formatName == "WAV file" || formatName == "AIFF file") && bytesPerFrame > 0
                && reader->lengthInSamples > file.getSize() / bytesPerFrame)
            {
                error = "cannot read input " + file.getFullPathName() + ": its header promises "
                        + juce::String (reader->lengthInSamples) + " frames, more than its "
                        + juce::String (file.getSize()) + " bytes hold (a damaged or unfinished file)";
                return nullptr;
            }

            return reader;
        }

        /** A WAV writer over the stream, which it then owns; nullptr when the format is refused. */
        std::unique_ptr<juce::AudioFormatWriter> makeWavWriter (std::unique_ptr<juce::FileOutputStream>& stream,
                                                                double sampleRate, int channels, OutputFormat format)
        {
            // The stream is taken by reference so that ownership moves only on success. On failure
            // the caller's unique_ptr still holds the stream and closes it.
            juce::WavAudioFormat wav;
            // The WAV writer stores 32-bit samples as floats, which gives the float32 output; 24
            // gives integer PCM.
            const auto bits = format == OutputFormat::float32 ? 32 : 24;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));

            // Once the writer owns the stream, releasing it here stops both the writer and the
            // unique_ptr from deleting it.
            if (writer != nullptr)
                stream.release();   // the writer owns it now

            return writer;
        }

        // Used only in the bus-layout error, which is reached only for 1 or 2 channels.
        juce::String channelName (int channels)
        {
            return channels == 1 ? "mono" : "stereo";
        }

        /** Processes the reader's audio through the plug-in into the writer. */
        juce::Result process (HostedPlugin& host, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                              const RenderOptions& options, RenderSummary& summary, const ProgressCallback& progress)
        {
            // The plug-in has already been laid out by setChannelCount and prepared with
            // options.blockSize, so no block passed to it is ever longer than that size.
            auto& plugin = host.instance();
            const auto channels = static_cast<int> (reader.numChannels);
            const auto processedChannels = host.processingChannels();
            const auto frames = reader.lengthInSamples;
            // With compensation on, the plug-in runs latency samples past the input's end and the
            // first latency output samples are dropped. Example: 1000 frames, latency 64 and
            // blocks of 512 give blocks of 512, 512 and 40 samples. Writes are 448, 512 and 40
            // samples, which is 1000 in all. A negative latency report is treated as zero.
            const auto latency = options.compensateLatency ? juce::jmax (0, plugin.getLatencySamples()) : 0;
            const auto total = frames + latency;

            // Wide enough for both the file's channels and the plug-in's. This leaves room to copy
            // a mono input onto a second channel for a plug-in that only processes stereo.
            juce::AudioBuffer<float> block (juce::jmax (channels, processedChannels), options.blockSize);
            juce::MidiBuffer midi;
            juce::int64 processed = 0;
            const auto started = juce::Time::getMillisecondCounterHiRes();

            while (processed < total)
            {
                // The length never exceeds options.blockSize, so the cast to int cannot overflow;
                // only the last block is shorter.
                const auto length = static_cast<int> (juce::jmin<juce::int64> (options.blockSize, total - processed));
                // Clearing every block makes the tail, a partial last block and any channel the
                // file does not fill start out as silence.
                block.clear();

                // Past the end of the input the plug-in gets silence: the tail that makes up
                // for the samples dropped at the start.
                if (processed < frames)
                {
                    // On the last input block fewer frames may remain than length; the rest of the
                    // block stays silent.
                    const auto fromInput = static_cast<int> (juce::jmin<juce::int64> (length, frames - processed));

                    if (! reader.read (&block, 0, fromInput, processed, true, true))
                        return fail ("cannot read input " + options.input.getFullPathName() + " at sample "
                                     + juce::String (processed));

                    // A mono signal through a stereo-only plug-in: the same signal on both
                    // channels, which the engine's mono sum reads as the signal itself.
                    for (int channel = channels; channel < processedChannels; ++channel)
                        block.copyFrom (channel, 0, block, 0, 0, fromInput);
                }

                // A non-owning view over the same channel memory, narrowed to exactly the
                // plug-in's channel count and this block's length.
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), processedChannels, length);
                // Cleared each block so that events the plug-in leaves in the buffer are not fed
                // back to it.
                midi.clear();
                plugin.processBlock (view, midi);

                // Only the file's own channels are written, so a mono input gives mono output even
                // when the plug-in processed stereo.
                const juce::AudioBuffer<float> written (block.getArrayOfWritePointers(), channels, length);
                // The number of samples in this block that still fall inside the latency; it is 0
                // once processed passes the latency and the whole block when the block lies
                // entirely within it.
                const auto skip = static_cast<int> (juce::jlimit<juce::int64> (0, length, latency - processed));

                // A block made up wholly of latency writes nothing.
                if (skip < length && ! writer.writeFromAudioSampleBuffer (written, skip, length - skip))
                    return fail ("cannot write output " + options.output.getFullPathName() + " (disk full?)");

                processed += length;

                // Reports the fraction done, reaching 1.0 after the last block.
                if (progress)
                    progress (static_cast<double> (processed) / static_cast<double> (juce::jmax<juce::int64> (1, total)));
            }

            summary.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            // processed equals frames + latency, so this is the input's length; the dropped count
            // is the clamped latency, or 0 with compensation off.
            summary.frames = processed - latency;
            summary.droppedFrames = latency;
            return juce::Result::ok();
        }

        /** The preset's name and category from its "Info" chunk, where it has them. */
        void readMetaInfo (const kestrine::vstpreset::Preset& preset, PresetEntry& entry)
        {
            // Without an Info chunk the entry keeps its file name and an empty category.
            const auto* info = preset.find (kestrine::vstpreset::metaInfoId);

            if (info == nullptr)
                return;

            // The chunk is not null-terminated, so its size is given explicitly.
            const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (info->data.data()), static_cast<int> (info->data.size()));

            if (const auto xml = juce::parseXML (text))
            {
                for (const auto* attribute : xml->getChildWithTagNameIterator ("Attr"))
                {
                    const auto id = attribute->getStringAttribute ("id");

                    // An empty Name attribute leaves the file name in place. A MusicalCategory is
                    // taken even when it is empty.
                    if (id == "Name" && attribute->getStringAttribute ("value").isNotEmpty())
                        entry.name = attribute->getStringAttribute ("value");
                    else if (id == "MusicalCategory")
                        entry.category = attribute->getStringAttribute ("value");
                }
            }
        }

        juce::Result configure (HostedPlugin& host, const RenderOptions& options)
        {
            // State, then preset, then --set: a --set value wins over the preset, and the preset
            // wins over the state file. The first failure ends configuration with the earlier
            // steps already applied.
            if (options.stateToLoad != juce::File())
            {
                const auto loaded = host.loadState (options.stateToLoad);

                if (loaded.failed())
                    return loaded;
            }

            if (options.preset.isNotEmpty())
            {
                juce::File presetFile;

                // findPreset accepts either a path or a factory preset name and returns the file
                // to load.
                if (const auto found = findPreset (options.preset, options.factoryPresets, presetFile); found.failed())
                    return found;

                if (const auto loaded = host.loadPreset (presetFile); loaded.failed())
                    return loaded;
            }

            return host.applySettings (options.settings);
        }
    }

    //==============================================================================
    HostedPlugin::HostedPlugin (host::PluginFormat formatToUse, std::unique_ptr<juce::AudioPluginInstance> instance,
                                double sampleRate, int blockSize)
        : format (formatToUse),
          plugin (std::move (instance)),
          table (describeParameters (*plugin)),
          loadedSampleRate (sampleRate),
          loadedBlockSize (blockSize)
    {
    }

    // On failure it returns nullptr and leaves host::loadPlugin's message in error.
    std::unique_ptr<HostedPlugin> HostedPlugin::load (host::PluginFormat format, const juce::File& bundle,
                                                      double sampleRate, int blockSize, juce::String& error)
    {
        auto instance = host::loadPlugin (format, bundle, sampleRate, blockSize, error);

        if (instance == nullptr)
            return nullptr;

        // The constructor builds the parameter table from *plugin in its initialiser list. Since
        // members initialise in declaration order, plugin must be declared before table.
        return std::unique_ptr<HostedPlugin> (new HostedPlugin (format, std::move (instance), sampleRate, blockSize));
    }

    // Requests the same layout on input and output. A mono layout that an LV2 plug-in refuses
    // falls back to stereo processing, with process copying the signal to both channels; any other
    // refusal is an error. process reads processedChannels afterwards.
    juce::Result HostedPlugin::setChannelCount (int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        // Success records the file's channel count as the processing width.
        if (plugin->setBusesLayout (layout))
        {
            processedChannels = channels;
            return juce::Result::ok();
        }

        if (channels == 1 && format == host::PluginFormat::lv2)
        {
            processedChannels = 2;   // its ports are stereo: the mono signal goes to both
            return juce::Result::ok();
        }

        return fail ("the plug-in refused a " + channelName (channels) + " bus layout");
    }

    // Every setting is resolved before any is applied, so one bad identifier or value fails the
    // call with no parameter changed.
    juce::Result HostedPlugin::applySettings (const std::vector<ParameterSetting>& settings)
    {
        std::vector<ResolvedSetting> resolved;

        for (const auto& setting : settings)
        {
            auto r = resolveSetting (table, setting);

            if (! r.ok())
                return fail (r.error);

            resolved.push_back (r);
        }

        // On the message thread and before processing starts, the VST3 host hands each value to
        // the plug-in's controller at once, which sets the plug-in's own parameter. The LV2 host
        // sends them in its next process call: preparing delivers them, so that a state saved
        // next holds them too.
        for (const auto& r : resolved)
            plugin->getParameters()[table[static_cast<size_t> (r.tableIndex)].hostIndex]->setValue (r.normalisedValue);

        // Skipped when nothing was set, so an LV2 instance is not prepared again for no reason.
        if (format == host::PluginFormat::lv2 && ! resolved.empty())
            host::prepare (*plugin, format, loadedSampleRate, loadedBlockSize);

        return juce::Result::ok();
    }

    // A VST3 file may be either the host's own state (the binary XML tagged VST3PluginState),
    // which is handed over whole, or a bare Kestrine block. An LV2 load accepts only the bare
    // block.
    juce::Result HostedPlugin::loadState (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (const auto read = readWholeFile (file, maximumStateFileBytes, "state file", data); read.failed())
            return read;

        // The cast is in range because readWholeFile caps the file at 16 MiB.
        const auto size = static_cast<int> (data.getSize());

        if (format == host::PluginFormat::vst3)
        {
            if (const auto hostState = juce::AudioProcessor::getXmlFromBinary (data.getData(), size);
                hostState != nullptr && hostState->hasTagName ("VST3PluginState"))
            {
                plugin->setStateInformation (data.getData(), size);
                return juce::Result::ok();
            }
        }

        // A block the plug-in would ignore (too short, another magic number, a length field of
        // zero or less, text that is no well-formed parameter tree) is refused rather than
        // reported loaded.
        if (state::readStateBlock (data.getData(), size) == nullptr)
            return fail ("state file " + file.getFullPathName() + " is not a Kestrine state block");

        // The block goes to the plug-in the way a host restores a project.
        host::restoreStateBlock (*plugin, format, data);
        return juce::Result::ok();
    }

    // readComponentState has already checked the class ID and that the Comp chunk holds a state
    // block before anything reaches the plug-in.
    juce::Result HostedPlugin::loadPreset (const juce::File& presetFile)
    {
        juce::MemoryBlock componentState;

        if (const auto read = readComponentState (presetFile, componentState); read.failed())
            return read;

        // The "Comp" chunk is what the VST3 component's getState wrote: the plug-in's own block
        // and the wrapper's trailer (the bypass). A VST3 host hands all of it to setState; the
        // LV2 holds the plug-in's block alone in its state, and its bypass is a port.
        host::restoreStateBlock (*plugin, format,
                                 format == host::PluginFormat::vst3 ? componentState
                                                                    : host::stateBlockOfComponentState (componentState));
        return juce::Result::ok();
    }

    // An empty block counts as a failure, so writeStateFile is never asked to write a zero-byte
    // state.
    juce::Result HostedPlugin::stateBlock (juce::MemoryBlock& block)
    {
        block = host::saveStateBlock (*plugin, format);
        return block.isEmpty() ? fail ("the plug-in gave no state to write") : juce::Result::ok();
    }

    // Both the write's return value and the stream status after flushing are checked, since a
    // failed flush shows up only in the status.
    juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& block)
    {
        return writeAtomically (file, [&] (std::unique_ptr<juce::FileOutputStream> stream)
        {
            const auto wrote = stream->write (block.getData(), block.getSize());
            stream->flush();

            if (! wrote || stream->getStatus().failed())
                return fail ("cannot write state file " + file.getFullPathName());

            return juce::Result::ok();
        });
    }

    // Passes the format on so that host::prepare can treat VST3 and LV2 each in their own way.
    void HostedPlugin::prepare (double sampleRate, int blockSize)
    {
        host::prepare (*plugin, format, sampleRate, blockSize);
    }

    //==============================================================================
    std::vector<PresetEntry> listPresets (const juce::File& folder)
    {
        // Searches the folder only, not its subfolders. A file that cannot be read or parsed is
        // still listed, under its file name with no category.
        std::vector<PresetEntry> entries;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        {
            PresetEntry entry { file.getFileNameWithoutExtension(), {}, file };
            juce::MemoryBlock bytes;

            if (readWholeFile (file, maximumPresetFileBytes, "preset", bytes).wasOk())
                if (const auto read = kestrine::vstpreset::read (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
                    read.preset.has_value())
                    readMetaInfo (*read.preset, entry);

            entries.push_back (entry);
        }

        // juce::String's < compares case-sensitively. When names repeat, findPreset takes the
        // first one in this order.
        std::sort (entries.begin(), entries.end(), [] (const PresetEntry& a, const PresetEntry& b) { return a.name < b.name; });
        return entries;
    }

    juce::String describePresets (const std::vector<PresetEntry>& presets)
    {
        juce::String text;

        // Each line reads "Name  (Category)", or just the name when there is no category.
        for (const auto& preset : presets)
            text << preset.name << (preset.category.isNotEmpty() ? "  (" + preset.category + ")" : juce::String()) << "\n";

        return text;
    }

    // A path is tried first, against the working directory, and getChildFile also accepts absolute
    // paths. A factory name comes next, compared without case and with the request trimmed, so "
    // warm pad " finds "Warm Pad".
    juce::Result findPreset (const juce::String& nameOrPath, const juce::File& factoryFolder, juce::File& presetFile)
    {
        const auto asPath = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrPath);

        if (asPath.existsAsFile())
        {
            presetFile = asPath;
            return juce::Result::ok();
        }

        const auto factory = listPresets (factoryFolder);

        for (const auto& entry : factory)
        {
            if (entry.name.equalsIgnoreCase (nameOrPath.trim()))
            {
                presetFile = entry.file;
                return juce::Result::ok();
            }
        }

        // Text that looks like a path, ending in .vstpreset or containing a separator, is reported
        // as a missing file instead of an unknown name.
        if (nameOrPath.endsWithIgnoreCase (".vstpreset") || nameOrPath.containsChar (juce::File::getSeparatorChar()))
            return fail ("cannot read preset " + asPath.getFullPathName() + (asPath.isDirectory() ? ": it is a folder" : ": no such file"));

        juce::StringArray names;

        for (const auto& entry : factory)
            names.add (entry.name);

        // Lists the factory names so the user can see what exists, or says that the folder holds
        // none.
        return fail ("unknown preset \"" + nameOrPath + "\"; "
                     + (names.isEmpty() ? "no factory presets in " + factoryFolder.getFullPathName()
                                        : "factory presets: " + names.joinIntoString (", ")));
    }

    // Checks, in order: the file's size, that it parses, that its class ID matches this plug-in's
    // (compared without case), that it has a Comp chunk, and that the chunk holds a state block.
    // On success only the chunk's bytes are copied out.
    juce::Result readComponentState (const juce::File& presetFile, juce::MemoryBlock& componentState)
    {
        const auto where = "preset " + presetFile.getFullPathName();
        juce::MemoryBlock bytes;

        if (const auto read = readWholeFile (presetFile, maximumPresetFileBytes, "preset", bytes); read.failed())
            return read;

        namespace vst = kestrine::vstpreset;
        const auto read = vst::read (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());

        if (! read.preset.has_value())
            return fail (where + " is refused: " + juce::String (read.error));

        const auto classId = juce::String (read.preset->classId);
        const auto ownClassId = kestrine::assets::componentClassId();

        if (! classId.equalsIgnoreCase (ownClassId))
            return fail (where + " is for another plug-in: its class ID is " + classId + ", Kestrine's is " + ownClassId);

        const auto* chunk = read.preset->find (vst::componentStateId);

        if (chunk == nullptr)
            return fail (where + " has no \"Comp\" chunk (the plug-in's state)");

        // The size is tested before the int cast so that a huge chunk cannot wrap round into a
        // small or negative length. readStateBlock gets the whole chunk, wrapper trailer included.
        if (chunk->data.size() > static_cast<size_t> (std::numeric_limits<int>::max())
            || kestrine::state::readStateBlock (chunk->data.data(), static_cast<int> (chunk->data.size())) == nullptr)
            return fail (where + ": its \"Comp\" chunk holds no Kestrine state block");

        componentState.replaceAll (chunk->data.data(), chunk->data.size());
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate)
    {
        // Reads the whole file into memory, using the same checks as a streamed render.
        juce::String error;
        const auto reader = openReader (file, error);

        if (reader == nullptr)
            return fail (error);

        // The first test keeps the frame count within AudioBuffer's int size; the second applies
        // the 1 GiB cap across all channels.
        if (reader->lengthInSamples > std::numeric_limits<int>::max()
            || reader->lengthInSamples * reader->numChannels * static_cast<juce::int64> (sizeof (float)) > maximumAudioBytesInMemory)
            return fail ("input " + file.getFullPathName() + " is too long to hold in memory");

        const auto frames = static_cast<int> (reader->lengthInSamples);
        samples.setSize (static_cast<int> (reader->numChannels), frames);
        sampleRate = reader->sampleRate;

        if (! reader->read (&samples, 0, frames, 0, true, true))
            return fail ("cannot read input " + file.getFullPathName());

        return juce::Result::ok();
    }

    juce::Result writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                               OutputFormat format)
    {
        return writeAtomically (file, [&] (std::unique_ptr<juce::FileOutputStream> stream)
        {
            // Kept because makeWavWriter takes the stream away, and its status still has to be
            // checked after the flush.
            auto* raw = stream.get();
            const auto writer = makeWavWriter (stream, sampleRate, samples.getNumChannels(), format);

            if (writer == nullptr)
                return fail ("cannot write " + file.getFullPathName() + " as " + bitsText (format) + " WAV");

            if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()) || ! writer->flush()
                || raw->getStatus().failed())
                return fail ("cannot write " + file.getFullPathName() + " (disk full?)");

            return juce::Result::ok();
        });
    }

    //==============================================================================
    juce::Result run (const RenderOptions& options, RenderSummary& summary, const ProgressCallback& progress)
    {
        juce::String error;

        // Preset listing comes first, and an empty factory folder fails the whole run even if
        // other work was asked for.
        if (options.listPresets)
        {
            const auto presets = listPresets (options.factoryPresets);

            if (presets.empty())
                return fail ("no factory presets in " + options.factoryPresets.getFullPathName());

            summary.presetListing = describePresets (presets);
        }

        if (! options.wantsRender())
        {
            // Listing presets alone needs no plug-in, so it returns before one is loaded.
            if (options.listPresets && ! options.listParameters && options.stateToSave == juce::File())
                return juce::Result::ok();

            // No audio: load the plug-in only to list its parameters or to write a state block.
            const auto host = HostedPlugin::load (options.resolvedPluginFormat(), options.bundle, listingSampleRate,
                                                  options.blockSize, error);

            if (host == nullptr)
                return fail (error);

            // Taken before configure, so the listing is already in summary even if the
            // configuration that follows fails.
            if (options.listParameters)
                summary.parameterListing = describeTable (host->parameters());

            if (const auto configured = configure (*host, options); configured.failed())
                return configured;

            // With no state file requested, the listing was the only work left.
            if (options.stateToSave == juce::File())
                return juce::Result::ok();

            juce::MemoryBlock state;

            if (const auto taken = host->stateBlock (state); taken.failed())
                return taken;

            return writeStateFile (options.stateToSave, state);
        }

        // The input is checked before the output is opened, so an unreadable input stops the run
        // before any output work starts.
        const auto reader = openReader (options.input, error);

        if (reader == nullptr)
            return fail (error);

        summary.sampleRate = reader->sampleRate;
        summary.channels = static_cast<int> (reader->numChannels);

        return writeAtomically (options.output, [&] (std::unique_ptr<juce::FileOutputStream> stream)
        {
            auto* raw = stream.get();
            // The writer is created before the plug-in loads, so an unsupported rate or format
            // fails without loading it.
            const auto writer = makeWavWriter (stream, reader->sampleRate, summary.channels, options.format);

            if (writer == nullptr)
                return fail ("cannot write " + options.output.getFullPathName() + " as " + bitsText (options.format)
                             + " WAV at " + juce::String (reader->sampleRate) + " Hz");

            const auto host = HostedPlugin::load (options.resolvedPluginFormat(), options.bundle, reader->sampleRate,
                                                  options.blockSize, error);

            if (host == nullptr)
                return fail (error);

            if (options.listParameters)
                summary.parameterListing = describeTable (host->parameters());

            // The layout comes before configure and prepare, so the state, presets and preparation
            // all apply to the final channel width.
            if (const auto layout = host->setChannelCount (summary.channels); layout.failed())
                return layout;

            if (const auto configured = configure (*host, options); configured.failed())
                return configured;

            // The state as configured, before any audio runs; its file is written only once the
            // render has succeeded, so that a failed run leaves no file behind.
            juce::MemoryBlock state;

            // The state is captured before any audio runs but written only after a successful
            // render, so a failed run leaves no state file behind.
            if (options.stateToSave != juce::File())
                if (const auto taken = host->stateBlock (state); taken.failed())
                    return taken;

            host->prepare (reader->sampleRate, options.blockSize);
            // This is the raw value the plug-in reports. process clamps a negative value and
            // ignores it when compensation is off, so it can differ from droppedFrames.
            summary.latency = host->instance().getLatencySamples();

            const auto processed = process (*host, *reader, *writer, options, summary, progress);
            // Resources are released whether processing succeeded or failed, before the result is
            // checked.
            host->instance().releaseResources();

            if (processed.failed())
                return processed;

            // The writer is flushed and the stream's status checked here, since a write error can
            // appear only when buffered data reaches the disk.
            if (! writer->flush() || raw->getStatus().failed())
                return fail ("cannot write output " + options.output.getFullPathName() + " (disk full?)");

            return options.stateToSave != juce::File() ? writeStateFile (options.stateToSave, state) : juce::Result::ok();
        });
    }
}
