/*
 * Classifies and case-maps Windows-1251 bytes. Bytes below 0x80 use the classic table, and bytes
 * from 0x80 up use upperHalfMasks, which the constructor fills once. Case mapping shifts a letter
 * by the fixed distance between the capital and small blocks, and the Io pair is mapped on its own
 * because it lies outside both blocks.
 */
#include "ctype_cp1251.h"

namespace {

constexpr unsigned char kCapitalIo = 0xA8;
constexpr unsigned char kSmallIo = 0xB8;
constexpr unsigned char kCapitalA = 0xC0;
constexpr unsigned char kSmallA = 0xE0;
// 0x20, so capital 0xC5 maps to small 0xE5 and back.
constexpr int kCaseDistance = kSmallA - kCapitalA;

} // namespace

ctype_cp1251::ctype_cp1251() : std::ctype<char>(nullptr, false, 0)
{
    // Entry 0 would stand for byte 0x100 and is never read.
    upperHalfMasks[0] = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        mask m = punct;
        // Every upper-half byte starts as punct; only Io and 0xC0..0xFF become letters, e.g. 0xC5
        // gets upper|alpha and 0xE5 lower|alpha.
        if (byte == kCapitalIo || (byte >= kCapitalA && byte < kSmallA))
            m = static_cast<mask>(upper | alpha);
        else if (byte == kSmallIo || byte >= kSmallA)
            m = static_cast<mask>(lower | alpha);
        // Stored reversed: byte 0x80 lands in entry 128, byte 0xFF in entry 1.
        upperHalfMasks[0x100 - byte] = m;
    }
}

ctype_cp1251::~ctype_cp1251() = default;

bool ctype_cp1251::is(mask m, char c) const
{
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
        return (table()[byte] & m) != 0;
    return (upperHalfMasks[0x100 - byte] & m) != 0;
}

char ctype_cp1251::do_tolower(char c) const
{
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
        return std::ctype<char>::do_tolower(c);
    // Io is handled first because its pair lies 0x10 apart (0xA8/0xB8), not 0x20.
    if (byte == kCapitalIo)
        return static_cast<char>(kSmallIo);
    if (is(upper, c))
        return static_cast<char>(byte + kCaseDistance);
    return c;
}

char ctype_cp1251::do_toupper(char c) const
{
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
        return std::ctype<char>::do_toupper(c);
    if (byte == kSmallIo)
        return static_cast<char>(kCapitalIo);
    if (is(lower, c))
        return static_cast<char>(byte - kCaseDistance);
    return c;
}
