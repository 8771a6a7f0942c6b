/*
 * Tests saving and restoring the processor's parameter state as a block made of a binary header
 * followed by single-line XML text, and the XML and number readers underneath. The StateTest
 * fixture moves several parameters away from their defaults and updates the tree, so each restore
 * has a known starting point. Snapshot records every parameter value and the tree text, so a
 * refused block can be shown to change nothing. The table tests follow the same sequence for each
 * row: restore the row's block, check the result, then put the starting tree back with
 * replaceState before the next row. The last test round-trips the state through the built plugin,
 * including its bypass parameter.
 */
#include "PluginHost.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "StateBlock.h"
#include "StateBlockBuilders.h"
#include "StateReader.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace kestrine::test;

namespace
{
    // The thirteen identifiers sorted by byte value. The fresh-block test expects the saved
    // entries in exactly this order.
    constexpr std::array<const char*, 13> idsInCharacterOrder {
        "amplitude1", "amplitude2", "amplitude3", "backColor", "distortion", "drywet",
        "frequency1", "frequency2", "frequency3", "velocity", "wavelength1", "wavelength2", "wavelength3"
    };

    // Copies whatever getStateInformation wrote into a Bytes vector, so blocks can be indexed and
    // compared with ==.
    Bytes saved (CompressorAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
        return Bytes (bytes, bytes + block.getSize());
    }

    // The text begins after headerBytes and its length is the block size minus overheadBytes. This
    // leaves out the header and whatever overhead follows the text, such as the final zero byte
    // checked in the fresh-block test.
    std::string textOf (const Bytes& block)
    {
        return std::string (reinterpret_cast<const char*> (block.data()) + kestrine::state::headerBytes,
                            block.size() - kestrine::state::overheadBytes);
    }

    // Returns nothing, so the tests judge whether a block was taken only from the parameter values
    // and the tree afterwards.
    void restore (CompressorAudioProcessor& processor, const Bytes& block)
    {
        processor.setStateInformation (block.data(), static_cast<int> (block.size()));
    }

