#include "StateReader.h"
#include "StateBlock.h"

#include <expat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kestrine::state
{
namespace
{
    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
    };

    using ParserPointer = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

    juce::String fromUtf8 (const XML_Char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    /** Builds the element tree from the parser's element callbacks and enforces the limits
        there. A refusal stops the parser; the callbacks that expat may still deliver after
        that are ignored. */
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (XML_Parser parserToStop) noexcept : parser (parserToStop) {}

        static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<TreeBuilder*> (self)->open (name, attributes);
        }

        static void XMLCALL endElement (void* self, const XML_Char*)
        {
            static_cast<TreeBuilder*> (self)->close();
        }

        // Refused at its start, before any declaration in it is read. Without a document type
        // declaration expat itself refuses every entity but the five predefined ones.
        static void XMLCALL startDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->refuse();
        }

        bool wasRefused() const noexcept               { return refused; }
        std::unique_ptr<juce::XmlElement> takeRoot()   { return std::move (root); }

    private:
        void open (const XML_Char* name, const XML_Char** attributes)
        {
            if (refused)
                return;

            if (levels == maximumElementLevels || (levels == 0 && root != nullptr) || ! countName())
                return refuse();

            juce::XmlElement* element = nullptr;

            if (levels == 0)
            {
                root = std::make_unique<juce::XmlElement> (fromUtf8 (name));
                element = root.get();
            }
            else
            {
                element = openElements[static_cast<size_t> (levels - 1)]->createNewChildElement (fromUtf8 (name));
            }

            // expat hands the attributes over in document order, each name once.
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            {
                if (! countName())
                    return refuse();

                element->setAttribute (juce::Identifier (fromUtf8 (attribute[0])), fromUtf8 (attribute[1]));
            }

            openElements[static_cast<size_t> (levels++)] = element;
        }

        void close() noexcept
        {
            if (! refused)
                --levels;
        }

        bool countName() noexcept
        {
            return ++names <= maximumNames;
        }

        void refuse() noexcept
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        const XML_Parser parser;
        std::unique_ptr<juce::XmlElement> root;
        std::array<juce::XmlElement*, maximumElementLevels> openElements {};   // owned by root
        int levels = 0;
        int names = 0;
        bool refused = false;
    };
}

std::unique_ptr<juce::XmlElement> readDocument (std::string_view text)
{
    if (text.size() > maximumTextBytes)
        return nullptr;

    // The encoding given here overrides whatever the text declares: a state is UTF-8, and
    // expat refuses any byte sequence that is not.
    const ParserPointer parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return nullptr;

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);

    // The whole text in one final call: a well-formed document ends there.
    const auto status = XML_Parse (parser.get(), text.data(), static_cast<int> (text.size()), XML_TRUE);

    if (status != XML_STATUS_OK || builder.wasRefused())
        return nullptr;

    return builder.takeRoot();
}

std::unique_ptr<juce::XmlElement> readStateBlock (const void* block, int blockSize)
{
    const auto text = extractText (block, blockSize);

    if (! text.has_value())
        return nullptr;

    auto root = readDocument (*text);

    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("PARAMETERS"))
        return nullptr;

    return root;
}

double numberOf (const juce::String& text) noexcept
{
    // The framework's own steps, in its order, up to the short text that it hands to the C
    // library's conversion; only the exponent is kept in a type that cannot overflow.
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    constexpr int maximumSignificantDigits = 17 + 1;
    constexpr std::int64_t exponentCeiling = 1'000'000'000'000'000;   // far beyond any double's

    const auto lower = [] (char c) { return static_cast<char> (c | 0x20); };   // ASCII letters
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

    // Whitespace as the framework tells it; the rest of a number is ASCII.
    const char* p = text.getCharPointer().findEndOfWhitespace().getAddress();

    // A sign, at most 18 digits and a point, "e", a sign and 3 exponent characters, a zero.
    std::array<char, 32> buffer {};
    size_t length = 0;
    const auto put = [&] (char c) noexcept { buffer[length++] = c; };

    bool negative = false;

    if (*p == '-')
        negative = true, put ('-'), ++p;
    else if (*p == '+')
        ++p;

    if (lower (*p) == 'n')
        return lower (p[1]) == 'a' && lower (p[2]) == 'n' ? std::numeric_limits<double>::quiet_NaN() : 0.0;

    if (lower (*p) == 'i')
        return lower (p[1]) == 'n' && lower (p[2]) == 'f' ? (negative ? -infinity : infinity) : 0.0;

    int significantDigits = 0;
    std::int64_t extraExponent = 0;
    bool pointFound = false, leadingZeros = false;

    for (;; ++p)
    {
        if (isDigit (*p))
        {
            const int digit = *p - '0';

            if (significantDigits >= maximumSignificantDigits)
            {
                if (! pointFound)
                    ++extraExponent;

                continue;
            }

            if (! pointFound && significantDigits == 0 && digit == 0)
            {
                leadingZeros = true;
                continue;
            }

            put (static_cast<char> ('0' + digit));
            ++significantDigits;
        }
        else if (! pointFound && *p == '.')
        {
            put ('.');
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && significantDigits == 0)
        return 0.0;

    // Three characters, as the framework writes them, even for a value above 999.
    const auto putExponentDigits = [&] (std::int64_t exponentValue) noexcept
    {
        auto exponent = static_cast<int> (exponentValue);

        for (int divisor = 100; divisor > 1; divisor /= 10)
        {
            const auto digit = exponent / divisor;
            put (static_cast<char> ('0' + static_cast<char> (digit)));
            exponent -= digit * divisor;
        }

        put (static_cast<char> ('0' + static_cast<char> (exponent)));
    };

    if (lower (*p) == 'e')
    {
        put ('e');
        ++p;
        bool positive = true;

        if (*p == '-')
            positive = false, ++p;
        else if (*p == '+')
            ++p;

        std::int64_t exponent = 0;

        for (; isDigit (*p); ++p)
            if ((*p != '0' || exponent != 0) && exponent < exponentCeiling)
                exponent = exponent * 10 + (*p - '0');

        exponent = extraExponent + (positive ? exponent : -exponent);

        if (exponent < 0)
        {
            if (exponent < std::numeric_limits<double>::min_exponent10 - 1)
                return negative ? -0.0 : 0.0;

            put ('-');
            exponent = -exponent;
        }
        else if (exponent > std::numeric_limits<double>::max_exponent10 + 1)
        {
            return negative ? -infinity : infinity;
        }

        putExponentDigits (exponent);
    }
    else if (extraExponent > 0)
    {
        put ('e');
        putExponentDigits (extraExponent);
    }

    // The short text, whose exponent has at most three digits, goes to the framework's own
    // reading, which hands it to the C library's conversion in the "C" locale.
    auto shortText = juce::CharPointer_UTF8 (buffer.data());
    return juce::CharacterFunctions::readDoubleValue (shortText);
}
}
