#include <gtest/gtest.h>

#include <iconv.h>

#include <random>

#include "text/encoding.h"
#include "locale_env.h"

namespace {

std::string bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(Encoding, Utf8ToWindows1251)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"абв", bytes({0xE0, 0xE1, 0xE2})},
        {"ascii only", "ascii only"},
        {"", ""},
        {"\xC3\x28", ""},          // invalid continuation byte
        {"ok\xD0", ""},            // incomplete sequence at the end
        {"½½", " 1/2  1/2 "},       // transliteration longer than its source
        {"№ Ёё", bytes({0xB9, 0x20, 0xA8, 0xB8})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_utf8_to_windows1251(c.in), c.out) << c.in;
        EXPECT_EQ(convert_utf8_to_windows1251(c.in.c_str()), c.out) << c.in;
    }
}

TEST(Encoding, Windows1251ToUtf8)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {bytes({0xB9}), "№"},
        {bytes({0xB9, 0xB9}), "№№"},
        {bytes({0xE0, 0xE1, 0xE2, 0xC0}), "абвА"},
        {bytes({0x98}), ""}, // not a character of the code page
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp2utf(c.in), c.out);
        EXPECT_EQ(cp2utf(c.in.c_str()), c.out);
    }
}

// A converter opened for this one text, as every conversion once did.
std::string freshConversion(const char* to, const char* from, const std::string& text)
{
    iconv_t cd = iconv_open(to, from);
    const std::string input(text.c_str()); // up to the first NUL
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    std::string out(input.size() * 4 + 16, '\0');
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return ok ? out : std::string();
}

// The converters are kept per thread and ASCII is passed through: texts at
// random, valid and not, give what a converter opened for each gives, also
// right after a text that failed.
TEST(Encoding, KeptConvertersConvertAsFreshOnes)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    const std::string pieces[] = {"a", "Z", " ", "\t", "1", "~", "\x7f", "ж", "Ё", "№", "½", "€", "\xC3\x28", "\xD0",
                                  "\xff", "\x98", "\xE0", std::string(1, '\0')};
    std::mt19937 random(20261213);
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (size_t n = random() % 8; n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        if (text.empty())
            continue;
        EXPECT_EQ(convert_utf8_to_windows1251(text), freshConversion("CP1251//TRANSLIT", "UTF8", text)) << text;
        EXPECT_EQ(cp2utf(text), freshConversion("UTF8", "CP1251", text)) << text;
    }
}

TEST(Encoding, TableDrivenPair)
{
    // Every byte converts, 0x98 to U+203A.
    EXPECT_EQ(convert_windows1251_to_utf8_impl(bytes({0x98}).c_str()), "\u203A");
    EXPECT_EQ(convert_windows1251_to_utf8_impl(bytes({0x80, 0x81, 0xB9, 0xC0, 0xFF, 0x41}).c_str()), "ЂЃ№АяA");
    // Round trip of every byte except 0x98, which reads back as 0x9B.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98)
            all += static_cast<char>(b);
    EXPECT_EQ(convert_utf8_to_windows1251_impl(convert_windows1251_to_utf8_impl(all.c_str()).c_str()), all);

    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Привет", bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
        {"a€b", bytes({'a', 0x88, 'b'})},
        {"ab✓cd", "ab"},        // U+2713 is not in the list: stops there
        {"x😀y", "x"},          // 4-byte sequence stops
        {"x\xFFy", "x"},        // invalid lead byte stops
        {"x\xD0", "x"},         // truncated sequence stops without reading past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert_utf8_to_windows1251_impl(c.in.c_str()), c.out) << c.in;
}

TEST(Encoding, Is1251Encoding)
{
    EXPECT_FALSE(Is1251Encoding("plain \x7F"));
    EXPECT_FALSE(Is1251Encoding(bytes({0xBF})));
    EXPECT_TRUE(Is1251Encoding(bytes({'a', 0xC0})));
}

} // namespace
