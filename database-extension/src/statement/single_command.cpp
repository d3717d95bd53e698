#include "single_command.h"

#include <algorithm>
#include <cctype>
#include <locale>

#include <boost/xpressive/xpressive.hpp>

#include "parser/large_stack.h"
#include "regex_hooks.hpp"

namespace xp = boost::xpressive;

namespace {

using Iterator = std::string::const_iterator;

// Compiled under the classic locale, whatever the server process set.
xp::sregex compilePattern(const std::string& pattern, xp::regex_constants::syntax_option_type flags)
{
    xp::sregex_compiler compiler;
    compiler.imbue(std::locale::classic());
    return compiler.compile(pattern, flags);
}

const auto kIcase = xp::regex_constants::icase;
const auto kDefault = xp::regex_constants::ECMAScript;

// A semicolon with the white space after it; a dollar tag; the openers of
// line and block comments, strings and quoted identifiers.
const xp::sregex& tokenFinder()
{
    static const xp::sregex re = compilePattern("(;\\s*)|\\$[^\\$]*\\$|--|/\\*|'|\"", kIcase);
    return re;
}

struct Closers {
    xp::sregex quote = compilePattern("'", kDefault);
    xp::sregex identifier = compilePattern("\"", kDefault);
    xp::sregex blockComment = compilePattern("\\*/", kDefault);
    xp::sregex lineBreak = compilePattern("(\\r\\n|\\n)", kDefault);
};

const Closers& closers()
{
    static const Closers c;
    return c;
}

// Searches `re` in text from `from`; the match's start and end offsets.
bool find(const std::string& text, size_t from, const xp::sregex& re, size_t& start, size_t& end)
{
    xp::smatch m;
    if (!xp::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), m, re))
        return false;
    start = from + static_cast<size_t>(m.position(0));
    end = start + static_cast<size_t>(m.length(0));
    return true;
}

enum class Skip { closed, unclosed, invalidTag };

// The closing tag is pattern text of the caller's: it is searched on a thread
// whose large stack bounds a repeated group, with no capture recorded by
// another pattern to fall back on. A search that runs out of stack answers
// like a tag that does not compile.
Skip searchDollarCloser(const std::string& text, const std::string& tag, const xp::sregex& closer, size_t& p)
{
    size_t start = 0, end = 0;
    bool found = false;
    regex_hooks::g_submatches.clear();
    try {
        // Without a group nothing repeats deeper than a call or two.
        if (tag.find('(') == std::string::npos)
            found = find(text, p, closer, start, end);
        else
            runWithLargeStack([&] { found = find(text, p, closer, start, end); });
    } catch (const xp::regex_error&) {
        regex_hooks::g_submatches.clear();
        return Skip::invalidTag;
    }
    regex_hooks::g_submatches.clear();
    if (!found)
        return Skip::unclosed;
    p = end;
    return Skip::closed;
}

// Moves `p` past the construct a token opened, or tells why it cannot.
Skip skipConstruct(const std::string& text, const std::string& token, size_t tokenStart, size_t& p)
{
    const Closers& c = closers();
    size_t start = 0, end = 0;
    if (token.front() == '$') {
        std::string tag = token;
        replaceAll(tag, "$", "\\$");
        xp::sregex closer;
        try {
            closer = compilePattern(tag, kIcase);
        } catch (const xp::regex_error&) {
            return Skip::invalidTag;
        }
        return searchDollarCloser(text, token, closer, p);
    }
    const xp::sregex& closer = token == "/*"  ? c.blockComment
                               : token == "--" ? c.lineBreak
                               : token == "'"  ? c.quote
                                               : c.identifier;
    p = tokenStart + token.size();
    if (!find(text, p, closer, start, end))
        return Skip::unclosed;
    // A line comment ends before its line break, which the scan still sees.
    p = token == "--" ? start : end;
    return Skip::closed;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

} // namespace

void ltrim(std::string& text)
{
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isSpace));
}

void rtrim(std::string& text)
{
    text.erase(std::find_if_not(text.rbegin(), text.rend(), isSpace).base(), text.end());
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool pg_check_if_single_command(std::string text)
{
    size_t pieces = 0;
    size_t p = 0;
    size_t start = 0, end = 0;
    while (find(text, p, tokenFinder(), start, end)) {
        const std::string token = text.substr(start, end - start);
        if (token.front() == ';') {
            // The piece runs to the end of the semicolon's white space.
            if (++pieces != 1)
                return false;
            text.erase(0, end);
            p = 0;
            continue;
        }
        p = end;
        switch (skipConstruct(text, token, start, p)) {
        case Skip::closed:
            break;
        case Skip::unclosed:
            return true;
        case Skip::invalidTag:
            return false;
        }
    }
    ltrim(text);
    rtrim(text);
    if (!text.empty())
        ++pieces;
    return pieces == 1;
}