    // Reads the plain value in the parameter's own range, not the normalised 0..1 value.
    float valueOf (CompressorAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // setValueNotifyingHost takes a normalised value, so the plain value is first converted
    // through the parameter's range. ASSERT_NE here returns from this helper only, not from the
    // calling test.
    void setValue (CompressorAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Every parameter value and the tree as it stands (without bringing it up to date). */
    struct Snapshot
    {
        // Takes the tree as it stands, without copyState, so a restore that touched only the tree
        // still shows up in the comparison.
        explicit Snapshot (CompressorAudioProcessor& processor)
            : tree (processor.parameters.state.toXmlString())
        {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = valueOf (processor, ParameterIds::all[i]);
        }

        // Both the values and the tree must match. A refused block must not append entries or
        // rewrite attributes either.
        bool operator== (const Snapshot& other) const { return values == other.values && tree == other.tree; }

        // One slot per entry of ParameterIds::all, filled in that order.
        std::array<float, 13> values {};
        juce::String tree;
    };

    /** A processor whose parameters all stand away from their defaults. */
    struct StateTest : ::testing::Test
    {
        // Later tests depend on these values. amplitude1 stays 0.25 on an unknown id, frequency1
        // stays 123 when its entry is missing, and backColor 3 is written back as "3.0".
        void SetUp() override
        {
            setValue (processor, "amplitude1", 0.25f);
            setValue (processor, "frequency1", 123.0f);
            setValue (processor, "wavelength2", 77.0f);
            setValue (processor, "velocity", -0.5f);
            setValue (processor, "distortion", 0.3f);
            setValue (processor, "drywet", 0.6f);
            setValue (processor, "backColor", 3.0f);
            processor.parameters.copyState();   // brings the tree's "value" attributes up to date
        }

        CompressorAudioProcessor processor;
    };

    // Collects each child's "id" property in child order. A child without one gives an empty
    // string.
    std::vector<juce::String> entryIds (const juce::ValueTree& tree)
    {
        std::vector<juce::String> ids;
        for (const auto& child : tree)
            ids.push_back (child.getProperty ("id").toString());
        return ids;
    }

    /** A fresh block's text with one entry's "<PARAM" turned into the start of a processing
        instruction whose target is no name, and a later entry's value quote into its end. */
    std::string hiddenEntriesText()
    {
        // Starts from a fresh processor, so the text has all thirteen entries at their defaults.
        CompressorAudioProcessor fresh;
        auto text = textOf (saved (fresh));
        // Replaces the six characters "<PARAM" of the amplitude2 entry, so a processing
        // instruction opens there whose target starts with a digit.
        text.replace (text.find ("<PARAM id=\"amplitude2\""), 6, "<?9RAM");
        // Replaces the eight characters of backColor's ` value="` with ` value?>`, closing the
        // instruction. Every entry from amplitude2 to backColor would then sit inside it, and the
        // reader must refuse the block rather than drop those entries.
        text.replace (text.find (" value=\"", text.find ("id=\"backColor\"")), 8, " value?>");
        return text;
    }

    // levels counts the elements, root included. For example, nested (3) gives the declaration, a
    // space and `<PARAMETERS><a><a></a></a></PARAMETERS>`.
    std::string nested (int levels)
    {
        std::string text = declaration + " ";
        for (int i = 0; i < levels; ++i)
            text += i == 0 ? "<PARAMETERS>" : "<a>";
        for (int i = levels; --i >= 0;)
            text += i == 0 ? "</PARAMETERS>" : "</a>";
        return text;
    }
}

//==============================================================================
TEST (State, FreshBlockIsHeaderSingleLineTreeAndZero)
{
    CompressorAudioProcessor processor;
    const auto block = saved (processor);

    // Guarantees that the header indexing and back() below stay inside the block.
    ASSERT_GE (block.size(), kestrine::state::overheadBytes);
    EXPECT_EQ ((Bytes (block.begin(), block.begin() + 4)), (Bytes { 0x56, 0x43, 0x32, 0x21 }));
    // The length field N is read little-endian from bytes 4 to 7.
    const auto n = static_cast<std::uint32_t> (block[4] | block[5] << 8 | block[6] << 16 | block[7] << 24);
    // Bytes 0 to 7 hold the magic number and N. So N counts everything after them except one byte,
    // the zero checked next.
    EXPECT_EQ (n, block.size() - 9);
    EXPECT_EQ (block.back(), 0);

    // The expected text has no line breaks: the declaration, one space, then the root.
    std::string expected = declaration + " <PARAMETERS>";
    for (const auto* id : idsInCharacterOrder)
    {
        // The default is normalised, so it is converted to the plain value. It is then formatted
        // through juce::var, the way the saved text writes numbers.
        const auto defaultValue = processor.parameters.getParameter (id)->getDefaultValue();
        const auto plain = processor.parameters.getParameterRange (id).convertFrom0to1 (defaultValue);
        expected += entry (id, juce::var (static_cast<double> (plain)).toString().toStdString());
    }
    expected += "</PARAMETERS>";

    EXPECT_EQ (textOf (block), expected);
}

TEST (State, SavingReplacesTheWholeBlock)
{
    CompressorAudioProcessor processor;
    // A zero-filled block of 100000 bytes before saving. Equal sizes afterwards show that the save
    // replaces the data rather than appending to it or writing over its start.
    juce::MemoryBlock block (100000, true);
    processor.getStateInformation (block);
    EXPECT_EQ (block.getSize(), saved (processor).size());
}

TEST_F (StateTest, RoundTripRestoresEveryParameter)
{
    const auto block = saved (processor);
    const Snapshot before (processor);

    // Moves every parameter to 0.9 normalised, so the restore must actually change them back.
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        processor.parameters.getParameter (ParameterIds::all[i])->setValueNotifyingHost (0.9f);

    restore (processor, block);
    EXPECT_EQ (Snapshot (processor).values, before.values);
    // Saving after the restore gives the same bytes, so a round trip is exact.
    EXPECT_EQ (saved (processor), block);
}

TEST_F (StateTest, AppendsACurrentEntryForAParameterTheBlockLacks)
{
    // Every entry except backColor, all with the value 0.1.
    std::string entries;
    for (const auto* id : idsInCharacterOrder)
        if (std::strcmp (id, "backColor") != 0)
            entries += entry (id, "0.1");

    restore (processor, blockOf (documentWith (entries)));

    // backColor has no entry in the block, so it keeps the fixture's value.
    EXPECT_EQ (valueOf (processor, "backColor"), 3.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "drywet"), 0.1f);

    const auto ids = entryIds (processor.parameters.state);
    // Twelve restored entries plus the one appended for backColor.
    ASSERT_EQ (ids.size(), 13u);
    EXPECT_EQ (ids.back(), "backColor");
    // The appended entry carries the current value, written as "3.0".
    EXPECT_EQ (processor.parameters.state.getChild (12).getProperty ("value").toString(), "3.0");
    EXPECT_NE (textOf (saved (processor)).find (entry ("backColor", "3.0") + "</PARAMETERS>"), std::string::npos);
}

TEST_F (StateTest, MissingEntriesFollowTheRestoredOnesInIdentifierOrder)
{
    // Only two entries, and not in identifier order.
    restore (processor, blockOf (documentWith (entry ("velocity", "0.5") + entry ("amplitude2", "0.1"))));

    const auto ids = entryIds (processor.parameters.state);
    // The two restored entries keep their block order. The other eleven follow in the order of
    // idsInCharacterOrder.
    const std::vector<juce::String> expected { "velocity", "amplitude2", "amplitude1", "amplitude3", "backColor",
                                               "distortion", "drywet", "frequency1", "frequency2", "frequency3",
                                               "wavelength1", "wavelength2", "wavelength3" };
    EXPECT_EQ (ids, expected);
    // Parameters absent from the block keep their current values.
    EXPECT_EQ (valueOf (processor, "amplitude1"), 0.25f);
    EXPECT_EQ (valueOf (processor, "frequency1"), 123.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "velocity"), 0.5f);
}

