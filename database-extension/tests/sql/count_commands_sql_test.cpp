// The single-statement check through SQL, judged by the server's own parser:
// where the server reads a text, the check answers true exactly when it finds
// one statement; a text the server refuses runs nothing, whatever the check
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

class CountCommandsSql : public ::testing::Test {
protected:
    // The check's answer ("t" or "f") and the server's statement count (-1:
    // refused) of one text, under the given standard_conforming_strings.
    std::pair<std::string, int> judge(const std::optional<std::string>& text, bool standardStrings = true)
    {
        exec(c.get(), std::string("set standard_conforming_strings = ") + (standardStrings ? "on" : "off"));
        const Outcome o = run(c.get(), "select left(xp_checksinglecmd($1)::text, 1) || ' ' || qarn_t_statement_count($1)", {text});
        exec(c.get(), "reset standard_conforming_strings");
        EXPECT_TRUE(o.ok) << o.error;
        const std::string answer = o.first().value_or("? -2");
        return {answer.substr(0, 1), std::stoi(answer.substr(2))};
    }
    Connection c = PgCluster::instance().connect();
};

TEST_F(CountCommandsSql, TheCheckAgreesWithTheServersParser)
{
    const struct {
        const char* text;
        bool standardStrings;
        const char* single;
        int statements; // as the server counts them; -1 refused
    } cases[] = {
        {nullptr, true, "f", 0},
        {"", true, "f", 0},
        {" \t\r\n", true, "f", 0},
        {"select 1", true, "t", 1},
        {"select 1;\n", true, "t", 1},
        {"select 1; select 2", true, "f", 2},
        {";", true, "f", 0},
        {"select 1;;", true, "t", 1},
        {"select 1; -- note\n", true, "t", 1},
        {"select 1; /* note */", true, "t", 1},
        {"select 1; -- note", true, "t", 1},
        {"select 'it''s; ok'", true, "t", 1},
        {"select $$a;b$$", true, "t", 1},
        {"select $f$ x; y $f$", true, "t", 1},
        {"select $_1$ a;b $_1$", true, "t", 1},
        {"select $тег$ a;b $тег$", true, "t", 1},
        {"select $a$ $ab$ ; $b$a$", true, "t", 1},
        {"select 1 as \"a;b\"", true, "t", 1},
        {"select 1 as \"a\"\"; drop table t; select \"", true, "t", 1},
        {"select 'Маша;' -- ½⅓", true, "t", 1},
        // Strings with backslash escapes.
        {"select E'\\''; drop table public.victim; select 'x'", true, "f", 3},
        {"select e'\\\\'; select 2", true, "f", 2},
        {"select E'a\\\\'; select 2", true, "f", 2},
        {"select '\\'; drop table t; select 1; --'", false, "t", 1},
        {"select '\\'; drop table t; select 1; --'", true, "f", 3},
        {"select date'\\'; select 2", true, "f", 2},
        {"select U&'\\0041;'", true, "t", 1},
        {"select B'01'; select X'1F'", true, "f", 2},
        // A string continued on a later line keeps the escapes of its start.
        {"select E'a'\n'\\'; drop table t; select 1; --'", true, "t", 1},
        {"select 'a'\n'\\'; drop table t; select 1; --'", true, "f", 3},
        {"select E'a' -- c\n'\\'; drop table t; --'", true, "t", 1},
        // Dollars inside identifiers and parameters open nothing.
        {"select 1 as x$; drop table public.victim2; select 2 as y$", true, "f", 3},
        {"select $1; drop table t; select $2", true, "f", 3},
        {"select x$$y, 1; drop table t; select $$", true, "f", -1},
        {"select a$b$c, $q$;$q$", true, "t", 1},
        {"select 1 as \"$\"; drop table t; select '$'", true, "f", 3},
        // Comments: nested, and ended by CR as well as LF.
        {"/* /* */ ' */ select 1; drop table t; select ''", true, "f", 3},
        {"select 1 /* /* */ ; */", true, "t", 1},
        {"select 1 --x\r; drop table t", true, "f", 2},
        {"select 1; drop table t -- x", true, "f", 2},
        {"select 2*/*c*/3; select 4", true, "f", 2},
        {"select 1e--x\n; select 2", true, "f", -1},
        // Dollar tags are identifiers: case counts, patterns are no tags.
        {"select $T$ x; y $t$", true, "t", -1},
        {"select $A$ $a$ ' $A$; drop table t; select ''", true, "f", 3},
        {"select $a(b$ x", true, "t", -1},
        {"select $(a*)*b$ $aaaaaaaaaaaaaaaaaaaaaa", true, "t", -1},
        // SQL-standard routine bodies and a rule's action list hold
        // semicolons of their own.
        {"create function pg_temp.f() returns int language sql begin atomic select 1; end", true, "t", 1},
        {"create or replace procedure p(a int default (1)) begin atomic select 1; select 2; end; select 3", true, "f",
         2},
        {"CREATE /* c */ OR -- c\n REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN /* */ ATOMIC; select 1; END",
         true, "t", 1},
        {"create function f() returns int language sql begin atomic select 1; end; end", true, "f", 2},
        {"create function f() returns int language sql begin atomic end; drop table t", true, "f", 2},
        {"create function f() returns int language sql begin atomic select 1 as end; select t.end from t; end", true,
         "t", 1},
        {"create function f() returns int language sql begin atomic return case when true then 1 end; end", true, "t",
         1},
        {"create function f() returns int set search_path = begin begin atomic select 1; end", true, "t", 1},
        {"create function f() returns int language sql begin atomic create function g() returns int language sql "
         "begin atomic select 1; end; select 2; end",
         true, "t", 1},
        {"create function f() returns int language sql begin atomic select $$;$$; end; select 2", true, "f", 2},
        {"select begin atomic; drop table t; end", true, "f", 3},
        {"create function \"begin\"() returns int language sql return 1; begin", true, "f", 2},
        {"create rule r as on insert to t do also (notify a; notify b)", true, "t", 1},
        {"create rule r as on insert to t do instead (select 1; (select 2); notify x); select 3", true, "f", 2},
        {"create function f() returns int language sql begin atomic create rule r as on insert to t do (select 1; "
         "select 2); end",
         true, "t", 1},
        {"select (1); drop table t; select (2)", true, "f", 3},
        // Unclosed: the scan stops there.
        {"select 'unclosed; select 2", true, "t", -1},
        {"select (1; select 2", true, "t", -1},
        {"create function f() returns int language sql begin atomic select 1; select 2;", true, "t", -1},
        {"select 1; /* note", true, "t", -1},
    };
    for (const auto& k : cases) {
        const std::optional<std::string> text = k.text ? std::optional<std::string>(k.text) : std::nullopt;
        const auto [single, statements] = judge(text, k.standardStrings);
        EXPECT_EQ(single, k.single) << (k.text ? k.text : "NULL");
        EXPECT_EQ(statements, k.statements) << (k.text ? k.text : "NULL");
    }
}

