// Windows-1251 facet, conversions, and the argument lists of the parse
// functions.
#include <gtest/gtest.h>

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "Parser.h"
#include "ctype_cp1251.h"
#include "locale_env.h"
#include "parse_arguments.h"

namespace {

using namespace boost::xpressive;

// b turns a byte value into char, so values of 0x80 and above can be written as plain numbers.
char b(unsigned v) { return static_cast<char>(v); }

TEST(Cp1251Facet, CaseMappingAndClasses)
{
    // The locale takes ownership of the facet. The raw pointer stays usable only while loc lives,
    // which it does to the end of this test.
    auto* facet = new ctype_cp1251();
    const std::locale loc(std::locale::classic(), facet);
    const auto& ct = std::use_facet<std::ctype<char>>(loc);
    const struct {
        unsigned in, lower, upper;
    } cases[] = {
        {0xC0, 0xE0, 0xC0}, {0xDF, 0xFF, 0xDF}, {0xA8, 0xB8, 0xA8}, {0xE0, 0xE0, 0xC0},
        {0xB8, 0xB8, 0xA8}, {0xAA, 0xAA, 0xAA}, {0xFF, 0xFF, 0xDF}, {0xC5, 0xE5, 0xC5},
        {'A', 'a', 'A'},    {'z', 'z', 'Z'},    {'1', '1', '1'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ct.tolower(b(c.in)), b(c.lower)) << std::hex << c.in;
        EXPECT_EQ(ct.toupper(b(c.in)), b(c.upper)) << std::hex << c.in;
    }
    EXPECT_TRUE(facet->is(std::ctype_base::alpha, b(0xC0)));
    // 0x80 is classed as punctuation and 0xAA is not a letter, while 0xB8 counts as lower case.
    EXPECT_TRUE(facet->is(std::ctype_base::punct, b(0x80)));
    EXPECT_FALSE(facet->is(std::ctype_base::alpha, b(0xAA)));
    EXPECT_TRUE(facet->is(std::ctype_base::alpha, 'a'));
    EXPECT_TRUE(facet->is(std::ctype_base::lower, b(0xB8)));

    // The range form is the base facet's: Cyrillic stays as it is.
    std::string word = {b(0xC0), b(0xC1), 'A'};
    ct.tolower(word.data(), word.data() + word.size());
    EXPECT_EQ(word, std::string({b(0xC0), b(0xC1), 'a'}));
}

TEST(Cp1251Facet, PatternsUnderTheFacet)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // locale("") reads the environment's locale, which is why the test depends on kLocaleSet.
    const std::locale loc(std::locale(""), new ctype_cp1251());
    auto compile = [&](const std::string& pattern, bool icase) {
        regex_compiler<std::string::const_iterator> compiler;
        compiler.imbue(loc);
        return compiler.compile(pattern, icase ? regex_constants::icase : regex_constants::ECMAScript);
    };
    const std::string ya(1, b(0xFF));
    // The range runs by byte value, so "[!-ÿ]" at 0xFF takes in ASCII punctuation, Latin letters
    // and the Cyrillic bytes, but not the space below "!".
    const sregex printable = compile("[!-" + ya + "]", false);
    for (const std::string& s : {std::string("!"), std::string("A"), ya})
        EXPECT_TRUE(regex_match(s, printable)) << s;
    EXPECT_FALSE(regex_match(std::string(" "), printable));

    const std::string capitalWord = {b(0xCF), b(0xD0), b(0xC8), b(0xC2), b(0xC5), b(0xD2)};
    const std::string smallRange = "[" + std::string(1, b(0xE0)) + "-" + ya + "]+";
    // With icase the lowercase range 0xE0..0xFF matches the uppercase word; without icase it does
    // not.
    EXPECT_TRUE(regex_match(capitalWord, compile(smallRange, true)));
    EXPECT_FALSE(regex_match(capitalWord, compile(smallRange, false)));
    // \w does not match Cyrillic letters even under this facet and icase.
    EXPECT_FALSE(regex_match(capitalWord, compile(R"(\w+)", true)));
    // Under icase 0xC0 matches 0xE0, and 0xA8 matches 0xB8.
    EXPECT_TRUE(regex_match(std::string(1, b(0xE0)), compile(std::string(1, b(0xC0)), true)));
    EXPECT_TRUE(regex_match(std::string(1, b(0xB8)), compile(std::string(1, b(0xA8)), true)));
}

TEST(ParserConversion, BothDirections)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // A null pointer yields an empty string in both directions.
    EXPECT_EQ(Parser::ConvertUtf8ToCp1251(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Parser::ConvertUtf8ToCp1251(""), "");
    EXPECT_EQ(Parser::ConvertUtf8ToCp1251(std::string("абв")), std::string({b(0xE0), b(0xE1), b(0xE2)}));
    // "½" has no Windows-1251 byte and is written out as " 1/2 ".
    EXPECT_EQ(Parser::ConvertUtf8ToCp1251("½½"), " 1/2  1/2 ");
    // The text stops at the first NUL, so the five-byte string converts to "ab".
    EXPECT_EQ(Parser::ConvertUtf8ToCp1251(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(Parser::ConvertCp1251ToUtf8(std::string({b(0xA8), b(0xB8)})), "Ёё");
    EXPECT_EQ(Parser::ConvertCp1251ToUtf8(static_cast<const char*>(nullptr)), "");
}

// Each comma field gives the first run of digits in it: "7b" gives 7, "a1b2" gives 1, and "-3"
// drops the sign. Fields without digits are skipped, duplicates are kept, and a number beyond the
// int range throws out_of_range.
TEST(ParseArguments, LinkLists)
{
    const struct {
        const char* text;
        std::vector<int> links;
    } cases[] = {
        {"12, 15,x,7b", {12, 15, 7}}, {"-3", {3}}, {"", {}}, {",,", {}}, {"a1b2", {1}}, {"7,7", {7, 7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseLinkList(c.text), c.links) << c.text;
    EXPECT_THROW(ParseLinkList("99999999999"), std::out_of_range);
}

// Names are split on commas and whitespace, and ASCII letters are uppercased while Cyrillic stays
// as written. The receiver form drops TEMPLATE_LINK; the alias form keeps it.
TEST(ParseArguments, NameLists)
{
    using Names = std::vector<std::string>;
    const struct {
        const char* text;
        Names receivers;
        Names aliases;
    } cases[] = {
        {"fio, name", {"FIO", "NAME"}, {"FIO", "NAME"}},
        {" a,,b  c ", {"A", "B", "C"}, {"A", "B", "C"}},
        {"template_link,fio", {"FIO"}, {"TEMPLATE_LINK", "FIO"}},
        {"", {}, {}},
        {"Дом", {"Дом"}, {"Дом"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseNameList(c.text, true), c.receivers) << c.text;
        EXPECT_EQ(ParseNameList(c.text, false), c.aliases) << c.text;
    }
}

} // namespace