TEST_F (StateTest, UnknownEntriesOrderAndExtraAttributesSurviveARestoreAndASave)
{
    // Covers an escaped root attribute, "value" before "id" within an entry, an unknown id and an
    // unknown element.
    const std::string text = declaration + " <PARAMETERS author=\"someone &amp; co\">"
                           + "<PARAM value=\"0.2\" id=\"amplitude1\"/>"
                           + "<PARAM id=\"future\" value=\"3\"/>"
                           + "<OTHER note=\"kept\"/>";
    restore (processor, blockOf (text + "</PARAMETERS>"));

    // The saved value is the parameter's float written back, so only the order is compared.
    const auto again = textOf (saved (processor));
    // rfind at position 0 checks that the saved text starts with this prefix. The escape is
    // written back as it came in.
    EXPECT_EQ (again.rfind (declaration + " <PARAMETERS author=\"someone &amp; co\"><PARAM value=\"", 0), 0u) << again;
    // The attribute order of the first entry, the unknown entry and the unknown element all follow
    // in their original order.
    EXPECT_NE (again.find ("\" id=\"amplitude1\"/><PARAM id=\"future\" value=\"3\"/><OTHER note=\"kept\"/>"), std::string::npos) << again;
    EXPECT_FLOAT_EQ (valueOf (processor, "amplitude1"), 0.2f);
}

TEST_F (StateTest, NamesWithNonAsciiLettersAreTakenAndSavedAgain)
{
    // Element and attribute names made of multi-byte UTF-8 sequences, on the root, on an entry and
    // as an element of their own.
    const std::string names = "<PARAMETERS gr\xc3\xb6\xc3\x9f" "e=\"1\"><PARAM id=\"amplitude1\" value=\"0.2\" \xc3\xbc" "nit=\"dB\"/><\xce\xa9mega/>";
    restore (processor, blockOf (declaration + " " + names + "</PARAMETERS>"));

    EXPECT_FLOAT_EQ (valueOf (processor, "amplitude1"), 0.2f);
    const auto again = textOf (saved (processor));
    EXPECT_EQ (again.rfind (declaration + " <PARAMETERS gr\xc3\xb6\xc3\x9f" "e=\"1\"><PARAM id=\"amplitude1\" value=\"", 0), 0u) << again;
    // The non-ASCII names are written back byte for byte.
    EXPECT_NE (again.find ("\" \xc3\xbc" "nit=\"dB\"/><\xce\xa9mega/>"), std::string::npos) << again;
}

