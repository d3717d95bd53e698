// Table-driven Windows-1251 conversion, independent of the system converter.
#include "text/encoding.h"

#include <cstdint>
#include <cstring>

namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F and
// 0x00..0x7F are ASCII. The unassigned byte 0x98 reads as U+203A.
constexpr uint16_t kUpperHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x203A, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// 0xC0 maps to U+0410 and 0xFF to U+044F; bytes 0x80..0xBF go through the table at index byte -
// 0x80.
uint32_t codePointOf(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return 0x0410 + (byte - 0xC0);
    return kUpperHalf[byte - 0x80];
}

// One row of the reverse search: a byte and the code point it stands for.
struct ReversePair {
    unsigned char byte;
    uint16_t codePoint;
};

// The 61 bytes 0x82..0xBF outside the letter block, in byte order (0x98,
// which has no character of its own, is left out).
constexpr ReversePair kReverse[] = {
    {0x82, 0x201A}, {0x83, 0x0453}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
    {0x87, 0x2021}, {0x88, 0x20AC}, {0x89, 0x2030}, {0x8A, 0x0409}, {0x8B, 0x2039},
    {0x8C, 0x040A}, {0x8D, 0x040C}, {0x8E, 0x040B}, {0x8F, 0x040F}, {0x90, 0x0452},
    {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122}, {0x9A, 0x0459}, {0x9B, 0x203A},
    {0x9C, 0x045A}, {0x9D, 0x045C}, {0x9E, 0x045B}, {0x9F, 0x045F}, {0xA0, 0x00A0},
    {0xA1, 0x040E}, {0xA2, 0x045E}, {0xA3, 0x0408}, {0xA4, 0x00A4}, {0xA5, 0x0490},
    {0xA6, 0x00A6}, {0xA7, 0x00A7}, {0xA8, 0x0401}, {0xA9, 0x00A9}, {0xAA, 0x0404},
    {0xAB, 0x00AB}, {0xAC, 0x00AC}, {0xAD, 0x00AD}, {0xAE, 0x00AE}, {0xAF, 0x0407},
    {0xB0, 0x00B0}, {0xB1, 0x00B1}, {0xB2, 0x0406}, {0xB3, 0x0456}, {0xB4, 0x0491},
    {0xB5, 0x00B5}, {0xB6, 0x00B6}, {0xB7, 0x00B7}, {0xB8, 0x0451}, {0xB9, 0x2116},
    {0xBA, 0x0454}, {0xBB, 0x00BB}, {0xBC, 0x0458}, {0xBD, 0x0405}, {0xBE, 0x0455},
    {0xBF, 0x0457},
};
// 0x82..0xBF spans 62 bytes; leaving out 0x98 gives the 61 rows checked here.
static_assert(sizeof(kReverse) / sizeof(kReverse[0]) == 61);

// Three bytes at most suffice, since every code point codePointOf gives is below 0x10000. For
// example, U+0410 gives D0 90 and U+2116 gives E2 84 96.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one 2- or 3-byte sequence at text[i]; 0 when it is not one.
size_t decodeSequence(const unsigned char* text, size_t len, size_t i, uint32_t& cp)
{
    // 0xD0 0x90 decodes to U+0410. Four-byte leads, stray continuation bytes and sequences cut
    // short by the end return 0.
    unsigned char lead = text[i];
    if ((lead & 0xE0) == 0xC0 && i + 1 < len && isContinuation(text[i + 1])) {
        cp = ((lead & 0x1F) << 6) | (text[i + 1] & 0x3F);
        return 2;
    }
    if ((lead & 0xF0) == 0xE0 && i + 2 < len && isContinuation(text[i + 1]) && isContinuation(text[i + 2])) {
        cp = ((lead & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        return 3;
    }
    return 0;
}

// The Windows-1251 byte of a code point, or -1 when it has none.
int byteOf(uint32_t cp)
{
    // Letters: U+0410 - 0x350 = 0xC0, through U+044F = 0xFF.
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<int>(cp - 0x350);
    // Code points 0x80..0xFF give the byte of equal value before any table search.
    if (cp >= 0x0080 && cp <= 0x00FF)
        return static_cast<int>(cp);
    // U+0402 and U+0403 give 0x80 and 0x81, the two bytes kReverse leaves out.
    if (cp == 0x0402 || cp == 0x0403)
        return static_cast<int>(cp - 0x0402 + 0x80);
    // Linear search over the 61 rows; no match gives -1.
    for (const ReversePair& p : kReverse)
        if (p.codePoint == cp)
            return p.byte;
    return -1;
}

} // namespace

std::string convert_windows1251_to_utf8_impl(const char* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    // Stops at the first NUL. Each byte becomes one to three UTF-8 bytes, so 0xC0 becomes D0 90.
    for (const char* p = text; *p; ++p)
        appendUtf8(out, codePointOf(static_cast<unsigned char>(*p)));
    return out;
}

std::string convert_utf8_to_windows1251_impl(const char* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t len = std::strlen(text);
    // ASCII is copied as is; a multi-byte character is decoded and mapped. For example, "A"
    // followed by U+044F (D1 8F) gives 'A' and 0xFF.
    for (size_t i = 0; i < len;) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        uint32_t cp = 0;
        size_t n = decodeSequence(bytes, len, i, cp);
        int b = n ? byteOf(cp) : -1;
        // The first character that does not decode or has no byte ends the conversion, and the
        // bytes converted so far are returned.
        if (b < 0)
            break;
        out += static_cast<char>(b);
        i += n;
    }
    return out;
}
