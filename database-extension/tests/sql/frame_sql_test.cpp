// The SQL function frame and the query helpers, inside a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

// Each test gets a new fixture object, so each test runs in its own session opened from the one
// shared cluster; session settings changed by one test do not reach the next.
class FrameSql : public ::testing::Test {
protected:
    Connection conn = PgCluster::instance().connect();
};

TEST_F(FrameSql, VersionFunctionsReturnTheirFixedTexts)
{
    const struct {
        const char* function;
        const char* text;
    } cases[] = {{"xp_getversion", "2.1.0.0"}, {"xp_getbuildnumber01", "220"}, {"xp_getvernumber", "200"}};
    for (const auto& c : cases) {
        const auto value = scalar(conn.get(), std::string("select ") + c.function + "()");
        EXPECT_EQ(value, std::optional<std::string>(c.text)) << c.function;
        // They check no argument count.
        const auto withArgument = scalar(conn.get(), std::string("select ") + c.function + "_with_argument('x')");
        EXPECT_EQ(withArgument, std::optional<std::string>(c.text)) << c.function;
    }
    EXPECT_EQ(scalar(conn.get(), "select octet_length(xp_getversion())"), "7");
}

// EXPECT_EQ compares whole strings, so the trailing space in the first expected message and its
// absence in the second are both part of what is checked.
TEST_F(FrameSql, WrongArgumentCountNamesTheExpectedCountAndTheFunction)
{
    const struct {
        const char* call;
        const char* message;
        const char* function;
    } cases[] = {
        {"select qarn_t_uuid_wrong_arity(gen_random_uuid(), gen_random_uuid())", "Error: function expects 1 argument ",
         "qarn_t_uuid"},
        {"select qarn_t_get_int_wrong_arity('select 1')", "Error: function expects 2 arguments", "qarn_t_get_int"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(conn.get(), c.call);
        ASSERT_FALSE(o.ok) << c.call;
        EXPECT_EQ(o.error, c.message);
        EXPECT_EQ(o.sourceFunction, c.function);
        // Both helpers report the same source file, while the function name differs per case.
        EXPECT_EQ(o.sourceFile, "query_hooks.cpp");
    }
}

TEST_F(FrameSql, UuidArgumentReadsAsLowerCaseHyphenatedText)
{
    // Upper-case hex digits come back lower-case, with the hyphens where the input had them.
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_uuid('00112233-4455-6677-8899-AABBCCDDEEFF')"),
              "00112233-4455-6677-8899-aabbccddeeff");
}

// Integer results read "status:value": 0 with the value read, or -1 with the caller's default, as
// in "select 1 where false" with default 7 giving "-1:7". A null int4 also falls back to the
// default, but a null int8 gives "0:0". For strings, modes 0 and 1 give "" for both null and no
// row, and mode 2 gives "<null>".
TEST_F(FrameSql, SingleValueReadsTellNoRowAndNullApart)
{
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"select qarn_t_get_int('select 42', 7)", "0:42"},
        {"select qarn_t_get_int('select 1 where false', 7)", "-1:7"},
        {"select qarn_t_get_int('select null::int4', 7)", "-1:7"},
        {"select qarn_t_get_int64('select 9223372036854775807::int8', 7)", "0:9223372036854775807"},
        {"select qarn_t_get_int64('select null::int8', 7)", "0:0"},
        {"select qarn_t_get_int64('select 1::int8 where false', 7)", "-1:7"},
        {"select qarn_t_get_string('select ''abc''', 0)", "abc"},
        {"select qarn_t_get_string('select ''abc''', 1)", "abc"},
        {"select qarn_t_get_string('select ''abc''', 2)", "abc"},
        {"select qarn_t_get_string('select 12.5::numeric', 0)", "12.5"},
        {"select qarn_t_get_string('select null::text', 0)", ""},
        {"select qarn_t_get_string('select null::text', 1)", ""},
        {"select qarn_t_get_string('select null::text', 2)", "<null>"},
        {"select qarn_t_get_string('select 1 where false', 0)", ""},
        {"select qarn_t_get_string('select 1 where false', 1)", ""},
        {"select qarn_t_get_string('select 1 where false', 2)", "<null>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scalar(conn.get(), c.call), std::optional<std::string>(c.result)) << c.call;
}

TEST_F(FrameSql, HelperInsideAnOpenConnectionLeavesItsResultAlone)
{
    // generate_series(5, 7) yields three rows, so processed=3 and first=5; same=1 and inner=in
    // show that the nested query ran without replacing the outer result.
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_nested('select g from generate_series(5, 7) g', 'select ''in''')"),
              "processed=3 same=1 first=5 inner=in");
}

