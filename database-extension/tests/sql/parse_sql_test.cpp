// Grammar parse functions and grammar loads on a server, over one grammar:
// NUM, DATE and WHO primitives, invoice (12) and name (13) templates.
#include <gtest/gtest.h>

#include <algorithm>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

const char* const kRid = "0b6c2a9e-4f43-4c55-9d7e-3f1d2b8a9c01";

class ParseSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn = PgCluster::instance().connect();
        addGrammar(conn.get());
    }

    // The grammar of these tests in the database of `c`.
    static void addGrammar(PGconn* c)
    {
        for (const char* sql : {
                 "alter table dbo.sys_regexp_result add doc_num varchar(20), add doc_date varchar(20), "
                 "add fio varchar(10), add name varchar(10)",
                 R"(insert into dbo.s_regex_primitives values (1, 'NUM', 2, '\d+', 'DOC_NUM', 0),
                    (2, 'DATE', 2, '\d\d\.\d\d\.\d{4}', 'DOC_DATE', 0), (3, 'WHO', 1, '[а-яa-z''\\]+', 'FIO', 0))",
                 "insert into dbo.s_regex_templates values (12, 'T1', 1, 'Invoice NUM [from DATE]', 'invoice', 1), "
                 "(13, 'T2', 1, 'Name WHO', 'name', 2), (14, 'T3', 0, 'NUM', 'unchecked', 3)",
                 "create table dbo.victim(v int4)",
             })
            exec(c, sql);
    }

    // Rows written: link|template_link|doc_num|doc_date|fio|name, NULL as ~.
    std::vector<std::string> written() { return writtenIn(conn.get()); }
    static std::vector<std::string> writtenIn(PGconn* c)
    {
        const Outcome o = run(c,
                              "select concat_ws('|', coalesce(link::text, '~'), coalesce(template_link, '~'), "
                              "coalesce(doc_num, '~'), coalesce(doc_date, '~'), coalesce(fio, '~'), "
                              "coalesce(name, '~')) from dbo.sys_regexp_result order by ctid");
        EXPECT_TRUE(o.ok) << o.error;
        std::vector<std::string> rows;
        for (const auto& v : o.values)
            rows.push_back(v.value_or("NULL"));
        exec(c, "truncate dbo.sys_regexp_result");
        return rows;
    }

    Connection conn;
};

TEST_F(ParseSql, GrammarLoads)
{
    const struct {
        const char* load;
        const char* argument;
        bool ordered;
        const char* expected;
    } cases[] = {
        {"tables", "13,12", true,
         R"(3 primitives;T2:13:+:Name\s*[а-яa-z'\\]+|T1:12:+:Invoice\s*\d+\s*(?:from\s*\d\d\.\d\d\.\d{4})?|)"},
        {"tables", "13", false, R"(3 primitives;T1:12:-:-|T2:13:+:Name\s*[а-яa-z'\\]+|T3:14:-:-|)"},
        {"tables", "", false, R"(3 primitives;T1:12:+:Invoice\s*\d+\s*(?:from\s*\d\d\.\d\d\.\d{4})?|T2:13:+:Name\s*[а-яa-z'\\]+|T3:14:-:-|)"},
        {"receiver", "DOC_DATE", false, R"(3 primitives;DATE template:1:+:^\d\d\.\d\d\.\d{4}$|)"},
        {"receiver", "NOBODY", false, "3 primitives;"},
        {"expression", "Счёт NUM", false, R"(3 primitives;anonymous:0:+:Счёт\s*\d+|)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_grammar($1, $2, $3)",
                         {c.load, c.argument, c.ordered ? "true" : "false"}),
                  c.expected)
            << c.load << " " << c.argument;

    exec(conn.get(), "begin");
    exec(conn.get(), "delete from dbo.s_regex_templates");
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_grammar('tables', '', false)"), "3 primitives;");
    exec(conn.get(), "delete from dbo.s_regex_primitives");
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_grammar('tables', '', false)")->rfind("error: ", 0), 0u);
    exec(conn.get(), "rollback");
}

