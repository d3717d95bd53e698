// The database adapter and the user language, through the test hooks.
#include <gtest/gtest.h>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

class AdapterSql : public ::testing::Test {
protected:
    // Calls the test hook qarn_t_adapter with an operation name and an optional argument, both
    // bound as parameters; nullopt is sent as SQL NULL and the result comes back through scalar.
    std::optional<std::string> adapter(const std::string& operation, const std::optional<std::string>& arg)
    {
        return scalar(conn.get(), "select qarn_t_adapter($1, $2)", {operation, arg});
    }
    // Each test gets its own connection to the shared cluster, made when the fixture is
    // constructed.
    Connection conn = PgCluster::instance().connect();
};

TEST_F(AdapterSql, SettingsReadAsTextOrEmptyWithEitherStringSetting)
{
    // The same expectations must hold under both values of standard_conforming_strings.
    for (const char* setting : {"on", "off"}) {
        exec(conn.get(), std::string("set standard_conforming_strings = ") + setting);
        // Unknown settings, a name with an apostrophe and a name shaped like SQL all read as empty
        // text, not as an error.
        EXPECT_EQ(adapter("setting", "zv.nothing"), "");
        EXPECT_EQ(adapter("setting", "zv.it's"), "");
        EXPECT_EQ(adapter("setting", "x'); select pg_sleep(0) --"), "");
        EXPECT_EQ(adapter("setting", "application_name"), "");
        exec(conn.get(), "set application_name = 'probe'");
        EXPECT_EQ(adapter("setting", "application_name"), "probe");
        // The reset restores the empty reading for the next round of the loop.
        exec(conn.get(), "reset application_name");
    }
}

TEST_F(AdapterSql, GrammarTableReaders)
{
    exec(conn.get(), "insert into dbo.s_regex_primitives values "
                     "(1, 'p1', 0, 'e1', 'a', 0), (2, 'p2', 1, 'e2', 'b', 1), (3, 'p3', 0, 'e3', 'a', 0), "
                     "(4, 'p4', 0, 'e4', '', 0), (5, 'p5', 2, 'e5', null, 0)");
    // Receivers are the values of the fifth column, each once and followed by a comma: 'a' twice
    // and 'b' give "a,b,", while '' and null are left out.
    EXPECT_EQ(adapter("receivers", std::nullopt), "true:a,b,");
    // By the expected text, rows come in descending order of the third column (2, then 1, then the
    // 0 rows by first column). That column prints as 1 when nonzero, so p5's 2 shows as 1, and a
    // null receiver prints empty.
    EXPECT_EQ(adapter("primitives", std::nullopt), "true:p5/1/0/e5/|p2/1/1/e2/b|p1/0/0/e1/a|p3/0/0/e3/a|p4/0/0/e4/|");

    exec(conn.get(), "insert into dbo.s_regex_templates values "
                     "(1, 't1', 1, 'x', 'd1', 1), (2, 't2', 0, 'y', 'd2', 2), (3, '', 1, 'z', 'd3', 3), "
                     "(4, 't4', null, 'w', null, 4)");
    // With an empty argument each named template carries its third column, null as 0. The template
    // with an empty name is left out.
    EXPECT_EQ(adapter("templates", ""), "true:t1=1|t2=0|t4=0|");
    // With a list, 1 marks templates whose last column is listed: 2 and 4 mark t2 and t4.
    EXPECT_EQ(adapter("templates", "2,4"), "true:t1=0|t2=1|t4=1|");

    const std::string rid = "00112233-4455-6677-8899-aabbccddeeff";
    exec(conn.get(), "insert into dbo.sys_regexp values ('" + rid + "', 7, 'first'), ('" + rid +
                         "', 8, null), (gen_random_uuid(), 9, 'other')");
    // Only rows of the given RID are listed; the null text prints as empty after '='.
    EXPECT_EQ(adapter("strings", rid), "7=first|8=|");
    // The RID is always quoted as a literal: a payload is a malformed uuid, not SQL.
    exec(conn.get(), "set standard_conforming_strings = off");
    const Outcome payload = run(conn.get(), "select qarn_t_adapter('strings', $1)", {std::string("x\\' or true --")});
    EXPECT_FALSE(payload.ok);
    EXPECT_EQ(payload.error, "invalid input syntax for type uuid: \"x\\' or true --\"");
}

TEST_F(AdapterSql, ReceiversOfAnEmptyTableAreEmpty)
{
    EXPECT_EQ(adapter("receivers", std::nullopt), "true:");
}

TEST_F(AdapterSql, ResultTableColumnsWithDeclaredLength)
{
    exec(conn.get(), "alter table dbo.sys_regexp_result add column f1 varchar(100), add column f2 text");
    // Only result columns with a declared length are listed, as name:length; the text column f2
    // has none and is absent.
    EXPECT_EQ(adapter("columns", std::nullopt), "template_link:36|f1:100|");
}

