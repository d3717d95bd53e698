#include <gtest/gtest.h>

#include "text/sql_quote.h"

namespace {

TEST(SqlQuote, EscapingAndQuotingForms)
{
    const struct {
        const char* in;
        const char* escaped;
        const char* literal;
        const char* ident;
    } cases[] = {
        {"plain", "plain", "'plain'", "\"plain\""},
        {"it's", "it''s", "'it''s'", "\"it's\""},
        {"a\\b", "a\\b", "E'a\\\\b'", "\"a\\b\""},
        {"\\'", "\\''", "E'\\\\'''", "\"\\'\""},
        {"end\\", "end\\", "E'end\\\\'", "\"end\\\""},
        {"say \"hi\"", "say \"hi\"", "'say \"hi\"'", "\"say \"\"hi\"\"\""},
        {"", "", "''", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SqlEscapeSingleQuotes(c.in), c.escaped) << c.in;
        EXPECT_EQ(SqlQuoteLiteral(c.in), c.literal) << c.in;
        EXPECT_EQ(SqlQuoteIdent(c.in), c.ident) << c.in;
    }
}

} // namespace