TEST_F(ParseSql, ParseFunctions)
{
    exec(conn.get(), std::string("insert into dbo.sys_regexp values ('") + kRid + "', 5, 'Invoice 5'), ('" + kRid +
                         "', 6, 'Name ab'), ('" + kRid + "', 7, 'nothing')");
    using Rows = std::vector<std::string>;
    const struct {
        std::string call;
        Rows rows;
    } cases[] = {
        {"xp_parse_inner($1, '12', 'Invoice 5 from 01.02.2024', NULL, NULL, true)", {"-1|12|5|01.02.2024|~|~"}},
        // Cyrillic matched case-insensitively; receivers from the grammar.
        {"xp_parse_inner($1, NULL, 'Name ИВАНОВ', NULL, NULL, NULL)", {"-1|13|~|~|ИВАНОВ|~"}},
        {"xp_parse_inner($1, '13', 'Name ab', 'fio', 'name', true)", {"-1|13|~|~|ab|ab"}},
        {"xp_parse_tab_inner($1, '13', 'fio', 'name', 'Name ab', NULL, NULL, true)", {"1|13|~|~|ab|~"}},
        // Cut to the column's length before conversion.
        {"xp_parse_inner($1, '13', 'Name абвгдежзийклм', NULL, NULL, true)", {"-1|13|~|~|абвгдежзий|~"}},
        {"xp_parse_tab_inner($1, '12', 'template_link,doc_num', '', 'Invoice 5 from 01.02.2024', NULL, NULL, true)",
         {"1|12|5|~|~|~"}},
        // The RID's rows, merged: a column a row lacks is ''.
        {"xp_parse_tab_inner($1, '', '', '', '', NULL, NULL, false)", {"5|12|5|~||~", "6|13||~|ab|~"}},
        {"xp_parse_tab_inner($1, '', '', '', 'Invoice 9', NULL, NULL, false)", {"1|12|9|~|~|~"}},
        {"xp_parse_tab_inner($1, '13', '', '', 'Invoice 5 Name ab', 'NUM', 'FIO', true)", {"1|0|5|~|~|~"}},
        {"xp_parse_tab_inner($1, '13', '', '', 'ab', '', 'FIO', true)", {"1|2|~|~|ab|~"}},
        {"xp_parse_inner($1, '', 'zzz', NULL, NULL, false)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scalar(conn.get(), "select " + c.call, {kRid}), "0") << c.call;
        EXPECT_EQ(written(), c.rows) << c.call;
    }

    // Apostrophe and backslash, whatever the string syntax.
    exec(conn.get(), "set standard_conforming_strings = off");
    EXPECT_EQ(scalar(conn.get(), R"(select xp_parse_inner($1, '13', E'Name o''k\\x', NULL, NULL, true))", {kRid}), "0");
    EXPECT_EQ(written(), Rows{R"(-1|13|~|~|o'k\x|~)"});
}

// The grammar, the texts and the rows are the database's text in its own
// encoding (UTF-8 in SQL_ASCII): a UTF-8 client writes and reads the same
// Cyrillic letters in every database that holds them. (SQL_ASCII counts a
// column's length in bytes: the names fit varchar(10) as UTF-8 too.)
TEST_F(ParseSql, TextsAndGrammarInEveryDatabaseEncoding)
{
    using Rows = std::vector<std::string>;
    for (const char* encoding : {"UTF8", "WIN1251", "SQL_ASCII"}) {
        Connection c = PgCluster::instance().connect("postgres", false, PgCluster::instance().databaseIn(encoding));
        exec(c.get(), "set client_encoding = 'UTF8'");
        addGrammar(c.get());
        exec(c.get(), std::string("insert into dbo.sys_regexp values ('") + kRid + "', 6, 'Name ПЕТР')");
        const struct {
            std::string call;
            Rows rows;
        } cases[] = {
            {"xp_parse_inner($1, NULL, 'Name ИВАН', NULL, NULL, NULL)", {"-1|13|~|~|ИВАН|~"}},
            {"xp_parse_tab_inner($1, '', '', '', '', NULL, NULL, false)", {"6|13|~|~|ПЕТР|~"}},
            {"xp_parse_tab_inner($1, '', '', '', 'Счёт 7', 'Счёт NUM', NULL, false)", {"1|0|7|~|~|~"}},
        };
        for (const auto& k : cases) {
            EXPECT_EQ(scalar(c.get(), "select " + k.call, {kRid}), "0") << encoding << ": " << k.call;
            EXPECT_EQ(writtenIn(c.get()), k.rows) << encoding << ": " << k.call;
        }
    }
}

// Thousands of texts, written many rows to a statement: the rows are those
// the server's own patterns find, across the statements' bounds, with
// Cyrillic values cut to their column.
TEST_F(ParseSql, ManyTextsGiveTheRowsTheServersPatternsFind)
{
    const struct {
        const char* texts;    // SQL expression of text i
        const char* expected; // SQL expression of the row written, over the pattern's captures m
        const char* pattern;
    } cases[] = {
        {"'Invoice ' || (100000 + i) || ' from 0' || (1 + i % 9) || '.01.20' || (10 + i % 3)",
         "link || '|12|' || m[1] || '|' || m[2] || '|~|~'", R"(Invoice\s*(\d+)\s*from\s*(\d\d\.\d\d\.\d{4}))"},
        {"'Name ' || repeat(chr(1072 + i % 32), 1 + i % 14)", "link || '|13|~|~|' || left(m[1], 10) || '|~'",
         R"(Name\s*([а-яa-z'\\]+))"},
    };
    for (const auto& c : cases) {
        exec(conn.get(), "delete from dbo.sys_regexp");
        exec(conn.get(), std::string("insert into dbo.sys_regexp select '") + kRid + "', i, " + c.texts +
                             " from generate_series(1, 2500) i");
        EXPECT_EQ(scalar(conn.get(), "select xp_parse_tab_inner($1, '', '', '', '', NULL, NULL, false)", {kRid}), "0");
        const Outcome expected = run(conn.get(),
                                     std::string("select ") + c.expected +
                                         " from dbo.sys_regexp, regexp_matches(string, $1, 'i') m order by link",
                                     {c.pattern});
        std::vector<std::string> rows = written();
        std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a.substr(0, a.find('|'))) < std::stoi(b.substr(0, b.find('|')));
        });
        ASSERT_EQ(rows.size(), 2500u);
        ASSERT_EQ(expected.values.size(), 2500u) << expected.error;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] != expected.values[i].value_or("")) {
                ADD_FAILURE() << "row " << i << ": " << rows[i] << " where the server finds "
                              << expected.values[i].value_or("NULL");
                break;
            }
    }
}