TEST_F(AdapterSql, ParametersGroupedByCode)
{
    const std::string rid = "00112233-4455-6677-8899-aabbccddeeff";
    exec(conn.get(), "insert into dbo.sys_values values ('" + rid + "', 'x', '1'), ('" + rid + "', 'y', '2'), ('" +
                         rid + "', 'x', '3'), ('" + rid + "', 'z', null)");
    // Values group by code, each value followed by a comma and each group by a semicolon; the null
    // row is filtered by the query itself.
    EXPECT_EQ(adapter("parameters",
                      "select code, varchar from dbo.SYS_VALUES where varchar is not null and RID = '" + rid + "'"),
              "x=1,3,;y=2,;");
    // A query with no rows gives empty text, without the "true:" prefix the table readers use.
    EXPECT_EQ(adapter("parameters", "select code, varchar from dbo.SYS_VALUES where false"), "");
}

TEST_F(AdapterSql, Statements)
{
    exec(conn.get(), "create temp table t(v int4)");
    EXPECT_EQ(adapter("execute", "update t set v = 1"), "true");
    EXPECT_EQ(adapter("execute", "insert into t select generate_series(1, 3)"), "true");
    EXPECT_EQ(scalar(conn.get(), "select count(*) from t"), "3");
    EXPECT_EQ(adapter("executes", std::nullopt), "false");
    // Statements are split at \x1f and run in order: after the insert t holds 1, 2, 3, the delete
    // leaves 2 and 3, and the update sets both to 5.
    EXPECT_EQ(adapter("executes", "delete from t where v = 1\x1fupdate t set v = 5"), "true");
    EXPECT_EQ(scalar(conn.get(), "select string_agg(v::text, ',') from t"), "5,5");
    // A failing statement surfaces as an SQL error carrying the server's message, not as "false".
    const Outcome rejected = run(conn.get(), "select qarn_t_adapter('execute', 'insert into missing values (1)')");
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.error, "relation \"missing\" does not exist");
}

TEST_F(AdapterSql, UserLanguage)
{
    exec(conn.get(), "create table qlog(name text)");
    // This object_id logs every name it is asked for, so qlog counts the lookups the language hook
    // makes; it returns the oid of a matching dbo function.
    exec(conn.get(), R"(create or replace function dbo.object_id(p_name text) returns int4 language plpgsql as $$
        begin
          insert into qlog values (p_name);
          return (select p.oid::int4 from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                   where n.nspname = 'dbo' and p.proname = lower(p_name) limit 1);
        end $$)");
    // Each case sets what get_session_lang and get_user_lang return, or drops them, with the
    // expected language and lookup count. When the session function exists, its answer decides,
    // even if it maps to 0, after one lookup. Without it the user function decides after two: no
    // session function and user 'TG' give 2.
    const struct {
        std::optional<std::string> session; // nullopt: no such function
        std::optional<std::string> user;
        int language;
        int objectIdCalls;
    } cases[] = {
        {"en-US", "ru", 3, 1},
        {std::nullopt, "TG", 2, 2},
        {std::nullopt, std::nullopt, 0, 2},
        {"En", std::nullopt, 0, 1},
        {"", "en", 0, 1},
        {"es", std::nullopt, 1, 1},
        {"tg", std::nullopt, 2, 1},
        {"RU", std::nullopt, 0, 1},
        {"english", std::nullopt, 3, 1},
        {"e", std::nullopt, 0, 1},
    };
    // Drops the zero-argument function and, given an answer, recreates it as SQL returning that
    // text; nullopt leaves it absent.
    auto define = [&](const char* name, const std::optional<std::string>& answer) {
        exec(conn.get(), std::string("drop function if exists dbo.") + name + "()");
        if (answer)
            exec(conn.get(), std::string("create function dbo.") + name + "() returns text language sql as $$ select '" +
                                 *answer + "'::text $$");
    };
    for (const auto& c : cases) {
        define("get_session_lang", c.session);
        define("get_user_lang", c.user);
        // Emptied per case so the count covers only this call.
        exec(conn.get(), "delete from qlog");
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_user_language()"), std::to_string(c.language))
            << c.session.value_or("-") << "/" << c.user.value_or("-");
        EXPECT_EQ(scalar(conn.get(), "select count(*) from qlog"), std::to_string(c.objectIdCalls));
    }
    exec(conn.get(), "drop function dbo.object_id(text)");
    // Without dbo.object_id the hook fails instead of giving a default language.
    EXPECT_FALSE(run(conn.get(), "select qarn_t_user_language()").ok);
}

} // namespace
