/*
 * Tests the preset file reader and writer: the exact bytes written, reading back what was written,
 * the writer's refusals, and the reader's refusal of damaged files with a one-line message naming
 * the fault. Further tests check that no truncated or single-byte-damaged file is read out of
 * bounds, that the meta-info XML escapes its text, and that overlapping chunk ranges are refused
 * so the chunks never hold more bytes than the file. The helpers write a two-chunk preset and
 * patch little-endian fields at fixed offsets. The header is 48 bytes, the chunk data follows it,
 * and the list ends the file.
 */
#include "VstPresetFile.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace vst = kestrine::vstpreset;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // 32 hexadecimal digits, the length the writer requires, as the short-ID test shows.
    const std::string kestrineClassId = "ABCDEF019182FAEB4D52564E4B535452";

    Bytes bytesOf (const std::string& text)
    {
        // Copies the characters without any terminating zero.
        return Bytes (text.begin(), text.end());
    }

    /** A preset with a 5-byte "Comp" and a 3-byte "Info" chunk. */
    vst::Preset twoChunks()
    {
        return { kestrineClassId, { { vst::componentStateId, bytesOf ("state") }, { vst::metaInfoId, bytesOf ("xml") } } };
    }

    // A failed write is reported by the expectation, but the test goes on with an empty vector
    // rather than stopping.
    Bytes written (const vst::Preset& preset)
    {
        const auto bytes = vst::write (preset);
        EXPECT_TRUE (bytes.has_value());
        return bytes.value_or (Bytes {});
    }

    // Stores the low count bytes of value, least significant first. Example: 0x38 with count 8
    // gives 38 followed by seven zeros. offset + count must lie within bytes, since nothing is
    // checked.
    void putLittleEndian (Bytes& bytes, size_t offset, std::uint64_t value, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[offset + i] = static_cast<std::uint8_t> (value >> (8 * i));
    }

    vst::ReadResult readBytes (const Bytes& bytes)
    {
        return vst::read (bytes.data(), bytes.size());
    }

    // Where the parts of twoChunks() lie once written: the header, 5 + 3 bytes of data, then
    // the list with its two 20-byte entries.
    constexpr size_t listAt = 48 + 5 + 3;
    // The list starts at 56, its chunk count at 60, the first entry at 64 and the second at 84.
    // Each entry holds a 4-byte ID, an 8-byte offset at +4 and an 8-byte size at +12, so the whole
    // file is 104 bytes.
    constexpr size_t countAt = listAt + 4;
    constexpr size_t firstEntryAt = listAt + 8;
    constexpr size_t secondEntryAt = firstEntryAt + 20;
}

TEST (VstPresetFile, WritesTheFormatsLayoutByteForByte)
{
    // Expected layout: tag, 32-bit version, class ID text and the 8-byte list offset fill bytes 0
    // to 47. Then come "state" at 48 (0x30) and "xml" at 53 (0x35), and the list at 56 (0x38).
    const auto bytes = written (twoChunks());

    std::string expected = "VST3";
    expected += std::string ("\x01\x00\x00\x00", 4);
    expected += kestrineClassId;
    expected += std::string ("\x38\0\0\0\0\0\0\0", 8);   // the list at 56
    expected += "statexml";
    expected += "List" + std::string ("\x02\0\0\0", 4);
    expected += "Comp" + std::string ("\x30\0\0\0\0\0\0\0", 8) + std::string ("\x05\0\0\0\0\0\0\0", 8);
    expected += "Info" + std::string ("\x35\0\0\0\0\0\0\0", 8) + std::string ("\x03\0\0\0\0\0\0\0", 8);

    EXPECT_EQ (std::string (bytes.begin(), bytes.end()), expected);
}

