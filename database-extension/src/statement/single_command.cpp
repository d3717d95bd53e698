#include "single_command.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, "_" and every byte of a multi-byte character.
bool isIdentifierStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
// A dollar sign continues an identifier ("x$" is one), never a tag.
bool isIdentifierChar(char c) { return isIdentifierStart(c) || isDigit(c) || c == '$'; }
bool isTagChar(char c) { return isIdentifierStart(c) || isDigit(c); }

// How a quoted string reads its content.
enum class Quoting {
    Plain,   // '' stands for a quote
    Escaped, // '' and backslash escapes (E'', and every string while
             // standard_conforming_strings is off)
    Bits,    // B'' and X'': the first quote ends it
};

// Reads an SQL text token by token the way the server's scanner does: only
// strings, quoted identifiers, dollar-quoted bodies and comments are told
// apart from the rest, which is all the count of statements needs.
class StatementScanner {
public:
    StatementScanner(std::string_view text, bool standardStrings) : s(text), standardStrings(standardStrings) {}

    // The single-statement answer (see the header).
    bool single()
    {
        size_t statements = 0;
        bool pieceHasToken = false;
        while (p < s.size()) {
            const char c = s[p];
            if (isSpace(c)) {
                ++p;
            } else if (startsWith("--")) {
                skipLineComment();
            } else if (startsWith("/*")) {
                if (!skipBlockComment())
                    return true;
            } else if (c == ';' && parenDepth == 0 && bodies.size() > 1) {
                ++p;
                bodies.back() = Body();
                afterBegin = false;
            } else if (c == ';' && parenDepth == 0) {
                ++p;
                if (pieceHasToken && ++statements > 1)
                    return false;
                pieceHasToken = false;
                bodies.back() = Body();
                afterBegin = false;
            } else {
                pieceHasToken = true;
                const size_t start = p;
                if (!skipToken())
                    return true;
                read(s.substr(start, p - start));
            }
        }
        if (pieceHasToken)
            ++statements;
        return statements == 1;
    }

private:
    // How far the statement read so far at one level matches
    // CREATE [OR REPLACE] FUNCTION|PROCEDURE, the only statement whose
    // BEGIN ATOMIC opens a body.
    enum class Header { Start, Create, Or, Replace, Routine, Other };

    // One level of statements: the text itself, or a BEGIN ATOMIC body,
    // whose statements end in semicolons until an END that begins one.
    struct Body {
        Header header = Header::Start;
        bool atStart = true; // no token of the level's current statement yet
    };

