// The single-statement check through SQL.
#include <gtest/gtest.h>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

TEST(CountCommandsSql, AnswersThroughSqlAndChecksItsArgumentCount)
{
    Connection c = PgCluster::instance().connect();
    const struct {
        const char* text;
        const char* single;
    } cases[] = {
        {nullptr, "f"},
        {"", "f"},
        {"select 1;\n", "t"},
        {"select 1; select 2", "f"},
        {"select 'it''s; ok'", "t"},
        {"select $T$ x; y $t$", "t"},
        {"select $a(b$ x", "f"},
        {"select 1 as \"$\"; drop table t; select '$'", "f"},
        {"select 'Маша;' -- ½⅓", "t"},
    };
    for (const auto& k : cases) {
        const std::optional<std::string> text = k.text ? std::optional<std::string>(k.text) : std::nullopt;
        EXPECT_EQ(scalar(c.get(), "select xp_checksinglecmd($1)", {text}), k.single) << (k.text ? k.text : "NULL");
    }

    // A repeated group in a tag over a long body ends the search, not the server.
    EXPECT_EQ(scalar(c.get(), "select xp_checksinglecmd('select $(.)*$ $' || repeat('x', 3000000) || '$')"), "f");

    const Outcome o = run(c.get(), "select xp_checksinglecmd_wrong_arity('a', 'b')");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Error: function expects 1 argument ");
    EXPECT_EQ(o.sourceFunction, "xp_checksinglecmd");
    EXPECT_EQ(o.sourceFile, "xp_count_commands.cpp");
}

} // namespace
