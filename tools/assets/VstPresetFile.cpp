/*
 * Writes and reads the VST3 preset container as plain bytes. write lays down the header with a
 * zero list offset, appends each chunk's data in order, then patches the real list offset into the
 * header and appends the list. read runs the other way. It checks the header, then the list's
 * position, tag and count, then each entry alone, then sorted copies of the entries for repeated
 * IDs and shared bytes. Only after all of these pass does it copy the chunks out in list order.
 * metaInfoXml builds the XML text for the "Info" chunk, and the little-endian helpers serve both
 * directions.
 */
#include "VstPresetFile.h"

#include <algorithm>
#include <cstring>

namespace kestrine::vstpreset
{
    namespace
    {
        constexpr std::array<char, 4> fileTag { 'V', 'S', 'T', '3' };
        constexpr std::array<char, 4> listTag { 'L', 'i', 's', 't' };
        // The class ID follows the 4-byte tag and the 4-byte version; the list offset follows the
        // 32 digits, at 8 + 32 = 40.
        constexpr std::size_t classIdOffset = 8;
        constexpr std::size_t listOffsetOffset = 40;

        // Builds the value from the highest byte down: bytes 30 00 00 00 with count 4 give 0x30,
        // i.e. 48.
        std::uint64_t readLittleEndian (const std::uint8_t* bytes, std::size_t count) noexcept
        {
            std::uint64_t value = 0;

            for (std::size_t i = count; i > 0; --i)
                value = (value << 8) | bytes[i - 1];

            return value;
        }

        std::int32_t readInt32 (const std::uint8_t* bytes) noexcept
        {
            // Going through uint32 turns the top bit into the sign: FF FF FF FF reads as -1, not
            // 4294967295.
            return static_cast<std::int32_t> (static_cast<std::uint32_t> (readLittleEndian (bytes, 4)));
        }

        std::int64_t readInt64 (const std::uint8_t* bytes) noexcept
        {
            // A stored value with its top bit set comes out negative, and read refuses it as an
            // offset or a length.
            return static_cast<std::int64_t> (readLittleEndian (bytes, 8));
        }

        void appendLittleEndian (std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t count)
        {
            // Lowest byte first: 48 with count 8 appends 30 followed by seven zero bytes.
            for (std::size_t i = 0; i < count; ++i)
                out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
        }

        void appendTag (std::vector<std::uint8_t>& out, const std::array<char, 4>& tag)
        {
            for (const auto c : tag)
                out.push_back (static_cast<std::uint8_t> (c));
        }

        bool hasTag (const std::uint8_t* bytes, const std::array<char, 4>& tag) noexcept
        {
            return std::memcmp (bytes, tag.data(), tag.size()) == 0;
        }

        bool isHexDigit (char c) noexcept
        {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        }

        bool isClassId (std::string_view text) noexcept
        {
            return text.size() == classIdDigits && std::all_of (text.begin(), text.end(), isHexDigit);
        }

        bool isPrintable (const ChunkId& id) noexcept
        {
            // Only ASCII 0x20 to 0x7E pass; a byte of 0x80 or above fails whether char is signed
            // (negative) or unsigned (not below 0x7F).
            return std::all_of (id.begin(), id.end(), [] (char c) { return c >= 0x20 && c < 0x7f; });
        }

        bool hasRepeatedId (const std::vector<Chunk>& chunks) noexcept
        {
            for (std::size_t i = 0; i < chunks.size(); ++i)
                for (std::size_t j = i + 1; j < chunks.size(); ++j)
                    if (chunks[i].id == chunks[j].id)
                        return true;

            return false;
        }

        ReadResult refuse (std::string reason)
        {
            return { std::nullopt, std::move (reason) };
        }

        void appendEscaped (std::string& out, std::string_view text)
        {
            for (const auto c : text)
            {
                // Replaces the five characters that have predefined XML entities; every other
                // byte, UTF-8 included, is copied unchanged.
                switch (c)
                {
                    case '&':  out += "&amp;";  break;
                    case '<':  out += "&lt;";   break;
                    case '>':  out += "&gt;";   break;
                    case '"':  out += "&quot;"; break;
                    case '\'': out += "&apos;"; break;
                    default:   out += c;        break;
                }
            }
        }
    }

    const Chunk* Preset::find (const ChunkId& id) const noexcept
    {
        // Returns the first chunk with the ID; read and write refuse repeated IDs, but a Preset
        // built by hand may still hold one twice.
        const auto found = std::find_if (chunks.begin(), chunks.end(), [&id] (const Chunk& c) { return c.id == id; });
        return found != chunks.end() ? &*found : nullptr;
    }

    std::string idText (const ChunkId& id)
    {
        return std::string (id.begin(), id.end());
    }