// Triggers on the result table see what they see when each row is written
// by an INSERT of its own: a row trigger after the insert counts the rows so
// far (1 to 2,500), a transition table holds the one new row, a statement
// trigger fires once per row. A trigger before each row sees the rows
// written before it either way.
TEST_F(ParseSql, TriggersOnTheResultTableSeeOneInsertPerRow)
{
    for (const char* sql : {
             "create table dbo.seen(n int8)",
             "create function dbo.count_rows() returns trigger language plpgsql as $$ begin "
             "insert into dbo.seen select count(*) from dbo.sys_regexp_result; return new; end $$",
             "create function dbo.count_new_rows() returns trigger language plpgsql as $$ begin "
             "insert into dbo.seen select count(*) from new_rows; return null; end $$",
         })
        exec(conn.get(), sql);
    exec(conn.get(), "delete from dbo.sys_regexp");
    exec(conn.get(), std::string("insert into dbo.sys_regexp select '") + kRid +
                         "', i, 'Invoice ' || (100000 + i) from generate_series(1, 2500) i");
    const struct {
        const char* trigger;
        const char* seen; // firings|least|most|distinct counts
    } cases[] = {
        {"after insert on dbo.sys_regexp_result for each row execute function dbo.count_rows()", "2500|1|2500|2500"},
        {"after insert on dbo.sys_regexp_result referencing new table as new_rows for each statement "
         "execute function dbo.count_new_rows()",
         "2500|1|1|1"},
        {"before insert on dbo.sys_regexp_result for each statement execute function dbo.count_rows()",
         "2500|0|2499|2500"},
        {"before insert on dbo.sys_regexp_result for each row execute function dbo.count_rows()", "2500|0|2499|2500"},
    };
    for (const auto& c : cases) {
        exec(conn.get(), std::string("create trigger watch ") + c.trigger);
        EXPECT_EQ(scalar(conn.get(), "select xp_parse_tab_inner($1, '', '', '', '', NULL, NULL, false)", {kRid}), "0");
        EXPECT_EQ(scalar(conn.get(), "select concat_ws('|', count(*), min(n), max(n), count(distinct n)) from dbo.seen"),
                  c.seen)
            << c.trigger;
        EXPECT_EQ(written().size(), 2500u) << c.trigger;
        exec(conn.get(), "drop trigger watch on dbo.sys_regexp_result");
        exec(conn.get(), "delete from dbo.seen");
    }
}

