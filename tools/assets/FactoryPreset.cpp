/*
 * Reads factory preset texts into FactoryPreset records and checks each record against a plug-in.
 * A preset text is an XML file with a bare <PARAMETERS> root of <PARAM id value> entries and a
 * leading comment that gives a category line and a description. readFactoryPresets reads a folder
 * in file-name order through readFactoryPreset and stops at the first faulty file. checkPreset
 * then tests one record against an AudioProcessor's parameters and bump layout. stateBlock turns a
 * record's raw text into bytes: an encoded header, the UTF-8 text and a zero byte. The last three
 * functions return identity values taken from the build's JucePlugin macros.
 */
#include "FactoryPreset.h"

#include "StateBlock.h"
#include "ToolFiles.h"
#include "engine/EngineConstants.h"
#include "editor/HandleLayout.h"

#include <cmath>
#include <cstdlib>

namespace kestrine::assets
{
    namespace
    {
        const juce::String textSuffix { ".xml" };
        const juce::String categoryKey { "Category:" };
        // 1 << 20 is 1,048,576 bytes, passed to readWholeFile as its byte limit.
        constexpr juce::int64 maximumPresetTextBytes = 1 << 20;   // a preset text is a few hundred bytes

        // Each fault message starts with the file's name, e.g. "warm.xml: the leading comment has
        // no description".
        juce::Result failure (const juce::File& file, const juce::String& fault)
        {
            return juce::Result::fail (file.getFileName() + ": " + fault);
        }

        /** A whole text that is a finite decimal number, nothing before or after it. */
        std::optional<double> parseNumber (const juce::String& text)
        {
            // Trimmed first, so surrounding spaces are accepted; an empty or all-space text gives
            // nothing.
            const auto utf8 = text.trim().toStdString();

            if (utf8.empty())
                return std::nullopt;

            char* end = nullptr;
            const auto value = std::strtod (utf8.c_str(), &end);

            // strtod must consume every character: "1.5" gives 1.5, but "1.5dB" stops at 'd' and
            // is refused; "inf" and "nan" parse but fail isfinite.
            if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
                return std::nullopt;

            return value;
        }

        /** The text of the first comment before the root element, or an empty string. */
        juce::String leadingComment (const juce::String& text)
        {
            // Only a comment that opens before the first "<PARAMETERS" counts; if that tag is
            // absent, the first comment anywhere counts.
            const auto open = text.indexOf ("<!--");
            const auto root = text.indexOf ("<PARAMETERS");

            if (open < 0 || (root >= 0 && open > root))
                return {};

            const auto close = text.indexOf (open, "-->");
            // open + 4 skips "<!--", so "<!-- Category: Bass\nDeep -->" yields " Category:
            // Bass\nDeep ". An unclosed comment yields an empty string.
            return close < 0 ? juce::String() : text.substring (open + 4, close);
        }

        const juce::RangedAudioParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& id)
        {
            // Linear scan; parameters that are not RangedAudioParameter are skipped, because only
            // those give an ID and a range here.
            for (auto* parameter : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
                    return ranged;

            return nullptr;
        }
    }

    std::optional<double> FactoryPreset::valueOf (const juce::String& parameterId) const
    {
        // Returns the first match; a record may hold an ID twice, which only checkPreset refuses.
        for (const auto& [id, value] : values)
            if (id == parameterId)
                return value;

        return std::nullopt;
    }

    juce::MemoryBlock FactoryPreset::stateBlock() const
    {
        const auto utf8 = text.toStdString();
        // The header gets the UTF-8 byte length without the terminator; for "abc" the block is the
        // header, then 'a', 'b', 'c', then one zero byte.
        const auto header = state::encodeHeader (static_cast<std::uint32_t> (utf8.size()));

        juce::MemoryBlock block (header.data(), header.size());
        block.append (utf8.data(), utf8.size());
        const char terminator = 0;
        block.append (&terminator, 1);
        return block;
    }

    juce::Result readFactoryPreset (const juce::File& file, FactoryPreset& preset)
    {
        // Fills a local record and moves it into preset only after every check passes, so on
        // failure the caller's preset is left as it was.
        FactoryPreset read;
        read.name = file.getFileNameWithoutExtension();

        juce::MemoryBlock bytes;

        if (const auto loaded = kestrine::render::readWholeFile (file, maximumPresetTextBytes, "preset text", bytes); loaded.failed())
            return loaded;

        // As the framework reads a text file: UTF-8, or UTF-16 after its byte-order mark.
        juce::MemoryInputStream stream (bytes, false);
        read.text = stream.readEntireStreamAsString();

        juce::XmlDocument document (read.text);
        const auto root = document.getDocumentElement();

        if (root == nullptr)
            return failure (file, "not well-formed XML: " + document.getLastParseError());

        if (! root->hasTagName ("PARAMETERS"))
            return failure (file, "the root element is <" + root->getTagName() + ">, not <PARAMETERS>");

        if (root->getNumAttributes() != 0)
            return failure (file, "<PARAMETERS> carries attributes, which the plug-in would keep in every saved state");

        // Any child other than a PARAM with both attributes refuses the whole file; values keep
        // file order.
        for (const auto* entry : root->getChildIterator())
        {
            if (! entry->hasTagName ("PARAM") || ! entry->hasAttribute ("id") || ! entry->hasAttribute ("value"))
                return failure (file, "every entry must be <PARAM id=\"...\" value=\"...\"/>");

            const auto id = entry->getStringAttribute ("id");
            const auto value = parseNumber (entry->getStringAttribute ("value"));

            if (! value.has_value())
                return failure (file, "the value of " + id + " is not a number: \"" + entry->getStringAttribute ("value") + "\"");

            read.values.emplace_back (id, *value);
        }

        // Lines are trimmed and blank ones dropped. The first line starting "Category:" gives the
        // category; every other line, later "Category:" lines included, joins the description with
        // single spaces. Lines "Warm pad", "Category: Pads", "slow attack" give category "Pads"
        // and description "Warm pad slow attack".
        juce::StringArray lines;
        lines.addLines (leadingComment (read.text));
        lines.trim();
        lines.removeEmptyStrings();

        for (const auto& line : lines)
        {
            if (line.startsWith (categoryKey) && read.category.isEmpty())
                read.category = line.fromFirstOccurrenceOf (categoryKey, false, false).trim();
            else
                read.description << (read.description.isEmpty() ? "" : " ") << line;
        }

        // A bare "Category:" line leaves the category empty, so a later "Category:" line can still
        // fill it; otherwise the file is refused here.
        if (read.category.isEmpty())
            return failure (file, "the leading comment has no \"Category:\" line");

        if (read.description.isEmpty())
            return failure (file, "the leading comment has no description");

        preset = std::move (read);
        return juce::Result::ok();
    }