    std::optional<std::vector<std::uint8_t>> write (const Preset& preset)
    {
        if (! isClassId (preset.classId) || hasRepeatedId (preset.chunks))
            return std::nullopt;

        std::vector<std::uint8_t> out;
        appendTag (out, fileTag);
        appendLittleEndian (out, static_cast<std::uint32_t> (formatVersion), 4);
        out.insert (out.end(), preset.classId.begin(), preset.classId.end());
        // out holds 4 + 4 + 32 = 40 bytes here, so these eight zeros sit at listOffsetOffset and
        // the first chunk starts at headerBytes, 48.
        appendLittleEndian (out, 0, 8);   // the list's offset, known once the data is in

        std::vector<std::uint64_t> offsets;

        // Chunks of 10 and 5 bytes land at 48 and 58, and the list then starts at 63.
        for (const auto& chunk : preset.chunks)
        {
            offsets.push_back (out.size());
            out.insert (out.end(), chunk.data.begin(), chunk.data.end());
        }

        const auto listOffset = static_cast<std::uint64_t> (out.size());

        // Overwrites the placeholder lowest byte first, the same layout appendLittleEndian writes.
        for (std::size_t i = 0; i < 8; ++i)
            out[listOffsetOffset + i] = static_cast<std::uint8_t> (listOffset >> (8 * i));

        appendTag (out, listTag);
        // The list takes 8 bytes plus 20 per chunk; with no chunks it is just "List" and a zero
        // count at offset 48.
        appendLittleEndian (out, static_cast<std::uint32_t> (preset.chunks.size()), 4);

        for (std::size_t i = 0; i < preset.chunks.size(); ++i)
        {
            appendTag (out, preset.chunks[i].id);
            appendLittleEndian (out, offsets[i], 8);
            appendLittleEndian (out, preset.chunks[i].data.size(), 8);
        }

        return out;
    }