TEST_F(ParseSql, FailuresAndHostileTexts)
{
    const Outcome nullRid = run(conn.get(), "select xp_parse_inner(NULL, '', 'x', NULL, NULL, false)");
    EXPECT_EQ(nullRid.error, "Invalid value of argument RID");
    EXPECT_EQ(nullRid.sourceFile, "xp_parse.cpp");
    const Outcome nullTabRid = run(conn.get(), "select xp_parse_tab_inner(NULL, '', '', '', 'x', '', '', false)");
    EXPECT_EQ(nullTabRid.error, "Invalid value of argument RID");
    for (const char* sql : {"select xp_parse_inner_wrong_arity($1, '')", "select xp_parse_tab_inner_wrong_arity($1)"}) {
        const Outcome o = run(conn.get(), sql, {kRid});
        EXPECT_EQ(o.error.rfind("Error: function expects ", 0), 0u) << o.error;
        EXPECT_EQ(o.sourceFile, "xp_parse.cpp");
    }

    // Document text in the LINK column never becomes statement text.
    exec(conn.get(), R"(insert into dbo.s_regex_primitives values (4, 'EVIL', 0, '\d,\d\); drop table dbo\.victim; --', 'LINK', 0))");
    const Outcome evil = run(conn.get(), "select xp_parse_tab_inner($1, '', '', '', '1,0); drop table dbo.victim; --', "
                                         "'EVIL', NULL, false)", {kRid});
    EXPECT_FALSE(evil.ok);
    EXPECT_EQ(scalar(conn.get(), "select count(*) from pg_tables where tablename = 'victim'"), "1");
    exec(conn.get(), "delete from dbo.s_regex_primitives where link = 4");

    // A name that breaks the name pattern: the load fails.
    exec(conn.get(), "begin");
    exec(conn.get(), "insert into dbo.s_regex_primitives values (5, 'A(B', 0, 'x', 'X', 0)");
    EXPECT_EQ(scalar(conn.get(), "select xp_parse_inner($1, '', 'Invoice 5', NULL, NULL, false)", {kRid}), "-4");
    exec(conn.get(), "rollback");

    // Far more repetitions than the parse thread's stack holds.
    std::string deep;
    for (int i = 0; i < 3000000; ++i)
        deep += "x1;";
    EXPECT_EQ(scalar(conn.get(), "select xp_parse_tab_inner($1, '', '', '', $2, '[x\\d*;]*', NULL, false)",
                     {kRid, deep}),
              "-4");
    EXPECT_EQ(scalar(conn.get(), "select 1"), "1");
    EXPECT_EQ(PgCluster::instance().serverLog().find("terminated by signal"), std::string::npos);
}

} // namespace