TEST (VstPresetFile, ReadsBackWhatItWrites)
{
    // Adds an empty controller chunk and a lowercase class ID. The comparison below shows that the
    // reader returns the ID text as written, without changing its case.
    auto withEmptyChunk = twoChunks();
    withEmptyChunk.chunks.push_back ({ vst::controllerStateId, {} });
    withEmptyChunk.classId = "abcdef019182faeb4d52564e4b535452";   // either letter case is hexadecimal

    // Three cases: two chunks, three chunks with one empty, and no chunks at all.
    for (const auto& preset : { twoChunks(), withEmptyChunk, vst::Preset { kestrineClassId, {} } })
    {
        const auto read = readBytes (written (preset));
        ASSERT_TRUE (read.preset.has_value()) << read.error;
        EXPECT_TRUE (read.error.empty());
        EXPECT_EQ (read.preset->classId, preset.classId);
        ASSERT_EQ (read.preset->chunks.size(), preset.chunks.size());

        for (size_t i = 0; i < preset.chunks.size(); ++i)
        {
            EXPECT_EQ (read.preset->chunks[i].id, preset.chunks[i].id);
            EXPECT_EQ (read.preset->chunks[i].data, preset.chunks[i].data);
        }
    }

    // find gives a pointer to the chunk with that ID, or null when the preset has none.
    const auto read = readBytes (written (twoChunks()));
    ASSERT_NE (read.preset->find (vst::componentStateId), nullptr);
    EXPECT_EQ (read.preset->find (vst::componentStateId)->data, bytesOf ("state"));
    EXPECT_EQ (read.preset->find (vst::controllerStateId), nullptr);
}

TEST (VstPresetFile, WriterRefusesABadClassIdOrARepeatedChunk)
{
    auto shortId = twoChunks();
    // Removing one character leaves 31 digits. 'G' at index 5 is not a hexadecimal digit. A second
    // "Comp" chunk repeats an ID.
    shortId.classId.pop_back();
    auto notHex = twoChunks();
    notHex.classId[5] = 'G';
    auto repeated = twoChunks();
    repeated.chunks.push_back ({ vst::componentStateId, bytesOf ("again") });

    for (const auto& preset : { shortId, notHex, repeated })
        EXPECT_FALSE (vst::write (preset).has_value()) << preset.classId;
}

