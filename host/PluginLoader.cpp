/*
 * Loads a Kestrine plug-in from a VST3 or LV2 bundle through the framework's hosting formats,
 * prepares it for offline rendering, and moves its state in and out as a raw state block.
 * loadPlugin checks the bundle and its format. For LV2 it then refuses when another, differing
 * Kestrine bundle could shadow the requested one, reads the bundle's folder if needed and creates
 * the instance; for VST3 it creates the instance directly. prepare must follow loading. Saving and
 * restoring wrap or unwrap the block: for LV2 it sits in a base-64 Turtle string literal, for VST3
 * in base-64 text under an XML component element.
 */
#include "PluginLoader.h"

#include "StateBlock.h"

namespace kestrine::host
{
    namespace
    {
        // prepare polls the message loop in 2 ms steps for up to this long; a plug-in that keeps
        // reporting zero latency costs the whole wait.
        constexpr int latencyWaitMs = 2000;   // how long to wait for the VST3's latency report

        // The VST3 host's stored state: XML holding the component state in base 64.
        const juce::String vst3StateTag = "VST3PluginState";
        const juce::String vst3ComponentTag = "IComponent";

        /** True when the folder holds an LV2 manifest that describes Kestrine with a binary: the
            plug-in itself, not a bundle of presets that names it as what they apply to. */
        bool describesKestrine (const juce::File& bundle)
        {
            const auto manifest = bundle.getChildFile ("manifest.ttl");

            if (! manifest.existsAsFile())
                return false;

            const auto text = manifest.loadFileAsString();
            // Plain substring tests over the whole text: the URI in angle brackets and lv2:binary
            // may appear anywhere in the file, not necessarily in the same statement.
            return text.contains (juce::String ("<") + JucePlugin_LV2URI + ">") && text.contains ("lv2:binary");
        }

        /** True when both folders hold the same files with the same contents. */
        bool sameFiles (const juce::File& a, const juce::File& b)
        {
            // Only regular files directly in each folder are compared; subfolders are not looked
            // into.
            const auto filesA = a.findChildFiles (juce::File::findFiles, false);
            const auto filesB = b.findChildFiles (juce::File::findFiles, false);

            if (filesA.size() != filesB.size())
                return false;

            for (const auto& file : filesA)
            {
                const auto other = b.getChildFile (file.getFileName());

                if (! file.hasIdenticalContentTo (other))
                    return false;
            }

            return true;
        }

        /** Another Kestrine LV2 bundle, different from the requested one, that an LV2 host
            would meet first (or in no defined order) in the folders it loads. */
        std::optional<juce::File> shadowingBundle (const juce::File& bundle, const juce::FileSearchPath& hostFolders)
        {
            // A copy, so the caller's path stays as it was; the bundle's own parent is searched
            // too, so a sibling Kestrine bundle in the same folder counts. The first differing
            // bundle in folder order is the one reported.
            auto folders = hostFolders;
            folders.add (bundle.getParentDirectory());

            for (int i = 0; i < folders.getNumPaths(); ++i)
            {
                for (const auto& candidate : folders[i].findChildFiles (juce::File::findDirectories, false))
                {
                    // Comparing linked targets keeps a symlink to the requested bundle from
                    // counting as another bundle.
                    if (candidate.getLinkedTarget() == bundle.getLinkedTarget() || ! describesKestrine (candidate))
                        continue;

                    // An identical copy is let through, since whichever one the host loads behaves
                    // the same.
                    if (! sameFiles (candidate, bundle))
                        return candidate;
                }
            }

            return std::nullopt;
        }

        std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format,
                                                           const juce::String& identifier, const juce::File& bundle,
                                                           double sampleRate, int blockSize, juce::String& error)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            // The identifier is the plug-in URI for LV2 and the bundle path for VST3; only the
            // first description found is instantiated.
            format.findAllTypesForFile (found, identifier);

            if (found.isEmpty())
            {
                error = "no " + format.getName() + " plug-in could be loaded from " + bundle.getFullPathName();
                return nullptr;
            }

