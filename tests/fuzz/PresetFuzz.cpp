// libFuzzer target: arbitrary bytes into the .vstpreset reader.
//
// Every input is either read or refused with a one-line reason, never both. A file that is read
// holds a class ID of 32 hexadecimal digits and chunks with printable IDs, each ID once, whose
// data together is no larger than the file; written out again and read back, it gives the same
// preset. A broken rule aborts, which libFuzzer reports as a finding; the sanitizers catch any
// read outside the input.

#include "VstPresetFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
    namespace vst = kestrine::vstpreset;

    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "kestrine-preset-fuzz: %s\n", what);
        std::abort();
    }

    bool samePreset (const vst::Preset& a, const vst::Preset& b)
    {
        return a.classId == b.classId && a.chunks.size() == b.chunks.size()
            && std::equal (a.chunks.begin(), a.chunks.end(), b.chunks.begin(),
                           [] (const vst::Chunk& x, const vst::Chunk& y) { return x.id == y.id && x.data == y.data; });
    }

    void checkRead (const vst::Preset& preset, size_t size)
    {
        if (preset.classId.size() != vst::classIdDigits
            || ! std::all_of (preset.classId.begin(), preset.classId.end(), [] (char c) { return std::isxdigit (static_cast<unsigned char> (c)) != 0; }))
            fail ("a read preset's class ID is not 32 hexadecimal digits");

        std::set<std::string> ids;
        size_t total = 0;

        for (const auto& chunk : preset.chunks)
        {
            if (! std::all_of (chunk.id.begin(), chunk.id.end(), [] (char c) { return c >= 0x20 && c < 0x7f; }))
                fail ("a read chunk's ID is not printable");

            if (! ids.insert (vst::idText (chunk.id)).second)
                fail ("a read preset holds an ID twice");

            total += chunk.data.size();
        }

        if (total > size)
            fail ("the chunks read hold more bytes than the file");
    }
}

// The entry point that libFuzzer's driver calls.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto read = vst::read (data, size);

    if (read.preset.has_value() != read.error.empty())
        fail ("an input was both read and refused, or neither");

    if (! read.preset.has_value())
    {
        if (read.error.find_first_of ("\r\n") != std::string::npos)
            fail ("a refusal is more than one line");

        return 0;
    }

    checkRead (*read.preset, size);

    const auto written = vst::write (*read.preset);

    if (! written.has_value())
        fail ("a preset that was read cannot be written");

    const auto again = vst::read (written->data(), written->size());

    if (! again.preset.has_value() || ! samePreset (*again.preset, *read.preset))
        fail ("a preset written and read back differs");

    return 0;
}