TEST (VstPresetFile, RefusesBadFilesNamingTheFault)
{
    const auto good = written (twoChunks());

    // Each case damages its own copy of the good file, so the cases do not affect one another.
    const auto changed = [&good] (auto&& change)
    {
        auto bytes = good;
        change (bytes);
        return bytes;
    };

    const auto cutTo = [&good] (size_t size) { return Bytes (good.begin(), good.begin() + static_cast<std::ptrdiff_t> (size)); };

    // The signed fields are checked as such: ~0 read as a 64-bit offset is -1, and 0xFFFFFFFE as
    // the 32-bit count is -2. Cutting the file's last byte leaves one whole entry of two. Info
    // with size 4 at 53 ends at 57, past the data's end at 56. Moving Info to 52 makes its first
    // byte the last of Comp's bytes 48 to 52. A zero byte inside an ID makes it not text.
    const struct { const char* what; Bytes bytes; const char* expected; } cases[] = {
        { "empty",                    {},                                                                       "truncated: 0 bytes, fewer than the 48-byte header" },
        { "header cut short",         cutTo (47),                                                               "truncated: 47 bytes" },
        { "other tag",                changed ([] (Bytes& b) { b[3] = '2'; }),                                  "not a VST3 preset" },
        { "class ID not hex",         changed ([] (Bytes& b) { b[20] = 'x'; }),                                 "class ID is not 32 hexadecimal digits" },
        { "list cut off",             cutTo (listAt),                                                           "truncated: the chunk list at offset 56 lies beyond the end" },
        { "list offset in header",    changed ([] (Bytes& b) { putLittleEndian (b, 40, 47, 8); }),              "offset 47 lies inside the header" },
        { "list offset negative",     changed ([] (Bytes& b) { putLittleEndian (b, 40, ~0ull, 8); }),           "offset -1 lies inside the header" },
        { "list offset past end",     changed ([] (Bytes& b) { putLittleEndian (b, 40, 1ull << 62, 8); }),      "truncated: the chunk list at offset" },
        { "list tag missing",         changed ([] (Bytes& b) { b[listAt] = 'l'; }),                             "no \"List\" tag at offset 56" },
        { "negative count",           changed ([] (Bytes& b) { putLittleEndian (b, countAt, 0xFFFFFFFEu, 4); }), "negative chunk count -2" },
        { "count beyond the file",    changed ([] (Bytes& b) { putLittleEndian (b, countAt, 0x7FFFFFFFu, 4); }), "names 2147483647 chunks but the file ends after 2" },
        { "last entry cut short",     cutTo (good.size() - 1),                                                  "names 2 chunks but the file ends after 1" },
        { "chunk inside the header",  changed ([] (Bytes& b) { putLittleEndian (b, firstEntryAt + 4, 40, 8); }), "chunk \"Comp\" at offset 40, size 5 lies outside the chunk data (bytes 48 to 56)" },
        { "chunk into the list",      changed ([] (Bytes& b) { putLittleEndian (b, secondEntryAt + 12, 4, 8); }), "chunk \"Info\" at offset 53, size 4 lies outside" },
        { "chunk past the end",       changed ([] (Bytes& b) { putLittleEndian (b, firstEntryAt + 4, 1ull << 40, 8); }), "lies outside the chunk data" },
        { "size that would wrap",     changed ([] (Bytes& b) { putLittleEndian (b, firstEntryAt + 12, 0x7FFFFFFFFFFFFFFFull, 8); }), "lies outside the chunk data" },
        { "negative size",            changed ([] (Bytes& b) { putLittleEndian (b, firstEntryAt + 12, ~0ull, 8); }), "size -1 lies outside" },
        { "repeated ID",              changed ([] (Bytes& b) { std::memcpy (&b[secondEntryAt], "Comp", 4); }),  "two \"Comp\" chunks" },
        { "chunks sharing a byte",    changed ([] (Bytes& b) { putLittleEndian (b, secondEntryAt + 4, 52, 8); }), "chunks \"Comp\" and \"Info\" share bytes (from offset 52)" },
        { "one chunk inside another", changed ([] (Bytes& b) { putLittleEndian (b, firstEntryAt + 4, 49, 8);
                                                               // Comp then holds bytes 49 and 50 while Info holds
                                                               // 48 to 55, so Comp lies wholly inside Info. The
                                                               // first byte they share is 49.
                                                               putLittleEndian (b, firstEntryAt + 12, 2, 8);
                                                               putLittleEndian (b, secondEntryAt + 4, 48, 8);
                                                               putLittleEndian (b, secondEntryAt + 12, 8, 8); }), "chunks \"Comp\" and \"Info\" share bytes (from offset 49)" },
        { "ID that is not text",      changed ([] (Bytes& b) { b[secondEntryAt + 1] = 0; }),                    "entry 2 has an ID that is not text" },
    };

    for (const auto& c : cases)
    {
        const auto read = readBytes (c.bytes);
        EXPECT_FALSE (read.preset.has_value()) << c.what;
        // Only a part of the message is matched, so messages may carry more detail around it. Each
        // must still fit on one line.
        EXPECT_NE (read.error.find (c.expected), std::string::npos) << c.what << " -> " << read.error;
        EXPECT_EQ (read.error.find_first_of ("\r\n"), std::string::npos) << c.what;
    }
}