//==============================================================================
// Every row of the failure table: a block, and whether it is taken. An accepted row names a
// parameter and the value it must have afterwards; a refused row must change nothing at all.
TEST_F (StateTest, FollowsTheFailureTable)
{
    // The one valid text. Most rows below damage either it or its framing.
    const auto valid = documentWith (entry ("amplitude1", "-0.2"));
    auto swapped = blockOf (valid);
    // These two swaps reverse the four magic bytes.
    std::swap (swapped[0], swapped[3]);
    std::swap (swapped[1], swapped[2]);
    auto cutValid = blockOf (valid);
    // Keeps only the header: the magic number and N, with no text at all.
    cutValid.resize (8);

    // A null id marks a refused row. Otherwise expected is the plain value the parameter must have
    // afterwards.
    struct Row { const char* name; Bytes block; const char* id; float expected; };
    // The expected values show the rules. A value above or below the range takes the range's end
    // or start. 0.123 snaps to 0.12. An unreadable value counts as 0 and is then limited to
    // wavelength1's range start, 5. A missing entry leaves the current value. N may claim more
    // than the block holds, but only when the text is complete.
    const std::vector<Row> rows {
        { "empty block",                 {},                                           nullptr, 0 },
        { "eight bytes",                 cutValid,                                     nullptr, 0 },
        { "plain XML without header",    Bytes (valid.begin(), valid.end()),           nullptr, 0 },
        { "magic number byte-swapped",   swapped,                                      nullptr, 0 },
        { "N zero",                      blockOf (valid, 0),                           nullptr, 0 },
        { "N negative",                  blockOf (valid, -5),                          nullptr, 0 },
        { "N beyond the block, text whole", blockOf (valid, 0x7fffffff, false),        "amplitude1", -0.2f },
        { "N beyond the block, text cut",   blockOf (valid.substr (0, valid.size() - 4), 0x7fffffff, false), nullptr, 0 },
        { "N shorter than the text",     blockOf (valid, static_cast<std::int32_t> (valid.size() - 1)), nullptr, 0 },
        { "text starts with zero",       blockOf (std::string (1, '\0') + valid),      nullptr, 0 },
        { "not well-formed",             blockOf (declaration + " <PARAMETERS><PARAM id=\"amplitude1\" value=\"0.1\""), nullptr, 0 },
        { "other root tag",              blockOf (documentWith (entry ("amplitude1", "0.1"), "STATE")), nullptr, 0 },
        { "lower-case root tag",         blockOf (documentWith (entry ("amplitude1", "0.1"), "parameters")), "amplitude1", 0.1f },
        { "unknown id",                  blockOf (documentWith (entry ("nothing", "0.4"))), "amplitude1", 0.25f },
        { "entry without value",         blockOf (documentWith ("<PARAM id=\"amplitude1\"/>")), "amplitude1", 0.0f },
        { "value above the range",       blockOf (documentWith (entry ("amplitude1", "7"))), "amplitude1", 0.5f },
        { "value between steps",         blockOf (documentWith (entry ("amplitude1", "0.123"))), "amplitude1", 0.12f },
        { "value below the range",       blockOf (documentWith (entry ("frequency1", "-40"))), "frequency1", 0.0f },
        { "value no number",             blockOf (documentWith (entry ("wavelength1", "wide"))), "wavelength1", 5.0f },
        { "parameter without entry",     blockOf (documentWith ("")),                  "frequency1", 123.0f },
    };

    // Taken once, after SetUp, as the state every row starts from.
    const Snapshot start (processor);

    for (const auto& row : rows)
    {
        restore (processor, row.block);

        if (row.id == nullptr)
        {
            // Uses == so that the tree is compared as well as the values.
            EXPECT_TRUE (Snapshot (processor) == start) << row.name;
        }
        else
        {
            EXPECT_NEAR (valueOf (processor, row.id), row.expected, 1.0e-6f) << row.name;
            restore (processor, saved (processor));   // a saved block is always taken back
        }

        // Put the starting state back for the next row.
        processor.parameters.replaceState (juce::ValueTree::fromXml (start.tree));
        // ASSERT ends the test if the reset fails, so later rows are not judged from a wrong
        // starting state.
        ASSERT_EQ (Snapshot (processor).values, start.values) << row.name;
    }
}

TEST_F (StateTest, ARestoredStateReachesTheEngineAndGlides)
{
    // Prepares the processor so that the block below runs at a known sample rate.
    processor.prepareToPlay (48000.0, 512);
    // Shows that the fixture's distortion value already reached the engine's mirror before the
    // restore.
    ASSERT_FLOAT_EQ (processor.distortion.current.load(), 0.3f);

    restore (processor, blockOf (documentWith (entry ("distortion", "-0.5") + entry ("drywet", "0.2")
                                               + entry ("frequency1", "300") + entry ("velocity", "0")
                                               + entry ("backColor", "5"))));

    // Targets take the restored values at once, before any audio is processed.
    EXPECT_FLOAT_EQ (processor.distortion.target.load(), -0.5f);
    EXPECT_FLOAT_EQ (processor.dryWet.target.load(), 0.2f);
    EXPECT_FLOAT_EQ (processor.distortion.current.load(), 0.3f);   // glides, no jump
    // The first bump's position follows frequency1.
    EXPECT_FLOAT_EQ (processor.bumps[0].position.load(), 300.0f);
    // A restored backColor of 5 shows up as background index 6.
    EXPECT_EQ (processor.backgroundIndex.load(), 6);

    // The curve builders put the first bump back at its restored position within a tick.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ProcessorTestAccess::currentBumpCentres (processor)[0] == 300; }));

    // One block with a sine on the left channel and silence on the right.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, std::sin (0.05f * static_cast<float> (i))), buffer.setSample (1, i, 0.0f);
    processor.processBlock (buffer, midi);

    // After one block, distortion has moved from 0.3 toward -0.5 but has not passed it.
    const float distortion = processor.distortion.current.load();
    EXPECT_LT (distortion, 0.3f);
    EXPECT_GE (distortion, -0.5f);
}