TEST_F(FrameSql, ReportsAtWarningArriveLiterallyAndErrorsFailTheStatement)
{
    // Level 19 arrives as a WARNING notice; "%s" in the text is passed through as is, not expanded
    // as a format.
    Outcome warning = run(conn.get(), "select qarn_t_log(19, '100%s')");
    ASSERT_TRUE(warning.ok) << warning.error;
    EXPECT_EQ(warning.first(), "0");
    EXPECT_EQ(warning.notices, "WARNING: 100%s\n");

    // Level 21 fails the statement, and its text, "%d" included, is the error message unchanged.
    Outcome error = run(conn.get(), "select qarn_t_log(21, 'stop %d here')");
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.error, "stop %d here");
    EXPECT_EQ(scalar(conn.get(), "select 1"), "1"); // the session goes on
}

TEST_F(FrameSql, BigParameterKeepsEveryByte)
{
    exec(conn.get(), "create temp table blobs(b bytea)");
    // The six bytes include zero bytes at the start and the end, so the hex read-back shows the
    // parameter was not cut at the first NUL.
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_exec_big('insert into blobs values ($1)', '\\x00ff0041ff00'::bytea)"),
              "7"); // SPI_OK_INSERT
    EXPECT_EQ(scalar(conn.get(), "select encode(b, 'hex') from blobs"), "00ff0041ff00");
}

TEST_F(FrameSql, StatementsRunWithoutRowLimitOnUpdates)
{
    exec(conn.get(), "create temp table three(v int4)");
    exec(conn.get(), "insert into three values (1), (2), (3)");
    // Sum 36 = (1+10) + (2+10) + (3+10), so all three rows were updated, not only the first.
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_exec('update three set v = v + 10')"), "9"); // SPI_OK_UPDATE
    EXPECT_EQ(scalar(conn.get(), "select sum(v)::text from three"), "36");
}

TEST_F(FrameSql, RejectedStatementEndsTheCallWithTheServersError)
{
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"select qarn_t_exec('insert into no_such_table values (1)')", "relation \"no_such_table\" does not exist"},
        {"select qarn_t_get_string('selec 1', 0)", "syntax error at or near \"selec\""},
        {"select qarn_t_get_int('select 1/0', 0)", "division by zero"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(conn.get(), c.call);
        EXPECT_FALSE(o.ok) << c.call;
        EXPECT_EQ(o.error, c.error);
        // After each rejected statement, the same connection still answers, so the server error
        // ended only that call.
        EXPECT_EQ(scalar(conn.get(), "select xp_getversion()"), "2.1.0.0");
    }
}

// An exception that is no server error, caught inside the body, still
// closes the connection its block opened: the transaction ends with nothing
// left open.
TEST_F(FrameSql, ConnectionClosesAfterACaughtFailureThatIsNoServerError)
{
    // Outside a transaction the call succeeds with no notices.
    const Outcome alone = run(conn.get(), "select qarn_t_caught_failure_in_connection()");
    ASSERT_TRUE(alone.ok) << alone.error;
    EXPECT_EQ(alone.first(), "0");
    EXPECT_EQ(alone.notices, "");

    // Inside an explicit transaction, a later helper call must still work, and commit must succeed
    // with no notices.
    exec(conn.get(), "begin");
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_caught_failure_in_connection()"), "0");
    EXPECT_EQ(scalar(conn.get(), "select qarn_t_get_int('select 42', 7)"), "0:42");
    const Outcome commit = run(conn.get(), "commit");
    EXPECT_TRUE(commit.ok) << commit.error;
    EXPECT_EQ(commit.notices, "");
}

// Reports are cut to 255 bytes before a character that would not fit whole;
// an allocation failure is the server's own out-of-memory error.
TEST_F(FrameSql, FailuresOfTheBodyAsServerErrors)
{
    // 150 two-byte characters make 300 bytes, more than the 255-byte cap.
    std::string cyrillic;
    for (int i = 0; i < 150; ++i)
        cyrillic += "ж"; // 300 bytes, two per character
    std::string kept;
    for (int i = 0; i < 127; ++i)
        kept += "ж"; // 254 bytes: the 128th character would end past byte 255
    for (const char* kind : {"function", "exception"}) {
        const Outcome o = run(conn.get(), "select qarn_t_fail($1, $2)", {kind, cyrillic});
        EXPECT_FALSE(o.ok) << kind;
        EXPECT_EQ(o.error, kept) << kind;
        // "x" plus 127 characters is exactly 255 bytes, the largest report that is kept whole.
        const Outcome shortOne = run(conn.get(), "select qarn_t_fail($1, $2)", {kind, "x" + kept});
        EXPECT_EQ(shortOne.error, "x" + kept) << kind << ": 255 bytes stay whole";
    }
    const Outcome memory = run(conn.get(), "select qarn_t_fail('memory', '')");
    EXPECT_FALSE(memory.ok);
    EXPECT_EQ(memory.error, "out of memory");
    // The SQLSTATE is checked as well as the text.
    EXPECT_EQ(memory.sqlState, "53200");
    // The session still answers after the out-of-memory error.
    EXPECT_EQ(scalar(conn.get(), "select xp_getversion()"), "2.1.0.0");
}