TEST (VstPresetFile, NoPrefixOrDamagedByteReadsOutsideTheFile)
{
    const auto good = written (twoChunks());

    // The list ends the file, so every shorter prefix loses part of it and is refused. Each
    // prefix is copied into a buffer of its own size, so the sanitizer builds catch any read
    // beyond it.
    for (size_t size = 0; size < good.size(); ++size)
    {
        // Each prefix from 0 to 103 bytes gets its own exactly sized buffer.
        const Bytes prefix (good.begin(), good.begin() + static_cast<std::ptrdiff_t> (size));
        const auto read = readBytes (prefix);
        EXPECT_FALSE (read.preset.has_value()) << size;
        EXPECT_FALSE (read.error.empty()) << size;
    }

    // Any one byte set to any of a few telling values: read or refused, never out of bounds.
    for (size_t at = 0; at < good.size(); ++at)
    {
        for (const auto value : std::initializer_list<std::uint8_t> { 0x00, 0x01, 0x7F, 0x80, 0xFF })
        {
            auto damaged = good;
            damaged[at] = value;
            const auto read = readBytes (damaged);
            // Exactly one of a preset or an error message comes back for every damaged file.
            EXPECT_NE (read.preset.has_value(), ! read.error.empty()) << at;

            if (read.preset.has_value())
            {
                // A file that is still accepted yields no chunk larger than the file itself.
                for (const auto& chunk : read.preset->chunks)
                    EXPECT_LE (chunk.data.size(), good.size());
            }
        }
    }

    // A null buffer with a non-zero size is refused rather than read.
    EXPECT_FALSE (vst::read (nullptr, 100).preset.has_value());
}

TEST (VstPresetFile, MetaInfoNamesThePresetWithTextEscaped)
{
    // The name carries &, double quotes and angle brackets, and the category an apostrophe, all of
    // which XML has to escape.
    const auto xml = vst::metaInfoXml ("Kestrine", "Fx|Dynamics", "Rock & \"Roll\" <1>", "It's");
    // Parsing with JUCE and comparing the attribute values checks that the escaping gives back the
    // original text.
    const auto parsed = juce::parseXML (juce::String::fromUTF8 (xml.data(), static_cast<int> (xml.size())));
    ASSERT_NE (parsed, nullptr) << xml;
    EXPECT_TRUE (parsed->hasTagName ("MetaInfo"));

    std::map<juce::String, juce::String> values;

    // Every Attr child must be of type string. Its id is mapped to its value for the comparison
    // below.
    for (const auto* attribute : parsed->getChildWithTagNameIterator ("Attr"))
    {
        EXPECT_EQ (attribute->getStringAttribute ("type"), "string");
        values[attribute->getStringAttribute ("id")] = attribute->getStringAttribute ("value");
    }

    const std::map<juce::String, juce::String> expected { { "MediaType", "VstPreset" }, { "PlugInName", "Kestrine" },
                                                         { "PlugInCategory", "Fx|Dynamics" }, { "Name", "Rock & \"Roll\" <1>" },
                                                         { "MusicalCategory", "It's" } };
    // The map holds exactly these five ids with these values, so no id is missing and none is
    // added.
    EXPECT_EQ (values, expected);
}

namespace
{
    /** A file whose chunk list has the given entries (ID, offset, size) over dataBytes of data. */
    Bytes withEntries (size_t dataBytes, const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>& entries)
    {
        // With no chunks the writer gives the 48-byte header, then "List" and a zero count: 56
        // bytes.
        auto bytes = written ({ kestrineClassId, {} });   // the header and an empty list
        constexpr size_t dataAt = 48;
        // Moves the list offset past the data about to be inserted. For example, 8 data bytes put
        // the list at 56.
        putLittleEndian (bytes, 40, dataAt + dataBytes, 8);
        // The filler bytes go between the header and the list, pushing the list to its new offset.
        bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (dataAt), dataBytes, 0x55);
        // Overwrites the list's count, which lies 4 bytes past its tag.
        putLittleEndian (bytes, dataAt + dataBytes + 4, entries.size(), 4);