//==============================================================================
// Blocks from a damaged or crafted project file, some of which hung or flooded earlier
// readers. A refused row must change nothing at all; an accepted row names a parameter and
// the value it must have afterwards, and every other parameter keeps its value. The slowest
// restore is printed for the record; speed is no pass/fail matter here.
TEST_F (StateTest, HandlesHostileBlocks)
{
    // 80000 distinct attribute names on the root, a count the reader must refuse.
    std::string manyNames = declaration + " <PARAMETERS";
    for (int i = 0; i < 80000; ++i)
        manyNames += " a" + std::to_string (i) + "=''";
    manyNames += "/>";

    // The same attribute name repeated 80000 times, which is refused as a repeated attribute.
    std::string sameName = declaration + " <PARAMETERS";
    for (int i = 0; i < 80000; ++i)
        sameName += " a=''";
    sameName += "/>";

    // 100000 escapes in one root attribute. The row expects the block to be taken, with no entry
    // changing any value.
    std::string references = declaration + " <PARAMETERS a='";
    for (int i = 0; i < 100000; ++i)
        references += "&amp;";
    references += "'/>";

    // Character data, processing instructions and comments mixed, filling the text up to its limit.
    const std::string mixed = "text<?pi data?>more<!-- c -->";
    // Each filler stops once it reaches half the text limit less 500 bytes. It can overshoot by at
    // most 28 bytes, because mixed is 29 bytes long. Two fillers therefore stay at least 944 bytes
    // under maximumTextBytes, which leaves room for the declaration, the root and the entry.
    std::string filler;
    while (filler.size() < kestrine::state::maximumTextBytes / 2 - 500)
        filler += mixed;

    // A valid amplitude1 entry shared by the rows that wrap it in other content.
    const std::string entryOf1 = entry ("amplitude1", "0.2");

    // Found by fuzzing: an exponent too long for the int in which the framework's reading of
    // numbers keeps it (undefined behaviour there). Read as written, the number is beyond any
    // double: an infinity, which takes the end of the range.
    juce::MemoryOutputStream longExponent;
    juce::Base64::convertFromBase64 (longExponent, "VkMyIf///388P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEYtTUFSQU1FVEVSUzgiPz4gPFBBUkFNRVRFUlM+"
                                     "PFBBUkFNIGlkPSJhbXBsaXR1ZGUxIiB2YWx1ZT0iMDg4ODhlODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4"
                                     "ODg4ODg4ODg4ODg4ODg4ODg4ODAuMCIvPjxQQVJBTSBpZD0iZGlzdDAiLz48L1BBUkFNRVRFUlM+");
    const auto* longExponentBytes = static_cast<const std::uint8_t*> (longExponent.getData());
    // Checks that the decoded block starts with the expected magic bytes, so the row reaches the
    // text reader rather than being refused by the header check.
    ASSERT_EQ (std::string (reinterpret_cast<const char*> (longExponentBytes), 4), "VC2!");

    struct Row { const char* name; Bytes block; const char* id; float expected; };
    // The expected values show the rules. A million digits read as 0.11 after snapping. An
    // infinite value takes amplitude1's range end, 0.5. A negative exponent too long for an int
    // gives zero. Instructions and text around entries do not stop the entries being read.
    const std::vector<Row> rows {
        { "50000 levels deep",            blockOf (nested (50000)),                                 nullptr, 0 },
        { "one level past the limit",     blockOf (nested (kestrine::state::maximumElementLevels + 1)), nullptr, 0 },
        { "self-referring entity",        blockOf ("<!DOCTYPE a [<!ENTITY e \"&&e;\">]><PARAMETERS x=\"&e;\"/>"), nullptr, 0 },
        { "undeclared entity",            blockOf (documentWith ("<PARAM id=\"amplitude1\" value=\"&e;\"/>")), nullptr, 0 },
        { "80000 attribute names",        blockOf (manyNames),                                      nullptr, 0 },
        { "80000 equal attributes",       blockOf (sameName),                                       nullptr, 0 },
        { "100000 references in a value", blockOf (references),                                     "amplitude1", 0.25f },
        { "2 MB attribute value",         blockOf (documentWith ("<PARAM id=\"amplitude1\" value=\"0.1" + std::string (2000000, '1') + "\"/>")), nullptr, 0 },
        { "value of a million digits",    blockOf (documentWith ("<PARAM id=\"amplitude1\" value=\"0.1" + std::string (1000000, '1') + "\"/>")), "amplitude1", 0.11f },
        { "truncated UTF-8 sequence",     blockOf (documentWith ("<PARAM id=\"x\" value=\"\xf0\"/>")),   nullptr, 0 },
        { "lone continuation byte",       blockOf (documentWith ("<PARAM id=\"x\" value=\"\x80\"/>")),   nullptr, 0 },
        { "Latin-1 byte",                 blockOf (documentWith ("<PARAM id=\"amplitude1\" value=\"0.1\xe9\"/>")), nullptr, 0 },
        { "no zero byte, N far beyond",   blockOf (nested (50000), 0x7fffffff, false),              nullptr, 0 },
        { "instruction, then text",       blockOf (documentWith ("<?pi data?>x" + entryOf1)),         "amplitude1", 0.2f },
        { "text after an instruction at the end", blockOf (documentWith (entryOf1 + " <?pi?>tail")), "amplitude1", 0.2f },
        { "text around an instruction",   blockOf (documentWith ("a<?pi?>b" + entryOf1)),             "amplitude1", 0.2f },
        { "a megabyte of text and instructions", blockOf (documentWith (filler + entryOf1 + filler)), "amplitude1", 0.2f },
        { "instruction target hiding entries", blockOf (hiddenEntriesText(), 0x7fffffff, false),    nullptr, 0 },
        { "mismatched closing tag",       blockOf (documentWith ("<PARAM id=\"amplitude1\" value=\"0.2\"></PARAMS>")), nullptr, 0 },
        { "exponent too long for an int", Bytes (longExponentBytes, longExponentBytes + longExponent.getDataSize()), "amplitude1", 0.5f },
        { "negative exponent too long",   blockOf (documentWith (entry ("amplitude1", "-7e-" + std::string (60, '9')))), "amplitude1", 0.0f },
    };

    const Snapshot start (processor);
    // Only for the printed report. Timing never fails a row.
    std::chrono::steady_clock::duration longest {};
    const char* slowest = "";

    for (const auto& row : rows)
    {
        // Times the restore alone, not the checks that follow.
        const auto began = std::chrono::steady_clock::now();
        restore (processor, row.block);
        const auto took = std::chrono::steady_clock::now() - began;

        if (row.id == nullptr)
        {
            EXPECT_TRUE (Snapshot (processor) == start) << row.name;
        }
        else
        {
            // On an accepted row, only the named parameter may move. Every other parameter must
            // keep its starting value.
            for (size_t i = 0; i < ParameterIds::all.size(); ++i)
            {
                const bool named = std::strcmp (ParameterIds::all[i], row.id) == 0;
                EXPECT_NEAR (valueOf (processor, ParameterIds::all[i]), named ? row.expected : start.values[i], 1.0e-6f)
                    << row.name << ": " << ParameterIds::all[i];
            }

            // Only accepted rows need a reset, because a refused row has already been shown to
            // change nothing.
            processor.parameters.replaceState (juce::ValueTree::fromXml (start.tree));
        }

        // The comma expression updates both the duration and the row name inside one if.
        if (took > longest)
            longest = took, slowest = row.name;
    }

    // Uses the same prefix that gtest prints, so the line lines up with the test output.
    std::printf ("[          ] slowest hostile block: %s, %.1f ms\n", slowest,
                 std::chrono::duration<double, std::milli> (longest).count());
}

