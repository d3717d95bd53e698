#include "text/sql_quote.h"

namespace {

// Builds the whole text in one string: prefixing a literal to a temporary
// string trips a false -Wrestrict in GCC 12's optimiser.
std::string doubled(const std::string& text, const std::string& special, const char* open,
                    const char* close, size_t extra)
{
    std::string out;
    out.reserve(text.size() + extra);
    out += open;
    for (char c : text) {
        out += c;
        if (special.find(c) != std::string::npos)
            out += c;
    }
    out += close;
    return out;
}

} // namespace

std::string SqlQuoteLiteral(const std::string& text)
{
    if (text.find('\\') == std::string::npos)
        return doubled(text, "'", "'", "'", 2);
    return doubled(text, "'\\", "E'", "'", 10);
}

std::string SqlQuoteIdent(const std::string& name)
{
    return doubled(name, "\"", "\"", "\"", 4);
}
