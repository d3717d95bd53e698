/*
 * Measures how much of a byte string is well-formed UTF-8 text without NUL; isUtf8Text and
 * utf8TextExcerpt both build on that prefix length.
 */
#include "text/utf8_text.h"

#include "text/text_cut.h"

namespace {

// Well-formed UTF-8 without NUL: no overlong forms, no surrogates, nothing
// above U+10FFFF.
size_t utf8PrefixLength(const char* data, size_t length)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        if (c == 0)
            return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Lead bytes C0 and C1 would only give overlong forms, and F5 and above start nothing
        // valid, so they end the prefix.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // The second byte's range is narrowed for E0 and F0 to exclude overlong forms, for ED
            // to exclude surrogates, and for F4 to exclude anything above U+10FFFF.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return i;
        }
        // When length - i <= n the sequence would run past the end, so a truncated character ends
        // the prefix before its lead byte.
        if (length - i <= n || s[i + 1] < low || s[i + 1] > high)
            return i;
        for (size_t k = 2; k <= n; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return i;
        i += n + 1;
    }
    return length;
}

} // namespace

size_t utf8TextPrefixLength(std::string_view bytes)
{
    return utf8PrefixLength(bytes.data(), bytes.size());
}

bool isUtf8Text(std::string_view bytes)
{
    return utf8TextPrefixLength(bytes) == bytes.size();
}

std::string utf8TextExcerpt(const std::string& bytes, size_t maxBytes)
{
    std::string excerpt = cutUtf8(bytes, maxBytes);
    // After the cut on a character boundary, the excerpt shrinks further to its valid prefix,
    // stopping for example at an embedded NUL.
    excerpt.resize(utf8TextPrefixLength(excerpt));
    return excerpt;
}