        for (const auto& [id, offset, size] : entries)
        {
            // Appends a 20-byte entry: the ID text, then the offset and the size, each 8 bytes
            // little-endian. The ID strings given are 4 characters long, which keeps each entry 20
            // bytes.
            bytes.insert (bytes.end(), id.begin(), id.end());
            bytes.resize (bytes.size() + 16);
            putLittleEndian (bytes, bytes.size() - 16, offset, 8);
            putLittleEndian (bytes, bytes.size() - 8, size, 8);
        }

        return bytes;
    }

    // Writes i in base 26, least significant letter first. Example: 7 gives "HAAA" and 27 gives
    // "BBAA". It is unique for every i below 26^4.
    std::string idNumber (size_t i)
    {
        return { static_cast<char> ('A' + i % 26), static_cast<char> ('A' + i / 26 % 26),
                 static_cast<char> ('A' + i / 676 % 26), static_cast<char> ('A' + i / 17576 % 26) };
    }
}

// A list of many entries that all name one large range would make a reader that copies each
// chunk hold the range once per entry: memory many times the file's size. Such a list, and a
// repeated ID far apart in a long list, are refused; as many disjoint and empty chunks as the
// file holds are read, and never hold more bytes than the file.
TEST (VstPresetFile, ChunksTogetherNeverHoldMoreThanTheFile)
{
    // 3000 entries over a 65536-byte range.
    constexpr size_t range = 64 * 1024;
    constexpr size_t entries = 3000;

    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> sameRange, repeatedFarApart, disjoint;

    for (size_t i = 0; i < entries; ++i)
    {
        // Every entry names the same bytes, 48 to 65583. A reader that copied each chunk would
        // hold 3000 × 64 KiB, about 196 MB, for a file of about 125 KB.
        sameRange.emplace_back (idNumber (i), 48, range);
        // The entries name distinct single bytes, but the last reuses entry 7's ID "HAAA", 2992
        // entries later.
        repeatedFarApart.emplace_back (i == entries - 1 ? idNumber (7) : idNumber (i), 48 + i, 1);
        // range / entries is 21 by integer division. Even entries hold 21 bytes starting at 48 +
        // 21i, and odd ones are empty at their own offsets. That makes 1500 × 21 = 31500 bytes in
        // all, within the 65536 bytes of data.
        disjoint.emplace_back (idNumber (i), 48 + i * (range / entries), i % 2 == 0 ? range / entries : 0);
    }

    const auto hostile = readBytes (withEntries (range, sameRange));
    EXPECT_FALSE (hostile.preset.has_value());
    // The first overlap found is at offset 48, where all the entries begin.
    EXPECT_NE (hostile.error.find ("share bytes (from offset 48)"), std::string::npos) << hostile.error;

    const auto repeated = readBytes (withEntries (range, repeatedFarApart));
    EXPECT_FALSE (repeated.preset.has_value());
    EXPECT_NE (repeated.error.find ("two \"HAAA\" chunks"), std::string::npos) << repeated.error;

    const auto file = withEntries (range, disjoint);
    const auto read = readBytes (file);
    ASSERT_TRUE (read.preset.has_value()) << read.error;
    ASSERT_EQ (read.preset->chunks.size(), entries);

    size_t total = 0;

    for (size_t i = 0; i < entries; ++i)
    {
        // IDs come back in list order, each as its four characters.
        EXPECT_EQ (read.preset->chunks[i].id, (vst::ChunkId { idNumber (i)[0], idNumber (i)[1], idNumber (i)[2], idNumber (i)[3] }));
        total += read.preset->chunks[i].data.size();
    }

    EXPECT_LE (total, file.size());

    // Empty chunks hold no byte, so they may sit anywhere in the data, also at one offset.
    const auto empties = readBytes (withEntries (8, { { "Comp", 48, 8 }, { "Cont", 50, 0 }, { "Info", 50, 0 } }));
    ASSERT_TRUE (empties.preset.has_value()) << empties.error;
    EXPECT_EQ (empties.preset->chunks.size(), 3u);
}
