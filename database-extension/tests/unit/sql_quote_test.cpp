/*
 * These tests check SQL quoting. Literals double apostrophes, and when they contain a backslash
 * they take the E prefix with doubled backslashes. Identifiers double only double quotes.
 */
#include <gtest/gtest.h>

#include "text/sql_quote.h"

namespace {

TEST(SqlQuote, QuotingForms)
{
    const struct {
        const char* in;
        const char* literal;
        const char* ident;
    } cases[] = {
        {"plain", "'plain'", "\"plain\""},
        {"it's", "'it''s'", "\"it's\""},
        {"a\\b", "E'a\\\\b'", "\"a\\b\""},
        {"\\'", "E'\\\\'''", "\"\\'\""},
        {"end\\", "E'end\\\\'", "\"end\\\""},
        {"say \"hi\"", "'say \"hi\"'", "\"say \"\"hi\"\"\""},
        {"", "''", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SqlQuoteLiteral(c.in), c.literal) << c.in;
        EXPECT_EQ(SqlQuoteIdent(c.in), c.ident) << c.in;
    }
}

} // namespace