    static bool isWord(std::string_view token, std::string_view word)
    {
        if (token.size() != word.size())
            return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(token[i])) != word[i])
                return false;
        return true;
    }

    static Header nextHeader(Header header, std::string_view token)
    {
        switch (header) {
        case Header::Start: return isWord(token, "create") ? Header::Create : Header::Other;
        case Header::Create:
            if (isWord(token, "or"))
                return Header::Or;
            [[fallthrough]];
        case Header::Replace:
            return isWord(token, "function") || isWord(token, "procedure") ? Header::Routine : Header::Other;
        case Header::Or: return isWord(token, "replace") ? Header::Replace : Header::Other;
        case Header::Routine: return Header::Routine;
        case Header::Other: break;
        }
        return Header::Other;
    }

    // Follows one token (anything but white space, a comment or a
    // semicolon that ends a statement): parentheses, whose semicolons end
    // nothing (a rule's action list), and the bodies a routine's BEGIN
    // ATOMIC opens, closed by an END that begins a statement of the body.
    void read(std::string_view token)
    {
        Body& body = bodies.back();
        if (bodies.size() > 1 && body.atStart && parenDepth == 0 && isWord(token, "end")) {
            bodies.pop_back();
            afterBegin = false;
            return;
        }
        if (afterBegin && isWord(token, "atomic")) {
            afterBegin = false;
            body.atStart = false;
            bodies.emplace_back();
            return;
        }
        afterBegin = body.header == Header::Routine && parenDepth == 0 && isWord(token, "begin");
        body.header = nextHeader(body.header, token);
        body.atStart = false;
        if (token == "(")
            ++parenDepth;
        else if (token == ")" && parenDepth > 0)
            --parenDepth;
    }

    bool startsWith(std::string_view prefix) const { return s.substr(p, prefix.size()) == prefix; }
    char at(size_t i) const { return i < s.size() ? s[i] : '\0'; }

    // A line comment ends before its CR or LF, or with the text.
    void skipLineComment()
    {
        const size_t end = s.find_first_of("\r\n", p);
        p = end == std::string_view::npos ? s.size() : end;
    }

    // Block comments nest. false when one is left open.
    bool skipBlockComment()
    {
        size_t depth = 0;
        while (p < s.size()) {
            if (startsWith("/*")) {
                ++depth;
                p += 2;
            } else if (startsWith("*/")) {
                p += 2;
                if (--depth == 0)
                    return true;
            } else {
                ++p;
            }
        }
        return false;
    }

    // One token that is not white space, a comment or a semicolon. false
    // when it is a string, identifier or body left open.
    bool skipToken()
    {
        const char c = s[p];
        const char next = at(p + 1);
        if (c == '\'')
            return skipString(p + 1, standardStrings ? Quoting::Plain : Quoting::Escaped);
        if ((c == 'e' || c == 'E') && next == '\'')
            return skipString(p + 2, Quoting::Escaped);
        if ((c == 'b' || c == 'B' || c == 'x' || c == 'X') && next == '\'')
            return skipString(p + 2, Quoting::Bits);
        if ((c == 'u' || c == 'U') && next == '&' && at(p + 2) == '\'')
            return skipString(p + 3, Quoting::Plain);
        if ((c == 'u' || c == 'U') && next == '&' && at(p + 2) == '"')
            return skipQuotedIdentifier(p + 3);
        if (c == '"')
            return skipQuotedIdentifier(p + 1);
        if (c == '$')
            return skipDollar();
        if (isIdentifierStart(c)) {
            while (p < s.size() && isIdentifierChar(s[p]))
                ++p;
        } else if (isDigit(c) || (c == '.' && isDigit(next))) {
            skipNumber();
        } else {
            ++p; // an operator or punctuation character
        }
        return true;
    }

    // From just after the opening quote; a string continued by a quote on a
    // later line keeps reading as it began.
    bool skipString(size_t from, Quoting quoting)
    {
        p = from;
        for (;;) {
            while (p < s.size() && s[p] != '\'') {
                if (quoting == Quoting::Escaped && s[p] == '\\')
                    ++p;
                ++p;
            }
            if (p >= s.size())
                return false;
            ++p;
            if (quoting != Quoting::Bits && at(p) == '\'') {
                ++p; // a doubled quote
                continue;
            }
            const size_t continued = continuationQuote(p);
            if (continued == std::string_view::npos)
                return true;
            p = continued + 1;
        }
    }

    // Where a string continues after its closing quote: white space holding
    // a line break (comments allowed), then a quote. npos when it does not.
    size_t continuationQuote(size_t i) const
    {
        bool lineBreak = false;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '\n' || c == '\r') {
                lineBreak = true;
                ++i;
            } else if (c == ' ' || c == '\t' || c == '\f') {
                ++i;
            } else if (c == '-' && at(i + 1) == '-') {
                const size_t end = s.find_first_of("\r\n", i);
                if (end == std::string_view::npos)
                    return std::string_view::npos;
                i = end;
            } else {
                break;
            }
        }
        return lineBreak && at(i) == '\'' ? i : std::string_view::npos;
    }

    bool skipQuotedIdentifier(size_t from)
    {
        p = from;
        for (;;) {
            const size_t quote = s.find('"', p);
            if (quote == std::string_view::npos)
                return false;
            p = quote + 1;
            if (at(p) != '"')
                return true;
            ++p; // a doubled quote
        }
    }

    // A dollar tag ($$ or $name$, the name an identifier without "$" that
    // does not begin with a digit) opens a body closed by the same tag, case
    // and all; "$" and digits is a parameter; any other "$" stands alone.
    bool skipDollar()
    {
        size_t end = p + 1;
        if (end < s.size() && isIdentifierStart(s[end]))
            while (end < s.size() && isTagChar(s[end]))
                ++end;
        if (at(end) == '$') {
            const std::string_view tag = s.substr(p, end + 1 - p);
            const size_t close = s.find(tag, end + 1);
            if (close == std::string_view::npos)
                return false;
            p = close + tag.size();
            return true;
        }
        ++p;
        while (p < s.size() && isDigit(s[p]))
            ++p;
        return true;
    }

    // Digits, a decimal point and digits, an exponent only when a digit
    // follows its letter (and sign): "1e--x" is 1, e and a comment.
    void skipNumber()
    {
        while (p < s.size() && isDigit(s[p]))
            ++p;
        if (at(p) == '.' && at(p + 1) != '.') {
            ++p;
            while (p < s.size() && isDigit(s[p]))
                ++p;
        }
        if (at(p) == 'e' || at(p) == 'E') {
            const size_t digits = (at(p + 1) == '+' || at(p + 1) == '-') ? p + 2 : p + 1;
            if (isDigit(at(digits))) {
                p = digits;
                while (p < s.size() && isDigit(s[p]))
                    ++p;
            }
        }
    }

    std::string_view s;
    bool standardStrings;
    size_t p = 0;
    size_t parenDepth = 0;
    // The text's level first, then each BEGIN ATOMIC body open at p.
    std::vector<Body> bodies{Body()};
    bool afterBegin = false; // the last token was a routine's BEGIN
};

} // namespace

bool pg_check_if_single_command(std::string text, bool standardConformingStrings)
{
    return StatementScanner(text, standardConformingStrings).single();
}