    juce::Result readFactoryPresets (const juce::File& folder, std::vector<FactoryPreset>& presets)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*" + textSuffix);

        if (files.isEmpty())
            return juce::Result::fail ("no preset texts (*" + textSuffix + ") in " + folder.getFullPathName());

        // Sorting by name gives the same order whatever order the file system lists the files in;
        // juce::String compares case-sensitively.
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

        std::vector<FactoryPreset> read;

        // The first failure is returned as it is; presets is replaced only after every file has
        // been read.
        for (const auto& file : files)
        {
            FactoryPreset preset;

            if (const auto r = readFactoryPreset (file, preset); r.failed())
                return r;

            read.push_back (std::move (preset));
        }

        presets = std::move (read);
        return juce::Result::ok();
    }

    juce::Result checkPreset (const FactoryPreset& preset, juce::AudioProcessor& processor)
    {
        const auto fail = [&preset] (const juce::String& fault) { return juce::Result::fail (preset.name + ": " + fault); };

        for (const auto& [id, value] : preset.values)
        {
            const auto* parameter = parameterNamed (processor, id);

            if (parameter == nullptr)
                return fail ("\"" + id + "\" is no parameter of the plug-in");

            // The range supplies the inclusive bounds and the step. With a step of 0.5, a value of
            // 2.3 snaps to 2.5, differs by 0.2 and is refused; 2.5 passes within the 1e-6
            // tolerance.
            const auto range = parameter->getNormalisableRange();

            if (value < range.start || value > range.end)
                return fail (id + " = " + juce::String (value) + " lies outside its range " + juce::String (range.start)
                             + " to " + juce::String (range.end));

            // The plug-in rounds a restored value to the step; a preset says what it gets.
            if (std::abs (static_cast<double> (range.snapToLegalValue (static_cast<float> (value))) - value) > 1.0e-6)
                return fail (id + " = " + juce::String (value) + " is not on its step of " + juce::String (range.interval));

            // Counts this ID over all values, the entry itself included, so each entry costs a
            // full pass.
            int times = 0;

            for (const auto& other : preset.values)
                times += other.first == id ? 1 : 0;

            if (times != 1)
                return fail (id + " is set " + juce::String (times) + " times");
        }

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr
                && ! preset.valueOf (ranged->getParameterID()).has_value())
                return fail ("sets no value for " + ranged->getParameterID()
                             + "; a preset sets every parameter, or loading it would keep whatever was there");

        // One reading per bump, taken from frequency1 and wavelength1, then frequency2 and
        // wavelength2, and so on; a missing value reads as 0.0.
        std::array<BumpReading, numBumps> bumps {};

        for (int k = 0; k < numBumps; ++k)
        {
            const auto suffix = juce::String (k + 1);
            const auto position = preset.valueOf ("frequency" + suffix).value_or (0.0);
            const auto width = preset.valueOf ("wavelength" + suffix).value_or (0.0);

            // Truncated, as the editor reads its sliders.
            bumps[static_cast<size_t> (k)] = { static_cast<int> (position), static_cast<int> (width) };

            // The fit test uses the untruncated values: position 10 with width 15 reaches to -5
            // and is refused, while position + width equal to curvePoints still fits.
            if (position - width < 0.0 || position + width > curvePoints)
                return fail ("bump " + suffix + " (position " + juce::String (position) + ", width " + juce::String (width)
                             + ") does not fit inside the period of " + juce::String (curvePoints) + " points");
        }

        // Overlap is judged on the truncated readings.
        if (bumpsOverlap (bumps))
            return fail ("neighbouring bumps reach into each other; the editor would push them apart when it opens");

        return juce::Result::ok();
    }

    // 16 fixed characters plus two codes of 8 zero-padded uppercase hexadecimal digits make 32
    // digits; a code of 0x41424344 adds "41424344".
    juce::String componentClassId()
    {
        // The framework's component class: two fixed words, then the two four-character codes.
        return "ABCDEF019182FAEB" + juce::String::toHexString (static_cast<juce::uint32> (JucePlugin_ManufacturerCode)).paddedLeft ('0', 8).toUpperCase()
               + juce::String::toHexString (static_cast<juce::uint32> (JucePlugin_PluginCode)).paddedLeft ('0', 8).toUpperCase();
    }

    juce::String pluginName()
    {
        return JucePlugin_Name;
    }

    juce::String pluginCategory()
    {
        return JucePlugin_Vst3Category;
    }
}
