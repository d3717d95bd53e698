#include <gtest/gtest.h>

#include <random>

#include "statement/single_command.h"

namespace {

TEST(SingleCommand, CountsStatementsOutsideStringsBodiesAndComments)
{
    const struct {
        std::string text;
        bool single;
    } cases[] = {
        {"", false},
        {"   ", false},
        {" \t\r\n", false},
        {"select 1", true},
        {"select 1;", true},
        {"select 1; \n\r\n  ", true},
        {"select 1;\r\n", true},
        {";", true},
        {"select 1;;", false},
        {"select 1; select 2", false},
        {"select 'a;b'", true},
        {"select 'it''s; ok'", true},
        {"select 'it''s", true},
        {"select $$a;b$$", true},
        {"$$a;b$$; select 2", false},
        {"select $f$ x; y $f$", true},
        {"select 1 /* ; */", true},
        {"select 1 -- ;\n", true},
        {"select 1 -- ;\r\nselect 2", true},
        {"select 1 -- ;\n; select 2", false},
        {"select 1; -- note", true},
        {"select 1; -- note\n", false},
        {"select 1; /* note */", false},
        {"select 1; /* note", true},
        {"select 'unclosed; select 2", true},
        {"select $a(b$ x", false},
        {"select $T$ x; y $t$", true},
        {"select $f$ x; y", true},
        // Any run between two dollars is a tag.
        {"select $1; select $2", true},
        // Quoted identifiers are skipped like strings.
        {"select 1 as \"$\"; drop table t; select '$'", false},
        {"select 1 as \"a;b\"", true},
        {"select 1 as \"a\"\"; b\"", true},
        {"select 1 as \"--\"; select 2", false},
        {"select 1 as \"unclosed; select 2", true},
        {"select '\"'; select 2", false},
        {"select $$\"$$; select 2", false},
        {"select 1 -- \"\n; select 2", false},
        {"select \"Маша\"; ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pg_check_if_single_command(c.text), c.single) << c.text;
}

// Tags are pattern text: a repeated group over a long body, a back-reference
// to a group the tag lacks.
TEST(SingleCommand, DollarTagsAsPatternsStayBounded)
{
    const std::string body(3000000, 'x');
    EXPECT_FALSE(pg_check_if_single_command("select $(.)*$ $" + body + "$"));
    EXPECT_TRUE(pg_check_if_single_command("select $(x)*$x$(x)*$"));
    EXPECT_TRUE(pg_check_if_single_command("select $\\2$ x; y"));
    EXPECT_TRUE(pg_check_if_single_command("select $(a)\\1$ x; y aa"));
    EXPECT_FALSE(pg_check_if_single_command("select $(a)\\1$ x; y $aa$; select 2"));
}

TEST(SingleCommand, TrimsAndReplaceAll)
{
    const struct {
        std::string text, left, right;
    } trims[] = {
        {"  a b \t\n", "a b \t\n", "  a b"},
        {" \r\n\v\f", "", ""},
        {"", "", ""},
        {"\xd0\xb0 ", "\xd0\xb0 ", "\xd0\xb0"},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto& t : trims) {
        std::string left = t.text, right = t.text;
        ltrim(left);
        rtrim(right);
        EXPECT_EQ(left, t.left) << t.text;
        EXPECT_EQ(right, t.right) << t.text;
    }

    const struct {
        std::string text, from, to, result;
    } replaces[] = {
        {"a$b$", "$", "\\$", "a\\$b\\$"},
        {"abc", "", "x", "abc"},
        {"aa", "a", "aa", "aaaa"},
        {"aaa", "aa", "b", "ba"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
    };
    for (const auto& r : replaces) {
        std::string text = r.text;
        replaceAll(text, r.from, r.to);
        EXPECT_EQ(text, r.result) << r.text << " " << r.from << " " << r.to;
    }
}

// Quotes, dollar tags, comments and semicolons mixed at random: the scan
// answers every text without crashing or throwing.
TEST(SingleCommand, HostileTextsAreAnswered)
{
    const char* parts[] = {"'", "''", "\"", "\"\"", "$", "$$", "$a$", "$A$", "$(", "$[$", "$\\$", "$)$", "--",
                           "/*", "*/", ";", "; ", "\r\n", "\n", " ", "select", "x", "\xd1\x88", "\xff", "\\", "*"};
    std::mt19937 random(20261212);
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        const size_t n = random() % 24;
        for (size_t k = 0; k < n; ++k)
            text += parts[random() % std::size(parts)];
        EXPECT_NO_THROW(pg_check_if_single_command(text)) << text;
    }
}

} // namespace
