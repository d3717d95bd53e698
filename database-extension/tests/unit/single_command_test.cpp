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
        // Empty statements and comments are no statements.
        {";", false},
        {"select 1;;", true},
        {"; ;select 1", true},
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
        {"select 1; -- note\n", true},
        {"select 1; /* note */", true},
        {"select 1; drop table t -- x", false},
        {"select 1 --x\r; select 2", false},
        {"select 1 /* /* ; */ ; */", true},
        {"/* /* */ ' */ select 1; select 2; select ''", false},
        {"select 1; /* note", true},
        {"select 'unclosed; select 2", true},
        // Tags are identifiers, compared case and all; "$" with digits is a
        // parameter, "$" after an identifier's first character is part of it.
        {"select $a(b$ x", true},
        {"select $T$ x; y $t$", true},
        {"select $A$ $a$ ' $A$; select 2; select ''", false},
        {"select $f$ x; y", true},
        {"select $1; select $2", false},
        {"select 1 as x$; select 2 as y$", false},
        {"select x$$y; select $$$$", false},
        {"select 1$$;$$", true},
        {"select $1$$;$$", true},
        {"select $_1$ ; $_1$", true},
        {"select $\xd1\x88$ ; $\xd1\x88$", true},
        // Escapes in E'' strings only (standard_conforming_strings on), and
        // a string continued on a later line reads as it began.
        {"select E'\\''; select 2; select 'x'", false},
        {"select e'\\'; select 2'", true},
        {"select '\\'; select 2", false},
        {"select date'\\'; select 2", false},
        {"select U&'\\'; select 2", false},
        {"select B'1''; select 2'", true},
        {"select E'a'\n'\\'; select 2; --'", true},
        {"select E'a' -- c\r'\\'; select 2; --'", true},
        {"select E'a' '\\'; select 2; --'", false},
        {"select 1e--x\n; select 2", false},
        {"select 2*/*;*/3", true},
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

// With standard_conforming_strings off every string reads backslash escapes.
TEST(SingleCommand, BackslashesEscapeInEveryStringWhenStringsAreNotStandard)
{
    const struct {
        std::string text;
        bool single;
    } cases[] = {
        {"select '\\'; select 2; select '", true},
        {"select '\\'; select 2; --'; select 3", false},
        {"select 'a\\\\'; select 2", false},
        {"select 'a'\n'\\'; select 2; --'", true},
        {"select U&'\\'; select 2", false},
        {"select \"\\\"; select 2", false},
        {"select $$\\$$; select 2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pg_check_if_single_command(c.text, false), c.single) << c.text;
}

// Patterns are no tags: texts that once made the tag's search run for
// minutes or out of stack are plain statements.
TEST(SingleCommand, PatternTextIsNoTag)
{
    const std::string body(3000000, 'x');
    EXPECT_TRUE(pg_check_if_single_command("select $(.)*$ $" + body + "$"));
    EXPECT_TRUE(pg_check_if_single_command("select $(a*)*b$ $" + std::string(22, 'a')));
    EXPECT_TRUE(pg_check_if_single_command("select $(x)*$x$(x)*$"));
    EXPECT_FALSE(pg_check_if_single_command("select $(a)\\1$ x; y aa"));
}

// Quotes, tags, comments and semicolons at random hidden in a dollar-quoted
// body and in a quoted identifier: whatever they hold, a body or identifier
// is one token, and a statement after it is a second one.
TEST(SingleCommand, HostileTextsInsideBodiesAndIdentifiers)
{
    const char* parts[] = {"'", "''", "\"", "\"\"", "$", "$$", "$a$", "$A$", "$1", "x$", "$(", "$[$", "$\\$", "--",
                           "/*", "*/", ";", "; ", "\r\n", "\r", "\n", " ", "select", "x", "\xd1\x88", "\xff", "\\",
                           "E'", "U&'", "*"};
    std::mt19937 random(20261212);
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        const size_t n = random() % 24;
        for (size_t k = 0; k < n; ++k)
            text += parts[random() % std::size(parts)];
        for (bool standardStrings : {true, false}) {
            if (text.find("$z$") == std::string::npos) {
                EXPECT_TRUE(pg_check_if_single_command("select $z$" + text + "$z$", standardStrings)) << text;
                EXPECT_FALSE(pg_check_if_single_command("select $z$" + text + "$z$; select 2", standardStrings))
                    << text;
            }
            std::string identifier;
            for (char c : text)
                identifier += c == '"' ? std::string("\"\"") : std::string(1, c);
            EXPECT_TRUE(pg_check_if_single_command("select 1 as \"" + identifier + "\";", standardStrings)) << text;
            EXPECT_FALSE(pg_check_if_single_command("select 1 as \"" + identifier + "\"; select 2", standardStrings))
                << text;
        }
    }
}

} // namespace
