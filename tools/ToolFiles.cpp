/*
 * Writes files through a hidden temporary file that is renamed over the target, reads whole files
 * under a size bound, and keeps a record of the paths a tool wrote into a folder.
 * WrittenFilesRecord reads its record with readWholeFile and rewrites it with writeAtomically, so
 * a failed rewrite leaves the old record in place. A run checks firstUnrecordedEntry, claims the
 * paths it will write before writing them, then settles with the paths it did write. Settling
 * deletes the other recorded files and shrinks the record to those paths. Record lines are
 * filtered so that any deletion stays inside the folder.
 */
#include "ToolFiles.h"

namespace kestrine::render
{
    juce::Result writeAtomically (const juce::File& target,
                                  const std::function<juce::Result (std::unique_ptr<juce::FileOutputStream>)>& write)
    {
        const auto where = target.getFullPathName();
        const auto fail = [] (const juce::String& message) { return juce::Result::fail (message); };

        // These checks come before the temporary file is made, so a refusal leaves nothing behind.
        if (target.isDirectory())
            return fail ("cannot write " + where + ": it is a folder");

        if (target.getParentDirectory().existsAsFile())
            return fail ("cannot write " + where + ": " + target.getParentDirectory().getFullPathName()
                         + " is a file, not a folder");

        if (! target.getParentDirectory().isDirectory())
            return fail ("cannot write " + where + ": folder " + target.getParentDirectory().getFullPathName()
                         + " does not exist");

        // The temporary file lies beside the target, and its destructor deletes it on every early
        // return below.
        const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (stream->failedToOpen())
            return fail ("cannot write " + where + ": " + stream->getStatus().getErrorMessage());

        // The stream is passed by value, so it is destroyed, and the file closed, when write
        // returns, before the rename.
        const auto written = write (std::move (stream));

        if (written.failed())
            return written;   // the temporary file goes with its owner

        if (! temporary.overwriteTargetFileWithTemporary())
            return fail ("cannot write " + where + ": could not replace it");

        return juce::Result::ok();
    }

    juce::Result readWholeFile (const juce::File& file, juce::int64 maximumBytes, const juce::String& what,
                                juce::MemoryBlock& bytes)
    {
        const auto where = "cannot read " + what + " " + file.getFullPathName();

        if (file.isDirectory())
            return juce::Result::fail (where + ": it is a folder");

        if (! file.existsAsFile())
            return juce::Result::fail (where + ": no such file");

        juce::FileInputStream stream (file);

        if (stream.failedToOpen())
            return juce::Result::fail (where + ": unreadable");

        // Built once because two checks can give it: the declared length, and the bytes actually
        // read.
        const auto tooLarge = juce::Result::fail (where + ": larger than " + juce::String (maximumBytes) + " bytes");

        if (stream.getTotalLength() > maximumBytes)
            return tooLarge;

        // One byte beyond the bound tells a file that grew, or a device without a length.
        juce::MemoryBlock read;
        // With maximumRecordBytes of 1,048,576, a file of 1,048,577 bytes is read whole, found
        // over the bound and refused.
        stream.readIntoMemoryBlock (read, static_cast<ssize_t> (maximumBytes + 1));

        if (static_cast<juce::int64> (read.getSize()) > maximumBytes)
            return tooLarge;

        if (stream.getStatus().failed())
            return juce::Result::fail (where + ": " + stream.getStatus().getErrorMessage());

        bytes = std::move (read);
        return juce::Result::ok();
    }

    //==============================================================================
    namespace
    {
        // 1 << 20 is 1,048,576 bytes; a larger record fails in readWholeFile, and recordedPaths
        // then returns no paths.
        constexpr juce::int64 maximumRecordBytes = 1 << 20;
        // The heading starts with '#', which recordedPaths skips, so rewriting the record never
        // turns it into a path.
        constexpr const char* recordHeading = "# The files that this tool wrote here; a later run replaces or removes only these.";

        /** The path in the record's form, with forward slashes, or nothing for one that does not
            lie inside the folder. */
        juce::String relativePathOf (const juce::File& folder, const juce::File& file)
        {
            // Both a file outside the folder and the folder itself give an empty path.
            if (! file.isAChildOf (folder))
                return {};

            return file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
        }
    }