TEST_F (StateTest, ANestingAtTheLimitIsStillParsed)
{
    // The root plus a chain of "a" elements exactly maximumElementLevels deep.
    restore (processor, blockOf (nested (kestrine::state::maximumElementLevels)));
    // getNumChildren counts direct children only, so the deeper "a" elements are not counted.
    EXPECT_EQ (processor.parameters.state.getNumChildren(), 14);   // the one "a" and 13 appended entries
}

TEST_F (StateTest, NumbersThatAreNotFiniteLeaveParametersInRange)
{
    struct Row { const char* id; const char* value; float expected; };
    // "nan" takes the range start. "inf" and very large numbers take the range end. Very large
    // negative numbers take the range start.
    const Row rows[] = {
        { "amplitude1",  "nan",    0.0f },
        { "wavelength1", "NaN",    5.0f },     // read as 0, then limited
        { "frequency1",  "inf",    800.0f },
        { "frequency1",  "-inf",   0.0f },
        { "velocity",    "1e309",  1.0f },
        { "velocity",    "-1e300", -1.0f },
        { "drywet",      "1e39",   1.0f },
        { "backColor",   "inf",    5.0f },
        { "backColor",   "nan",    0.0f },
    };

    for (const auto& row : rows)
    {
        // Each row restores a block with just this one entry. Every other parameter keeps its
        // value, so the range check below covers all of them.
        restore (processor, blockOf (documentWith (entry (row.id, row.value))));
        EXPECT_EQ (valueOf (processor, row.id), row.expected) << row.id << " = " << row.value;

        for (const auto* id : ParameterIds::all)
        {
            const auto value = valueOf (processor, id);
            const auto range = processor.parameters.getParameterRange (id);
            // A non-finite value would fail the isfinite check even where a comparison with the
            // range would not catch it.
            EXPECT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end) << id;
        }
    }

    // The values passed on to the engine stay finite as well.
    EXPECT_TRUE (std::isfinite (processor.distortion.target.load()));
    EXPECT_TRUE (std::isfinite (processor.bumps[0].position.load()));
}