TEST_F(FrameSql, BoundParametersStayDataWithEitherStringSetting)
{
    exec(conn.get(), "create temp table victim(v int4)");
    exec(conn.get(), "create temp table landed(v text)");
    // The backslash before the quote matters when standard_conforming_strings is off: in a spliced
    // literal, a backslash-quote would not end the string the way a plain quote does, so the two
    // settings treat the payload differently.
    const std::string payload = "\\'; drop table victim; --";
    for (const char* setting : {"on", "off"}) {
        exec(conn.get(), std::string("set standard_conforming_strings = ") + setting);
        exec(conn.get(), "delete from landed");
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_exec_bound('insert into landed values ($1)', $1)", {payload}), "7");
        EXPECT_EQ(scalar(conn.get(), "select v from landed"), payload) << setting;
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_get_string_bound('select $1', $1)", {payload}), payload);
        // An unbound SQL null arrives as a NULL parameter, so coalesce picks 'none'.
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_get_string_bound('select coalesce($1, ''none'')', null)"), "none");
        // The table still existing shows that the payload never ran as SQL.
        EXPECT_TRUE(run(conn.get(), "select * from victim").ok) << setting;
    }
}

TEST_F(FrameSql, QuotedLiteralsSelectBackUnchangedWithEitherStringSetting)
{
    // The texts cover single quotes, backslashes, a trailing backslash and multibyte characters,
    // each of which a quoting routine must handle under both string settings.
    const char* texts[] = {"plain", "it's", "back\\slash", "both\\'\\''", "trailing\\", "кириллица 'в' \\ тексте"};
    for (const char* setting : {"on", "off"}) {
        exec(conn.get(), std::string("set standard_conforming_strings = ") + setting);
        for (const char* text : texts)
            EXPECT_EQ(scalar(conn.get(), "select qarn_t_select_quoted($1)", {std::string(text)}),
                      std::optional<std::string>(text))
                << text << " with standard_conforming_strings " << setting;
    }
}

// No fixture here: each order below needs its own new backend.
TEST(FrameModules, BothModulesInOneSessionDisconnectCleanly)
{
    PgCluster& cluster = PgCluster::instance();
    // Each module resolves its own ini file name, long enough to live on the
    // heap: modules sharing one configuration object would free it twice.
    const std::string libdir = cluster.serverDir("a-directory-with-a-long-name/for-the-ini/zvlib");
    // Strips the trailing "/zvlib", so ".../for-the-ini/zvlib" becomes ".../for-the-ini".
    const std::string setLibdir =
        "set zv.libdir = '" + libdir.substr(0, libdir.size() - std::string("/zvlib").size()) + "'";
    // Two orders, so that each module is the first one loaded in one session.
    const char* orders[][2] = {{"select qarn_t_ini_name()", "select xp_setconfparam('Probe', '1')"},
                               {"select xp_setconfparam('Probe', '2')", "select qarn_t_ini_name()"}};
    for (const auto& order : orders) {
        // The connection ends at the close of each iteration, so both modules go through their
        // disconnect in that backend.
        Connection c = cluster.connect();
        exec(c.get(), setLibdir);
        for (const char* sql : order)
            EXPECT_TRUE(run(c.get(), sql).ok) << sql;
    }
    // Backends end after the client left; give the postmaster time to log a crash.
    Connection probe = cluster.connect();
    // Polls for up to 50 × 20 ms = 1 s, until the probe's own backend is the only client backend
    // left.
    for (int i = 0; i < 50; ++i) {
        if (scalar(probe.get(), "select count(*) from pg_stat_activity where backend_type = 'client backend'") == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = cluster.serverLog();
    // A crashed backend would leave such postmaster lines in the log.
    EXPECT_EQ(log.find("terminated by signal"), std::string::npos) << log;
    EXPECT_EQ(log.find("server process"), std::string::npos) << log;
}

} // namespace
