// The single-statement check of an SQL text.
#include <string>

#include "frame/pg_frame.h"
#include "statement/single_command.h"

extern "C" {
#include "parser/parser.h"
}

extern "C" {

PG_FUNCTION_INFO_V1(xp_checksinglecmd);

// (SQL text) -> true when it holds a single statement; NULL reads as "".
// Strings read as the session's standard_conforming_strings has them.
Datum xp_checksinglecmd(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] {
        std::string text = argIsNull(fcinfo, 0) ? std::string() : argText(fcinfo, 0);
        return BoolGetDatum(pg_check_if_single_command(std::move(text), standard_conforming_strings));
    });
}

} // extern "C"