//==============================================================================
// A "value" text becomes a number the way the framework's String::getDoubleValue reads it, bit
// for bit, for every text that the framework reads with defined behaviour: ordinary numbers and
// every quirk of its reading (18 significant digits kept, "0e400" read as infinity, what
// follows a number ignored). Where the framework's int exponent would overflow, the exponent
// counts as written: an infinity or a zero of the number's sign.
TEST (StateText, ValueTextsReadAsTheFrameworkReadsThemWhereThatIsDefined)
{
    // Compares the bits, so -0.0 and 0.0 count as different. Any two NaNs count as equal whatever
    // their payload.
    const auto sameNumber = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b)); };

    // Covers leading whitespace, partial exponents, trailing junk, subnormals, values beyond
    // double, very long digit strings, and multi-byte characters before a digit.
    const std::vector<std::string> ordinary {
        "0", "1", "-1", "+2.5", " \t\n0.123", "0.12", "200", "-0.5", "7", "1e10", "1E-5", "-3.5e+2", ".5", "-.5", "5.",
        "0.300000011920929", "123456.789", "0.1234567890123456789012", "123456789012345678901234567890", "00012.5000",
        "0.000000000000000000001234", "9999999999999999999e-20", "2.2250738585072014e-308", "4.9e-324", "1.7976931348623157e308",
        "1e", "1e+", "1e-", "1e-x", "abc", "wide", "", " ", "-", "+", ".", "-.", "e5", "-e5", "..5", "1.2.3", "12abc", "0x10", "1,5",
        "0e400", "0e-400", "1e309", "-1e309", "1e-400", "-1e-400", "1e308", "1e-307", "1e-308", "9e-309", "1e310",
        "nan", "NaN", "-nan", "nAn7", "na", "n", "inf", "-inf", "INF", "+Inf", "infinity", "in", "i",
        "  -0", "-0.0", "-0", "0.0", "1e0000000000000000000005", "-1e-0000000000000000000000307", "1e2147483", "1e-2147483",
        std::string (3000, '4') + "e-2147483000", "1e2147483647", "-1e-2147483647",
        "1" + std::string (400, '0'), "1" + std::string (400, '0') + "e-300", "0." + std::string (400, '0') + "1e300",
        std::string (2000, '7'), std::string (30000, '3'), "-" + std::string (25700, '9') + ".5",
        "0.1" + std::string (100000, '1'), "\xc2\xa0" "7", "\xe2\x80\x83" "8", "\xc3\xa9" "5",
    };

    for (const auto& text : ordinary)
    {
        // Builds the framework string from the UTF-8 bytes, so the byte-escaped rows reach both
        // readers as the same characters.
        const auto juceText = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
        EXPECT_TRUE (sameNumber (kestrine::state::numberOf (juceText), juceText.getDoubleValue())) << text.substr (0, 60);
    }

    constexpr double inf = std::numeric_limits<double>::infinity();
    // The expected results are fixed here, not taken from the framework. An exponent beyond any
    // int gives an infinity or a zero carrying the number's sign, for example "-1e-99999999999"
    // gives -0.0.
    const std::pair<std::string, double> overflowing[] {
        { "08888e" + std::string (52, '8') + "0.0", inf },
        { "1e99999999999", inf },
        { "-1e99999999999", -inf },
        { "1e-99999999999", 0.0 },
        { "-1e-99999999999", -0.0 },
        { "0e2147483648", inf },
        { "5e+" + std::string (1000000, '9'), inf },
        { std::string (3000, '4') + "e-2147483648", 0.0 },
    };

    for (const auto& [text, expected] : overflowing)
        EXPECT_TRUE (sameNumber (kestrine::state::numberOf (juce::String (text)), expected)) << text.substr (0, 60);
}

TEST (StateText, KeepsElementsAndAttributesInDocumentOrderAndNothingElse)
{
    // Includes a declaration, comments, instructions, character data, CDATA, references, single
    // quotes and non-ASCII names, with trailing content after the root.
    const auto xml = kestrine::state::readDocument (
        "<?xml version=\"1.0\"?>\n<!-- head --><R z=\"1\" a=\"&lt;&#x41;&#10;\" gr\xc3\xb6\xc3\x9f" "e=\"x\">text<?pi data?>more"
        "<A/><![CDATA[<B/>]]><B x=\"2\" y='3'><\xce\xa9 w=\"4\"/></B>tail<!-- c --></R>\n<?pi after?> ");

    ASSERT_NE (xml, nullptr);
    // Only elements and attributes are kept, in document order. "&#x41;" becomes A, the newline
    // reference is escaped again as "&#10;", and single-quoted values come back in double quotes.
    EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               juce::String::fromUTF8 ("<R z=\"1\" a=\"&lt;A&#10;\" gr\xc3\xb6\xc3\x9f" "e=\"x\"><A/><B x=\"2\" y=\"3\"><\xce\xa9 w=\"4\"/></B></R>"));
}

