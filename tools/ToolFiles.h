#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrine::render
{
    /** Writes a file through a hidden temporary file beside it and renames it over the target
        only when write succeeds, so a failure never leaves a partial file. The target's folder
        must exist already: a missing folder, or a file where the folder or the target should
        be, is refused with a one-line reason. */
    juce::Result writeAtomically (const juce::File& target,
                                  const std::function<juce::Result (std::unique_ptr<juce::FileOutputStream>)>& write);

    /** Reads a whole file into memory, refusing (with a one-line reason that starts "cannot read
        <what> <path>") a missing file, a folder, and anything longer than maximumBytes, before
        more than maximumBytes + 1 bytes are read: a device or a growing file cannot exhaust the
        memory either. */
    juce::Result readWholeFile (const juce::File& file, juce::int64 maximumBytes, const juce::String& what,
                                juce::MemoryBlock& bytes);

    /** The files that a tool writes into a folder, named (as paths relative to the folder) in a
        record file that the tool keeps there. A later run replaces or removes only files the
        record names, so a file the tool did not write is never overwritten or deleted. */
    class WrittenFilesRecord
    {
    public:
        WrittenFilesRecord (juce::File folder, juce::String recordName);

        /** The first file or folder (as a path relative to the folder) that the folder holds
            and the record does not name, a folder counting as named when a named file lies in
            it; nothing when there is none. What the tool writes there could otherwise meet a
            file of someone else's. */
        std::optional<juce::String> firstUnrecordedEntry() const;

        /** Adds the paths to the record before their files are written, so that a run that
            stops halfway leaves no file of its own unnamed. */
        juce::Result claim (const juce::StringArray& paths);

        /** After a run that wrote exactly these paths: removes the other files the record names
            and records only these. */
        juce::Result settle (const juce::StringArray& written);

        /** The paths that the record names, each inside the folder; a line that would name
            anything outside it (an absolute path, "..") is ignored. */
        juce::StringArray recordedPaths() const;

    private:
        juce::Result writeRecord (const juce::StringArray& paths) const;

        juce::File folder;
        juce::File record;
    };
}
