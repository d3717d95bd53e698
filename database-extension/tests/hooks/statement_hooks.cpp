// Test-only SQL entry point into the server's own parser, the judge of the
// single-statement check.
#include "frame/pg_frame.h"

extern "C" {
#include "nodes/pg_list.h"
#include "parser/parser.h"
}

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_statement_count);

// (SQL text, NULL read as "") -> the number of statements the server's parser finds in it
// (under the session's standard_conforming_strings), or -1 when it refuses
// the text.
Datum qarn_t_statement_count(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] {
        const std::string text = argTextOrEmpty(fcinfo, 0);
        int count = -1;
        try {
            pgCall([&] { count = list_length(raw_parser(text.c_str(), RAW_PARSE_DEFAULT)); });
        } catch (const PgError&) {
            count = -1;
        }
        return Int32GetDatum(count);
    });
}

} // extern "C"
