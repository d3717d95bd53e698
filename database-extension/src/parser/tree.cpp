/*
 * Compiles the Tree's fixed helper patterns and turns template text into pattern text. The
 * constructor also compiles a case-insensitive alternation of every named element, and shares one
 * process-wide locale carrying a cp1251 ctype facet. ReplaceCharacters runs four passes. An
 * unescaped "[" becomes a non-capturing group open, and each ")+" becomes ")*". An unescaped "]"
 * closes that group, optional unless a "*" follows. Each whitespace run becomes \s*. The regex
 * passes share replaceEach, which copies the text between matches and substitutes each match.
 */
#include "Tree.h"

#include "ctype_cp1251.h"

using namespace boost::xpressive;

// Matches a "(" that follows neither a backslash nor "?" and is not followed by "?": group opens
// written as capturing.
const Regex UsefullRegEx::UserActiveGroupsRegex = Regex::compile(R"((?<![\\?])\((?!\?))");

namespace {

// Rewrites every match of `pattern` in `text` by `replace` (match -> text),
// copying the text between matches.
template <typename Replace>
std::string replaceEach(const std::string& text, const Regex& pattern, Replace replace)
{
    std::string out;
    out.reserve(text.size() + 16);
    auto last = text.begin();
    for (sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        const smatch& m = *it;
        out.append(last, m[0].first);
        out += replace(m);
        last = m[0].second;
    }
    out.append(last, text.end());
    return out;
}

// A run of backslashes and a bracket stands for a bracket when the
// backslashes pair off (the run's length is odd).
bool bracketUnescaped(const smatch& m) { return m.length(0) % 2 == 1; }

// Everything except the final bracket, i.e. the backslash run that is kept ahead of the
// replacement.
std::string backslashesOf(const smatch& m) { return std::string(m[0].first, m[0].second - 1); }

} // namespace

Tree::Tree(const std::vector<std::shared_ptr<IDbElement>>& elements)
    : elements(elements),
      capturingOpenRegex(Regex::compile(R"((?<!\\)\((?!\?\:))")),
      trailingStarGroupRegex(Regex::compile(R"(\)\*\)$)")),
      userGroupOpenRegex(Regex::compile(R"((?<![\\?])\((?!\?))")),
      backReferenceRegex(Regex::compile(R"((?<!\\)[\\]\d+)")),
      groupingRegex(Regex::compile(R"((?<![\\])(([(].+[)])|([\[].+[\]])))")),
      whitespaceRegex(Regex::compile(R"(\s+)")),
      openBracketRegex(Regex::compile(R"(\\*\[)")),
      closeBracketRegex(Regex::compile(R"(\\*\])"))
{
    // Element names are inserted unescaped, each bounded by \b, and matched case-insensitively.
    primitiveNameRegex = Regex::compile(FillFindPrimitiveNameExpression(), regex_constants::icase);
    // Made once per process: building the environment's locale takes longer
    // than many a parse.
    static const std::locale kPatternLocale(std::locale(""), new ctype_cp1251());
    patternLocale = kPatternLocale;
}

std::string Tree::FillFindPrimitiveNameExpression() const
{
    std::string text = "(";
    for (const auto& element : elements) {
        const std::string name = element->getName();
        if (!name.empty())
            text += "\\b" + name + "\\b|";
    }
    // Turns the trailing "|" into ")": names A and B give "(\bA\b|\bB\b)".
    text.back() = ')';
    return text;
}

std::string Tree::ReplaceCharacters(const std::string& text) const
{
    std::string out = replaceEach(text, openBracketRegex, [](const smatch& m) {
        return bracketUnescaped(m) ? backslashesOf(m) + "(?:" : m.str(0);
    });

    // Runs before the close-bracket pass, so a "*" produced here also marks the preceding bracket
    // as repeated.
    for (size_t at = out.find(")+"); at != std::string::npos; at = out.find(")+", at + 2))
        out[at + 1] = '*';

    const std::string closed = replaceEach(out, closeBracketRegex, [&out](const smatch& m) {
        if (!bracketUnescaped(m))
            return m.str(0);
        const bool repeated = m[0].second != out.cend() && *m[0].second == '*';
        // "[a]*" becomes "(?:a)*", while "[a]" becomes "(?:a)?".
        return backslashesOf(m) + (repeated ? ")" : ")?");
    });

    return replaceEach(closed, whitespaceRegex, [](const smatch&) { return std::string(R"(\s*)"); });
}