// Statements of tricky values, comments and semicolons at random, some of
// them inside a routine's BEGIN ATOMIC body or a rule's action list, now and
// then a stray quote, tag or escape: wherever the server reads the text, the
// check counts as it does.
TEST_F(CountCommandsSql, HostileTextsAgreeWithTheServer)
{
    const char* values[] = {"1", "'a;b'", "'it''s;'", "E'\\';'", "E'\\\\'", "'\\'", "$$;$$", "$a$ ; $a$",
                            "$A$;$a$;$A$", "\"x;y\"", "\"q\"\";\"", "x$", "$1", "U&'\\0041;'", "B'01'", "X'1F'",
                            "date'2020-01-01'", "'a'\n';'", "E'a'\n'\\';'", "1e5", "2*/*;*/3", "$\xd1\x88$;$\xd1\x88$"};
    const char* gaps[] = {" ", "\n", "\r", "/* ; */", "/* /* ; */ ; */", "-- ;\n", "--;\r", "\t"};
    const char* strays[] = {"'", "$", "$$", "/*", "E'", "\\'", "\"", "--", "*/", "$b$"};
    std::mt19937 random(20261212);
    auto pick = [&random](const auto& list) { return list[random() % std::size(list)]; };
    // One select of a few values, now and then with a stray.
    auto select = [&] {
        std::string statement = "select ";
        const size_t columns = 1 + random() % 3;
        for (size_t k = 0; k < columns; ++k) {
            statement += (k ? "," : "");
            statement += pick(values);
            statement += pick(gaps);
            if (random() % 10 == 0)
                statement += pick(strays);
        }
        return statement;
    };
    int read = 0;
    for (bool standardStrings : {true, false}) {
        for (int i = 0; i < 1500; ++i) {
            std::string text;
            const size_t statements = random() % 4;
            for (size_t n = 0; n < statements; ++n) {
                text += pick(gaps);
                switch (random() % 8) {
                case 0: break;
                case 1:
                    text += "create function pg_temp.f() returns int language sql begin atomic";
                    for (size_t k = random() % 3; k > 0; --k)
                        text += pick(gaps) + select() + ";";
                    text += pick(gaps) + std::string("end");
                    break;
                case 2:
                    text += "create rule r as on insert to t do also (" + select();
                    for (size_t k = random() % 3; k > 0; --k)
                        text += ";" + select();
                    text += ")";
                    break;
                default: text += select();
                }
                if (n + 1 < statements || random() % 2 == 0)
                    text += ";";
            }
            const auto [single, counted] = judge(text, standardStrings);
            if (counted < 0)
                continue;
            ++read;
            EXPECT_EQ(single, counted == 1 ? "t" : "f") << text << " (standard strings " << standardStrings << ")";
        }
    }
    // Enough of them are read by the server for the comparison to mean much.
    EXPECT_GT(read, 1000);
}

TEST_F(CountCommandsSql, LongTextsAnswerAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scalar(c.get(), "select xp_checksinglecmd('select $(a*)*b$ $' || repeat('a', 22))"), "t");
    EXPECT_EQ(scalar(c.get(), "select xp_checksinglecmd('select $(.)*$ $' || repeat('x', 3000000) || '$')"), "t");
    EXPECT_EQ(scalar(c.get(), "select xp_checksinglecmd('select $q$' || repeat('x;', 3000000) || '$q$; select 2')"),
              "f");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3);

    const Outcome o = run(c.get(), "select xp_checksinglecmd_wrong_arity('a', 'b')");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Error: function expects 1 argument ");
    EXPECT_EQ(o.sourceFunction, "xp_checksinglecmd");
    EXPECT_EQ(o.sourceFile, "xp_count_commands.cpp");
}

} // namespace
