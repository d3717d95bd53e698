/*
 * Turns outside text into database text through one conversion function held in an atomic pointer:
 * utf8Database, until installDatabaseTextConversion replaces it. databaseText accepts only when
 * the conversion takes every byte. The excerpt, composed and fallback helpers all build on that
 * check.
 */
#include "text/database_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "text/encoding.h"
#include "text/text_cut.h"
#include "text/utf8_text.h"

namespace {

// A UTF-8 database, outside the server.
size_t utf8Database(std::string_view bytes, OutsideEncoding from, std::string& out)
{
    if (from == OutsideEncoding::Utf8) {
        const size_t length = utf8TextPrefixLength(bytes);
        out.assign(bytes.data(), length);
        return length;
    }
    // Windows-1251 gives every byte but 0x98 a character; a NUL is none.
    const size_t length = std::min(bytes.find_first_of(std::string_view("\0\x98", 2)), bytes.size());
    out = convert_windows1251_to_utf8_iconv(std::string(bytes.substr(0, length)).c_str());
    return length;
}

std::atomic<DatabaseTextConversion> inForce{utf8Database};

} // namespace

void installDatabaseTextConversion(DatabaseTextConversion conversion)
{
    inForce.store(conversion);
}

std::optional<std::string> databaseText(std::string_view bytes, OutsideEncoding from)
{
    std::string out;
    // A shorter accepted prefix means some byte could not be held.
    if (inForce.load()(bytes, from, out) != bytes.size())
        return std::nullopt;
    return out;
}

bool databaseHolds(std::string_view utf8)
{
    return databaseText(utf8).has_value();
}

std::string databaseHeldExcerpt(const std::string& utf8, size_t maxBytes)
{
    std::string excerpt = cutUtf8(utf8, maxBytes);
    std::string converted;
    // Only the accepted length is used: the excerpt is cut there and stays UTF-8, and the
    // converted text is discarded.
    excerpt.resize(inForce.load()(excerpt, OutsideEncoding::Utf8, converted));
    return excerpt;
}

std::string composedDatabaseText(std::string_view utf8)
{
    if (std::optional<std::string> text = databaseText(utf8))
        return *text;
    std::string ascii(utf8);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            c = '?';
    return ascii;
}

std::string databaseTextOr(std::string_view utf8, std::string_view fallback)
{
    if (std::optional<std::string> text = databaseText(utf8))
        return *text;
    return composedDatabaseText(fallback);
}
