// Test-only SQL entry points (qarn_t_*) into code that has none of its own:
// the query helpers and the quoting of values in statement texts.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "postgresUtils.h"
#include "text/sql_quote.h"
#include "frame/pg_frame.h"

extern "C" {
#include "executor/spi.h"
}

namespace {

std::optional<std::string> optionalText(FunctionCallInfo fcinfo, int index)
{
    if (argIsNull(fcinfo, index))
        return std::nullopt;
    return argText(fcinfo, index);
}

SqlParams paramsFrom(FunctionCallInfo fcinfo, int first)
{
    SqlParams params;
    for (int i = first; i < PG_NARGS(); ++i)
        params.push_back(optionalText(fcinfo, i));
    return params;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_uuid);
PG_FUNCTION_INFO_V1(qarn_t_get_int);
PG_FUNCTION_INFO_V1(qarn_t_get_int64);
PG_FUNCTION_INFO_V1(qarn_t_get_string);
PG_FUNCTION_INFO_V1(qarn_t_get_string_bound);
PG_FUNCTION_INFO_V1(qarn_t_exec);
PG_FUNCTION_INFO_V1(qarn_t_exec_bound);
PG_FUNCTION_INFO_V1(qarn_t_exec_big);
PG_FUNCTION_INFO_V1(qarn_t_log);
PG_FUNCTION_INFO_V1(qarn_t_nested);
PG_FUNCTION_INFO_V1(qarn_t_select_quoted);
PG_FUNCTION_INFO_V1(qarn_t_fail);
PG_FUNCTION_INFO_V1(qarn_t_caught_failure_in_connection);

// (uuid) -> its 36-character text as the frame reads it.
Datum qarn_t_uuid(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] { return textResult(argUuid(fcinfo, 0)); });
}

// (sql, initial out) -> "rc:out"
Datum qarn_t_get_int(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        int out = argInt(fcinfo, 1);
        const int rc = getIntFromDB(argText(fcinfo, 0).c_str(), &out);
        return textResult(std::to_string(rc) + ":" + std::to_string(out));
    });
}

// (sql, initial out) -> "rc:out"
Datum qarn_t_get_int64(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        long out = DatumGetInt64(fcinfo->args[1].value);
        const int rc = getInt64FromDB(argText(fcinfo, 0).c_str(), &out);
        return textResult(std::to_string(rc) + ":" + std::to_string(out));
    });
}

// (sql, form) -> the value as getStringFromDB_new (0), getCppStringFromDB (1)
// or getStringFromDB (2, "<null>" for a null pointer) reads it.
Datum qarn_t_get_string(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        const std::string sql = argText(fcinfo, 0);
        switch (argInt(fcinfo, 1)) {
        case 0: return textResult(getStringFromDB_new(sql));
        case 1: return textResult(getCppStringFromDB(sql.c_str()));
        default: {
            char* value = getStringFromDB(sql.c_str());
            const std::string shown = value ? value : "<null>";
            delete[] value;
            return textResult(shown);
        }
        }
    });
}

// (sql, params...) -> the value read with bound text parameters.
Datum qarn_t_get_string_bound(PG_FUNCTION_ARGS)
{
    return runSqlFunction([&] { return textResult(getStringFromDB_new(argText(fcinfo, 0), paramsFrom(fcinfo, 1))); });
}

Datum qarn_t_exec(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] { return Int32GetDatum(executeStatementOnDB(argText(fcinfo, 0))); });
}

// (sql, params...) -> result code of the statement with bound text parameters.
Datum qarn_t_exec_bound(PG_FUNCTION_ARGS)
{
    return runSqlFunction([&] { return Int32GetDatum(executeStatementOnDB(argText(fcinfo, 0), paramsFrom(fcinfo, 1))); });
}

// (sql, bytea) -> result code of the statement with the bytes bound to $1.
Datum qarn_t_exec_big(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        bytea* data = nullptr;
        pgCall([&] { data = DatumGetByteaPP(fcinfo->args[1].value); });
        const std::string sql = argText(fcinfo, 0);
        return Int32GetDatum(executeWithBigParam(sql.c_str(), VARDATA_ANY(data), VARSIZE_ANY_EXHDR(data)));
    });
}

// (level, text) -> 0 once the report returned.
Datum qarn_t_log(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        logOnDB(argInt(fcinfo, 0), argText(fcinfo, 1).c_str());
        return Int32GetDatum(0);
    });
}

// (outer sql, inner sql): runs the outer statement on its own connection,
// then a helper query, and reports whether the outer result survived.
Datum qarn_t_nested(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        const std::string outer = argText(fcinfo, 0);
        const std::string inner = argText(fcinfo, 1);
        std::string report;
        {
            SPI_handler connection;
            pgCall([&] { SPI_execute(outer.c_str(), true, 0); });
            const uint64 processed = SPI_processed;
            SPITupleTable* table = SPI_tuptable;
            const std::string innerValue = getStringFromDB_new(inner);
            const bool same = SPI_processed == processed && SPI_tuptable == table;
            char* first = nullptr;
            if (same && table != nullptr && processed > 0)
                pgCall([&] { first = SPI_getvalue(table->vals[0], table->tupdesc, 1); });
            report = "processed=" + std::to_string(processed) + " same=" + (same ? "1" : "0") +
                     " first=" + (first ? first : "") + " inner=" + innerValue;
        }
        // The result belongs to the call's memory, not the closed connection's.
        return textResult(report);
    });
}

// (text) -> the text read back from "select <quoted literal>".
Datum qarn_t_select_quoted(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] { return textResult(getStringFromDB_new("select " + SqlQuoteLiteral(argText(fcinfo, 0)))); });
}

// (kind, message): the body fails with a function error ("function"), a
// plain exception ("exception") or an allocation failure ("memory").
Datum qarn_t_fail(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&]() -> Datum {
        const std::string kind = argText(fcinfo, 0);
        const std::string message = argText(fcinfo, 1);
        if (kind == "function")
            throw SqlFunctionError(message, __FILE__, __LINE__, __func__);
        if (kind == "memory")
            throw std::bad_alloc();
        throw std::runtime_error(message);
    });
}

// () -> 0 after an exception that is no server error left a connection
// block and was caught there.
Datum qarn_t_caught_failure_in_connection(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(0);
    return runSqlFunction([&] {
        try {
            SPI_handler connection;
            throw std::runtime_error("caught in the body");
        } catch (const std::runtime_error&) {
        }
        return Int32GetDatum(0);
    });
}

} // extern "C"
