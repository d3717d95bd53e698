/*
 * Builds SQL string literals and quoted identifiers by doubling their quote characters.
 */
#include "sql_quote.h"

namespace {

// Every character found in `special` is written twice; `extra` only sizes the reserve.
std::string doubled(const std::string& text, const std::string& special, size_t extra)
{
    std::string out;
    out.reserve(text.size() + extra);
    for (char c : text) {
        out += c;
        if (special.find(c) != std::string::npos)
            out += c;
    }
    return out;
}

} // namespace

std::string SqlEscapeSingleQuotes(const std::string& text)
{
    return doubled(text, "'", 20);
}

std::string SqlQuoteLiteral(const std::string& text)
{
    if (text.find('\\') == std::string::npos)
        return "'" + doubled(text, "'", 2) + "'";
    // A text with a backslash uses the E'' form with backslashes doubled too, so it reads the same
    // whatever standard_conforming_strings is: a\b becomes E'a\\b'.
    return "E'" + doubled(text, "'\\", 8) + "'";
}

std::string SqlQuoteIdent(const std::string& name)
{
    // Double quotes are doubled: a"b becomes "a""b".
    return "\"" + doubled(name, "\"", 2) + "\"";
}