    WrittenFilesRecord::WrittenFilesRecord (juce::File folderToUse, juce::String recordName)
        : folder (std::move (folderToUse)), record (folder.getChildFile (recordName))
    {
    }

    juce::StringArray WrittenFilesRecord::recordedPaths() const
    {
        juce::StringArray paths;
        juce::MemoryBlock bytes;

        // A missing or unreadable record names nothing, so every entry in the folder then counts
        // as unrecorded.
        if (! record.existsAsFile() || readWholeFile (record, maximumRecordBytes, "record", bytes).failed())
            return paths;

        for (const auto& line : juce::StringArray::fromLines (bytes.toString()))
        {
            const auto path = line.trim();

            // Only a plain relative path can name a file inside the folder.
            if (path.isEmpty() || path.startsWithChar ('#') || path.startsWithChar ('/') || path.containsChar ('\\')
                || path.contains (":") || juce::StringArray::fromTokens (path, "/", {}).contains (".."))
                continue;

            // The path must come back unchanged from the folder, so a line that getChildFile would
            // resolve to some other form is dropped.
            if (relativePathOf (folder, folder.getChildFile (path)) == path)
                paths.addIfNotAlreadyThere (path);
        }

        return paths;
    }

    std::optional<juce::String> WrittenFilesRecord::firstUnrecordedEntry() const
    {
        const auto recorded = recordedPaths();
        // A folder counts as named when a recorded path starts with its path plus "/": "out" for
        // "out/a.wav". The slash keeps "ou" from matching.
        const auto isRecordedFolder = [&recorded] (const juce::String& path)
        {
            for (const auto& file : recorded)
                if (file.startsWith (path + "/"))
                    return true;

            return false;
        };

        std::optional<juce::String> foreignFolder;

        // Hidden files count too: the tool's own temporary files are gone once a run ends.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();

            if (file == record)
                continue;

            const auto path = relativePathOf (folder, file);

            // A foreign file is returned at once; a foreign folder is only remembered, and only
            // the first one found.
            if (! entry.isDirectory() && ! recorded.contains (path))
                return path;

            if (entry.isDirectory() && ! isRecordedFolder (path) && ! foreignFolder.has_value())
                foreignFolder = path;
        }

        // A file names the fault more plainly than the folder that holds it.
        return foreignFolder;
    }

    juce::Result WrittenFilesRecord::claim (const juce::StringArray& paths)
    {
        // The new paths are added to those already recorded, so a claim never drops an earlier
        // run's files from the record.
        auto all = recordedPaths();

        for (const auto& path : paths)
            all.addIfNotAlreadyThere (path);

        return writeRecord (all);
    }

    juce::Result WrittenFilesRecord::settle (const juce::StringArray& written)
    {
        for (const auto& path : recordedPaths())
        {
            const auto file = folder.getChildFile (path);

            // Files are deleted before the record is rewritten. If a deletion fails, the old
            // record still names every file. A recorded file that is already gone is skipped.
            if (! written.contains (path) && file.existsAsFile() && ! file.deleteFile())
                return juce::Result::fail ("cannot remove " + file.getFullPathName() + ", which an earlier run wrote");
        }

        // The record becomes exactly the written paths, whether or not they were claimed.
        return writeRecord (written);
    }

    juce::Result WrittenFilesRecord::writeRecord (const juce::StringArray& paths) const
    {
        auto text = juce::String (recordHeading) + "\n";

        for (const auto& path : paths)
            text << path << "\n";

        return writeAtomically (record, [&] (std::unique_ptr<juce::FileOutputStream> stream)
        {
            // Written as UTF-8 without a byte-order mark, with "\n" line breaks on every platform.
            const auto wrote = stream->writeText (text, false, false, "\n");
            stream->flush();

            return wrote && stream->getStatus().wasOk() ? juce::Result::ok()
                                                        : juce::Result::fail ("cannot write " + record.getFullPathName());
        });
    }
}