            juce::String creationError;
            auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, creationError);

            // error is written only on failure; on success the caller's string is left untouched.
            if (instance == nullptr)
                error = "cannot create the plug-in from " + bundle.getFullPathName()
                        + (creationError.isNotEmpty() ? ": " + creationError : juce::String());

            return instance;
        }

        std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, double sampleRate, int blockSize,
                                                            juce::String& error)
        {
            juce::LV2PluginFormat format;

            // Checked before any folder is read, so a shadowing bundle stops the load before any
            // instance is made.
            if (const auto other = shadowingBundle (bundle, format.getDefaultLocationsToSearch()))
            {
                error = "another Kestrine LV2 bundle, " + other->getFullPathName() + ", differs from "
                        + bundle.getFullPathName() + " and an LV2 host may load it instead: remove it or pass it as the bundle";
                return nullptr;
            }

            // The format has read its default folders (an installed bundle's, /usr/lib/lv2, among
            // them) when it was made; reading one again would only make the LV2 library warn on
            // stderr about every plug-in in it.
            const auto folder = bundle.getParentDirectory();
            const auto defaults = format.getDefaultLocationsToSearch();
            bool alreadyRead = false;

            for (int i = 0; i < defaults.getNumPaths(); ++i)
                alreadyRead = alreadyRead || defaults[i] == folder;

            if (! alreadyRead)
                format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);

            return create (format, JucePlugin_LV2URI, bundle, sampleRate, blockSize, error);
        }

        /** The extent of the Turtle string literal that follows the property, or nothing. */
        std::optional<juce::Range<int>> lv2StateLiteral (const juce::String& text)
        {
            const auto name = lv2StateProperty();
            const auto property = text.indexOf (name);

            if (property < 0)
                return std::nullopt;

            // The first quote after the property name opens the literal, whatever lies between
            // them.
            const auto open = text.indexOfChar (property + name.length(), '"');

            if (open < 0)
                return std::nullopt;

            // Turtle allows both the short form "…" and the long form """…""". Base-64 text holds
            // no quotes, so the first closing quote or triple ends it. Example: for <p> """QUJD"""
            // the range spans QUJD in either form.
            const auto longForm = text.substring (open, open + 3) == "\"\"\"";
            const auto start = open + (longForm ? 3 : 1);
            const auto end = longForm ? text.indexOf (start, "\"\"\"") : text.indexOfChar (start, '"');

            if (end < 0)
                return std::nullopt;

            return juce::Range<int> (start, end);
        }

        juce::String textOf (const juce::MemoryBlock& block)
        {
            // The size is passed explicitly, so the state need not be null-terminated.
            return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), static_cast<int> (block.getSize()));
        }
    }

    //==============================================================================
    juce::String formatName (PluginFormat format)
    {
        return format == PluginFormat::lv2 ? "LV2" : "VST3";
    }

    std::optional<PluginFormat> formatFromExtension (const juce::File& bundle)
    {
        if (bundle.hasFileExtension (".vst3"))
            return PluginFormat::vst3;

        if (bundle.hasFileExtension (".lv2"))
            return PluginFormat::lv2;

        return std::nullopt;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (PluginFormat format, const juce::File& bundle,
                                                           double sampleRate, int blockSize, juce::String& error)
    {
        // Prefix for every error after the bundle is found; the not-found case has its own
        // message.
        const auto cannotLoad = "no " + formatName (format) + " plug-in could be loaded from " + bundle.getFullPathName() + ": ";

        if (! bundle.exists())
        {
            error = formatName (format) + " plug-in bundle not found: " + bundle.getFullPathName();
            return nullptr;
        }

        const auto named = formatFromExtension (bundle);

        // Only an extension of the other format is refused here. A bundle with neither extension
        // passes, so an LV2 bundle needs no .lv2 extension, while VST3 is held to .vst3 further
        // down.
        if (named && *named != format)
        {
            error = cannotLoad + "it is " + (*named == PluginFormat::lv2 ? "an LV2" : "a VST3") + " bundle";
            return nullptr;
        }

        if (format == PluginFormat::lv2)
        {
            if (! describesKestrine (bundle))
            {
                error = cannotLoad + "it holds no manifest.ttl naming " + JucePlugin_LV2URI;
                return nullptr;
            }

            return loadLv2 (bundle, sampleRate, blockSize, error);
        }

        // Also true when the bundle has no known extension (nullopt).
        if (named != PluginFormat::vst3)
        {
            error = cannotLoad + "it is not a .vst3 bundle";
            return nullptr;
        }

        juce::VST3PluginFormat vst3;
        return create (vst3, bundle.getFullPathName(), bundle, sampleRate, blockSize, error);
    }

    void prepare (juce::AudioPluginInstance& plugin, PluginFormat format, double sampleRate, int blockSize)
    {
        // Set before prepareToPlay, so the plug-in is prepared knowing it renders offline.
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (sampleRate, blockSize);

        if (format == PluginFormat::lv2)
        {
            // The LV2 host sends parameter changes in the process call and reads the latency
            // port after it; preparing again makes a fresh instance from the state that now
            // holds the changes, and the plug-in's prepareToPlay applies them all at once.
            juce::AudioBuffer<float> none (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 0);
            juce::MidiBuffer midi;
            // Zero samples, with as many channels as the wider side, so that the call carries the
            // pending parameter changes without rendering audio.
            plugin.processBlock (none, midi);
            plugin.prepareToPlay (sampleRate, blockSize);
            return;
        }

        // The VST3 wrapper announces its latency on its own message loop.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (latencyWaitMs);

        // Zero stands for "not yet reported": the loop ends at the first nonzero latency or at the
        // deadline.
        while (plugin.getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    juce::MemoryBlock saveStateBlock (juce::AudioPluginInstance& plugin, PluginFormat format)
    {
        if (format == PluginFormat::lv2)
        {
            juce::MemoryBlock hostState;
            plugin.getStateInformation (hostState);
            const auto text = textOf (hostState);
            juce::MemoryBlock block;

            // An empty block comes back when the literal is missing or its text does not decode as
            // base 64.
            if (const auto literal = lv2StateLiteral (text))
                if (block.fromBase64Encoding (text.substring (literal->getStart(), literal->getEnd())))
                    return block;

            return {};
        }

        // For VST3 the block is cut from the component state, which may hold more than the block.
        return stateBlockOfComponentState (componentState (plugin));
    }

    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);

        // Only state in the framework's binary XML form parses; anything else, or XML without the
        // component child, gives an empty block.
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        {
            if (const auto* component = xml->getChildByName (vst3ComponentTag))
            {
                juce::MemoryBlock state;

                if (state.fromBase64Encoding (component->getAllSubText()))
                    return state;
            }
        }

        return {};
    }

    juce::String lv2StateProperty()
    {
        // The same text is searched for on both save and restore, so both must build it here.
        return juce::String ("<") + JucePlugin_LV2URI + ":StateString>";
    }

    juce::MemoryBlock stateBlockOfComponentState (const juce::MemoryBlock& componentState)
    {
        const auto size = static_cast<juce::int64> (componentState.getSize());

        if (size >= static_cast<juce::int64> (state::overheadBytes))
        {
            const auto* bytes = static_cast<const char*> (componentState.getData());
            const auto magic = juce::ByteOrder::littleEndianInt (bytes);
            // Read as a signed 32-bit value, so a length with its top bit set becomes negative and
            // fails the textLength > 0 test. Widened to 64 bits, so the sum with the overhead
            // cannot overflow.
            const auto textLength = static_cast<juce::int64> (static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4)));
            const auto blockSize = static_cast<juce::int64> (state::overheadBytes) + textLength;

            // Example: a text length of 100 gives a block of overheadBytes + 100 bytes, and any
            // bytes after it are dropped. When the header does not match or the length runs past
            // the end, the whole component state is returned unchanged.
            if (magic == state::magicNumber && textLength > 0 && blockSize <= size)
                return { bytes, static_cast<size_t> (blockSize) };
        }

        return componentState;
    }

    void restoreStateBlock (juce::AudioPluginInstance& plugin, PluginFormat format, const juce::MemoryBlock& block)
    {
        if (format == PluginFormat::lv2)
        {
            // The LV2 host restores Turtle text: take the instance's own and put the block in
            // place of the one it holds.
            juce::MemoryBlock hostState;
            plugin.getStateInformation (hostState);
            auto text = textOf (hostState);

            // When the instance's text holds no literal, nothing is restored and no error is
            // reported.
            if (const auto literal = lv2StateLiteral (text))
            {
                // Only the literal is replaced; prefixes and any other properties stay as the
                // instance wrote them.
                text = text.replaceSection (literal->getStart(), literal->getLength(), block.toBase64Encoding());
                plugin.setStateInformation (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()));
            }

            return;
        }

        // The same shape componentState reads back: the root tag with a component child holding
        // base-64 text. copyXmlToBinary adds the binary header that getXmlFromBinary expects.
        juce::XmlElement wrapper (vst3StateTag);
        wrapper.createNewChildElement (vst3ComponentTag)->addTextElement (block.toBase64Encoding());

        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
        plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    }
}