// What the reader takes and what it refuses, on plain text.
TEST (StateText, AcceptsWellFormedTextsWithinTheLimitsOnly)
{
    // The root's own name counts as one name. So attributesUpTo (3) gives `<P a1='' a2=''/>`.
    const auto attributesUpTo = [] (int names)   // a root and its attributes, names counted
    {
        std::string text = "<P";
        for (int i = 1; i < names; ++i)
            text += " a" + std::to_string (i) + "=''";
        return text + "/>";
    };

    // Each "a" holds `/>` inside a quoted value, and none is closed. The reader must not take the
    // quoted `/>` as the end of an element.
    std::string hidden = "<P>";
    for (int i = 0; i < 200; ++i)
        hidden += "<a x=\"/>\">";

    struct Row { std::string text; bool accepted; };
    // The refused rows include bad references, a declared encoding other than UTF-8 combined with
    // a non-UTF-8 byte, invalid UTF-8, a DOCTYPE, and each limit passed by one.
    const std::vector<Row> rows {
        { declaration + " <PARAMETERS><PARAM id=\"a\" value=\"1\"/></PARAMETERS>", true },
        { "<!-- c --><?pi x?><P a='&lt;&#60;&#x3c;&quot;&apos;&gt;'><![CDATA[<x>]]>t&amp;</P>", true },
        { "<P>x<?pi?>y<a/>z</P>",                      true },
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P/>", true },   // read as UTF-8 all the same
        { "<gr\xc3\xb6\xc3\x9f" "e \xce\xa9=''/>",       true },       // names with non-ASCII letters
        { nested (kestrine::state::maximumElementLevels), true },
        { attributesUpTo (kestrine::state::maximumNames), true },
        { "<P a='" + std::string (kestrine::state::maximumTextBytes - 10, 'x') + "'/>", true },

        { "",                                  false },
        { "<P>",                               false },
        { "<P><a></b></P>",                    false },   // mismatched closing tag
        { "<P a='1' a='2'/>",                  false },   // repeated attribute
        { "<P/><P/>",                          false },   // a second root
        { "<P a=\"/>\"/>" + nested (3),        false },   // anything after the root
        { "x<P/>",                             false },   // text before the root
        { hidden,                              false },
        { "<P>&<a><a><a>;</P>",                false },
        { "<P>&#1<!--;<a><a>--></P>",          false },
        { "<P a=b><a></P>",                    false },   // unquoted attribute
        { "<P <!-- --> a='1'/>",               false },
        { "< P/>",                             false },
        { "<P a='&QUOT;'/>",                   false },   // entity names are case-sensitive
        { "<P>&e;</P>",                        false },
        { "<!DOCTYPE P><P/>",                  false },
        { "<!DOCTYPE P [<!ENTITY e \"x\">]><P a='&e;'/>", false },
        { "<P>&#xD800;</P>", false }, { "<P>&#0;</P>", false }, { "<P>&#1234567890;</P>", false }, { "<P>&#x;</P>", false },
        { "<P>\xc0\xaf</P>",                    false },   // overlong form
        { "<P>\xed\xa0\x80</P>",                false },   // surrogate
        { "<P>\xf4\x90\x80\x80</P>",            false },   // above U+10FFFF
        { "<P><!--\xe9--></P>",                false },   // not UTF-8, even in a comment
        { "<P>\x01</P>",                        false },   // no XML character
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P a='\xe9'/>", false },
        { "<?9RAM id='x'?><P/>",               false },   // an instruction target that is no name
        { nested (kestrine::state::maximumElementLevels + 1), false },
        { attributesUpTo (kestrine::state::maximumNames + 1), false },
        { "<P a='" + std::string (kestrine::state::maximumTextBytes, 'x') + "'/>", false },
    };

    // A document is accepted exactly when readDocument returns a non-null element.
    for (const auto& row : rows)
        EXPECT_EQ (kestrine::state::readDocument (row.text) != nullptr, row.accepted) << row.text.substr (0, 200);
}

//==============================================================================
TEST (StateHost, RoundTripThroughTheVst3WrapperIncludingBypass)
{
    // Loads the built plugin, so the state passes through the plugin format's wrapper rather than
    // straight to the processor.
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    auto& parameters = plugin->getParameters();
    // The thirteen parameters plus the bypass parameter at index 13.
    ASSERT_EQ (parameters.size(), 14);

    // Distinct normalised values from 0.2 to 0.8, and bypass switched on.
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (i == 13 ? 1.0f : 0.2f + 0.05f * static_cast<float> (i));

    std::vector<float> stored;
    for (auto* parameter : parameters)
        stored.push_back (parameter->getValue());

    juce::MemoryBlock block;
    plugin->getStateInformation (block);

    // Moves every value away from the stored one, including turning bypass off.
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (parameter == parameters[13] ? 0.0f : 0.9f);

    plugin->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Runs the message loop for a while so that updates made after setStateInformation have
    // arrived before the values are read.
    runMessageLoopFor (50ms);

    // Compares normalised values within a tolerance of 1e-4.
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), stored[static_cast<size_t> (i)], 1.0e-4f) << parameters[i]->getName (32);

    // The bypass state comes back through the wrapper too.
    EXPECT_EQ (plugin->getBypassParameter()->getValue(), 1.0f);
}
