#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

/** Reads the XML text of a state block from outside. The text is parsed by libexpat (streaming,
    no recursion), and the element tree is built from its callbacks; the framework's own XML
    parser never sees untrusted text. */
namespace kestrine::state
{
    /** Limits on a text from outside. A state that Kestrine writes is about 1 KB, two element
        levels deep, with 41 names; each limit leaves a wide margin above that. The names are
        capped because the framework's trees and identifiers add a name by searching the ones
        already there, so their cost grows with the square of the names. */
    constexpr std::size_t maximumTextBytes = 1u << 20;
    constexpr int maximumElementLevels = 64;
    constexpr int maximumNames = 4096;   // element and attribute names, all counted

    /** The root element of the text, with its attributes and child elements in document order,
        or nothing when the text is refused. Character data, comments and processing
        instructions carry no state and are left out. Refused: a text that is not a well-formed
        UTF-8 XML document (whatever encoding it declares), a document type declaration, an
        entity other than the five predefined ones (character references are fine), more than
        maximumElementLevels levels or maximumNames names, more than maximumTextBytes bytes. */
    std::unique_ptr<juce::XmlElement> readDocument (std::string_view text);

    /** The parameter tree of a whole state block, as a restore takes it: the block's text
        (see extractText), read by readDocument, whose root is "PARAMETERS" in any letter case.
        Nothing for a block that a restore ignores, so a tool can tell such a block from one
        the plug-in takes. */
    std::unique_ptr<juce::XmlElement> readStateBlock (const void* block, int blockSize);

    /** The number that a "value" text of a state stands for, read the way the framework's
        String::getDoubleValue reads it wherever that reading is defined: leading whitespace,
        an optional sign, "nan" or "inf" in any letter case, else digits with at most one point
        (17 significant digits and one more for rounding are kept) and an optional exponent;
        what follows the number is ignored, and a text that starts with no number reads as 0.
        The framework keeps the exponent in an int, and an exponent too long for that is
        undefined behaviour there; here it is read as if held exactly, so it reads as the
        framework reads any exponent beyond the range of a double: an infinity of the
        number's sign when positive, a zero of its sign when negative. */
    double numberOf (const juce::String& text) noexcept;
}