    ReadResult read (const std::uint8_t* bytes, std::size_t size)
    {
        // Any 48 bytes hold the tag, the class ID and the list offset, so the reads before the
        // next size check stay inside the buffer.
        if (bytes == nullptr || size < headerBytes)
            return refuse ("truncated: " + std::to_string (size) + " bytes, fewer than the "
                           + std::to_string (headerBytes) + "-byte header");

        if (! hasTag (bytes, fileTag))
            return refuse ("not a VST3 preset: the file does not start with \"VST3\"");

        Preset preset;
        // Copies the 32 bytes at offset 8 unchanged; the check below refuses any byte that is not
        // a hexadecimal digit.
        preset.classId.assign (reinterpret_cast<const char*> (bytes + classIdOffset), classIdDigits);

        if (! isClassId (preset.classId))
            return refuse ("bad header: the class ID is not 32 hexadecimal digits");

        // From here on every offset is checked as a signed 64-bit number against the size
        // before it is used, so that no sum can wrap.
        const auto listOffset = readInt64 (bytes + listOffsetOffset);
        const auto fileSize = static_cast<std::uint64_t> (size);

        // Also refuses an offset stored with its top bit set, since readInt64 makes it negative.
        if (listOffset < static_cast<std::int64_t> (headerBytes))
            return refuse ("bad chunk list: its offset " + std::to_string (listOffset) + " lies inside the header");

        const auto listStart = static_cast<std::uint64_t> (listOffset);

        // The subtraction runs only once listStart <= fileSize is known, so it cannot wrap.
        if (listStart > fileSize || fileSize - listStart < listHeaderBytes)
            return refuse ("truncated: the chunk list at offset " + std::to_string (listOffset)
                           + " lies beyond the end of the file (" + std::to_string (size) + " bytes)");

        const auto* list = bytes + listStart;

        if (! hasTag (list, listTag))
            return refuse ("bad chunk list: no \"List\" tag at offset " + std::to_string (listOffset));

        const auto count = readInt32 (list + 4);

        if (count < 0)
            return refuse ("bad chunk list: negative chunk count " + std::to_string (count));

        // Counts whole entries after the list header: a 100-byte file with its list at 63 has room
        // for (100 - 63 - 8) / 20 = 1 entry.
        const auto entriesPresent = (fileSize - listStart - listHeaderBytes) / listEntryBytes;

        if (static_cast<std::uint64_t> (count) > entriesPresent)
            return refuse ("truncated: the chunk list names " + std::to_string (count) + " chunks but the file ends after "
                           + std::to_string (entriesPresent));

        // Every entry is checked on its own first; then, sorted, no two entries may share an
        // ID or a byte. So the chunks' data together is never larger than the file, whatever
        // the count, and the checks take n log n steps.
        struct Entry
        {
            ChunkId id;
            std::uint64_t offset, length;
            std::int32_t index;
        };

        std::vector<Entry> entries;
        // count is at most entriesPresent here, so the reservation is bounded by the file's size.
        entries.reserve (static_cast<std::size_t> (count));

        for (std::int32_t i = 0; i < count; ++i)
        {
            // i < count <= entriesPresent keeps each 20-byte entry inside the file; the ID is at
            // 0, the offset at 4 and the length at 12.
            const auto* at = list + listHeaderBytes + static_cast<std::size_t> (i) * listEntryBytes;
            ChunkId id;
            std::memcpy (id.data(), at, id.size());
            const auto offset = readInt64 (at + 4);
            const auto length = readInt64 (at + 12);

            if (! isPrintable (id))
                return refuse ("bad chunk list: entry " + std::to_string (i + 1) + " has an ID that is not text");

            // The chunk must lie wholly between the header and the list.
            if (offset < static_cast<std::int64_t> (headerBytes) || length < 0
                || static_cast<std::uint64_t> (offset) > listStart
                || static_cast<std::uint64_t> (length) > listStart - static_cast<std::uint64_t> (offset))
                return refuse ("bad chunk list: chunk \"" + idText (id) + "\" at offset " + std::to_string (offset) + ", size "
                               + std::to_string (length) + " lies outside the chunk data (bytes "
                               + std::to_string (headerBytes) + " to " + std::to_string (listOffset) + ")");

            // index keeps the entry's place in the list; the overlap message uses it to name
            // chunks in list order.
            entries.push_back ({ id, static_cast<std::uint64_t> (offset), static_cast<std::uint64_t> (length), i });
        }

        auto sorted = entries;
        // The sort works on a copy, so entries keeps list order for the copy-out. std::array
        // compares element by element, so IDs sort as four-character strings and equal IDs land
        // side by side for adjacent_find.
        std::sort (sorted.begin(), sorted.end(), [] (const Entry& a, const Entry& b) { return a.id < b.id; });

        if (const auto twice = std::adjacent_find (sorted.begin(), sorted.end(),
                                                   [] (const Entry& a, const Entry& b) { return a.id == b.id; });
            twice != sorted.end())
            return refuse ("bad chunk list: two \"" + idText (twice->id) + "\" chunks");

        // Empty chunks hold no byte, so they overlap nothing.
        sorted.erase (std::remove_if (sorted.begin(), sorted.end(), [] (const Entry& e) { return e.length == 0; }), sorted.end());
        // Once entries are sorted by start, a chunk that overlaps any later chunk also overlaps
        // the next one, because the next starts no later than that chunk. Checking neighbours is
        // therefore enough.
        std::sort (sorted.begin(), sorted.end(), [] (const Entry& a, const Entry& b) { return a.offset < b.offset; });

        for (std::size_t i = 1; i < sorted.size(); ++i)
        {
            const auto& before = sorted[i - 1];
            const auto& after = sorted[i];

            // after.offset is never below before.offset, so the difference cannot wrap. A chunk at
            // 48 of length 10 and one at 55 give 55 - 48 = 7 < 10 and are refused; equal offsets
            // give 0 and are always refused.
            if (after.offset - before.offset < before.length)
            {
                const auto& first = before.index < after.index ? before : after;
                const auto& second = before.index < after.index ? after : before;
                return refuse ("bad chunk list: chunks \"" + idText (first.id) + "\" and \"" + idText (second.id)
                               + "\" share bytes (from offset " + std::to_string (after.offset) + ")");
            }
        }

        preset.chunks.reserve (entries.size());

        // Chunks come out in list order, not offset order, as Preset's field comment states.
        for (const auto& entry : entries)
        {
            const auto* data = bytes + entry.offset;
            preset.chunks.push_back ({ entry.id, std::vector<std::uint8_t> (data, data + entry.length) });
        }

        return { std::move (preset), {} };
    }

    std::string metaInfoXml (std::string_view pluginName, std::string_view pluginCategory,
                             std::string_view presetName, std::string_view presetCategory)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n";

        // Only the values are escaped; the IDs passed below are fixed literals. A name of Bass &
        // "Sub" becomes Bass &amp; &quot;Sub&quot;.
        const auto attribute = [&xml] (std::string_view id, std::string_view value)
        {
            xml += "\t<Attr id=\"";
            xml += id;
            xml += "\" value=\"";
            appendEscaped (xml, value);
            xml += "\" type=\"string\" flags=\"writeProtected\"/>\n";
        };

        attribute ("MediaType", "VstPreset");
        attribute ("PlugInName", pluginName);
        attribute ("PlugInCategory", pluginCategory);
        attribute ("Name", presetName);
        attribute ("MusicalCategory", presetCategory);
        xml += "</MetaInfo>\n";
        return xml;
    }
}
