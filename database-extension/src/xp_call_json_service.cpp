// The generic JSON service call as an SQL function: parameters from
// dbo.SYS_VALUES, the reply's rows into the caller's table.
#include <optional>
#include <string>

#include "frame/DBAdapter.h"
#include "frame/database_text_sql.h"
#include "http/service_tls_sql.h"
#include "frame/pg_frame.h"
#include "postgresUtils.h"
#include "services/json_call.h"
#include "services/service_reply.h"
#include "text/database_text.h"
#include "text/sql_quote.h"
#include "frame/subtransaction.h"
#include "settings/user_language.h"

extern "C" {
#include "nodes/pg_list.h"
#include "nodes/value.h"
#include "utils/regproc.h"
}

namespace {

// The table name read by the server's rules for qualified names, each part
// quoted; a name that does not parse raises the server's error.
std::string quotedTableName(const std::string& name)
{
    List* parts = nullptr;
    const char* raw = name.c_str();
    pgCall([&] { parts = stringToQualifiedNameList(raw); });
    std::string quoted;
    ListCell* cell = nullptr;
    foreach (cell, parts) {
        if (!quoted.empty())
            quoted += '.';
        quoted += SqlQuoteIdent(strVal(lfirst(cell)));
    }
    return quoted;
}

// The number of columns of the table, or 0 when it cannot be named.
int columnCount(const std::string& quotedTable)
{
    int count = 0;
    getIntFromDB("select count(*)::int4 from pg_attribute where attrelid = to_regclass($1) and attnum > 0 "
                 "and not attisdropped",
                 {quotedTable}, &count);
    return count;
}

// Whether the database can hold every name and value of the rows.
bool rowsHeld(const ReturnedRows& rows)
{
    bool held = true;
    rows.forEach([&](const ReturnedRowView& row) {
        row.forEachPair([&](std::string_view name, std::string_view value) {
            held = held && databaseHolds(name) && databaseHolds(value);
        });
    });
    return held;
}

// The pairs of a row that its insert writes, as database text (its texts
// are held: rowsHeld); the pairs it leaves out are never copied.
ReturnedRow writtenPairs(const ReturnedRowView& row, size_t columns)
{
    ReturnedRow converted;
    converted.reserve(columns);
    row.forEachPair([&](std::string_view name, std::string_view value) {
        if (writesColumn(name))
            converted.emplace_back(composedDatabaseText(name), composedDatabaseText(value));
    });
    return converted;
}

// Writes the rows, each in its own subtransaction: a row the server rejects
// is rolled back alone and the next one follows. A row that names more
// columns than the table has (the RID among them) is refused before its
// statement is built. Gives the number of rows not stored.
size_t InsertReturnedValues(const std::string& table, const std::string& rid, const ReturnedRows& rows, int debug)
{
    std::optional<std::string> quotedTable;
    int columns = 0;
    runInSubTransaction([&] {
        quotedTable = quotedTableName(table);
        columns = columnCount(*quotedTable);
    });
    size_t notStored = 0;
    rows.forEach([&](const ReturnedRowView& row) {
        const size_t named = columnsWritten(row);
        if (named == 0)
            return;
        if (!quotedTable || named + 1 > static_cast<size_t>(columns)) {
            ++notStored;
            return;
        }
        const bool stored = runInSubTransaction([&] {
            const std::string sql = *returnedRowInsert(*quotedTable, rid, writtenPairs(row, named));
            if (debug != 0)
                logOnDB(NOTICE, ("insert query:\n" + sql).c_str());
            DBAdapter::ExecuteStatement(sql);
        });
        notStored += stored ? 0 : 1;
    });
    return notStored;
}

// The call's parameters as the service is sent them, in UTF-8.
ParameterMap utf8Parameters(const ParameterMap& parameters)
{
    ParameterMap utf8;
    for (const auto& [code, values] : parameters) {
        std::vector<std::string>& converted = utf8[utf8FromDatabase(code)];
        for (const std::string& value : values)
            converted.push_back(utf8FromDatabase(value));
    }
    return utf8;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_call_json_service);

// (rid, table, url, header block, debug, time-out, verify host, check
//  revoked, verify peer)
Datum xp_call_json_service(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(9);
    const char* const function = __func__;
    return runSqlFunction([&] {
        if (argIsNull(fcinfo, 0)) {
            logOnDB(WARNING, "Invalid value of argument RID");
            return textResult(std::string());
        }
        const std::string rid = argUuid(fcinfo, 0);
        const std::string table = argTextOrEmpty(fcinfo, 1);
        const std::string url = argUtf8OrEmpty(fcinfo, 2);
        const std::string headerBlock = argUtf8OrEmpty(fcinfo, 3);
        if (!headersFitLines(parseHttpHeaders(headerBlock)))
            throw SqlFunctionError("Invalid value of argument 4 (header block): a header holds a carriage return",
                                   __FILE__, __LINE__, function);
        const int debug = argOptionalInt(fcinfo, 4).value_or(0);
        const long timeoutMs = jsonServiceTimeoutMs(argOptionalInt(fcinfo, 5));
        const ServiceTls tls =
            readServiceTls(argOptionalInt(fcinfo, 6), argOptionalInt(fcinfo, 7), argOptionalInt(fcinfo, 8));
        const ParameterMap parameters = utf8Parameters(DBAdapter::GetParametersFromSysValues(
            "select code, varchar from dbo.SYS_VALUES where varchar is not null and RID = '" + rid + "'"));
        const Language language = getUserLanguage();
        ReturnedRows rows;
        std::string status = xp_call_json_service_inner(url, headerBlock, timeoutMs, tls, parameters, rows, language);
        // An answer the database cannot hold is stored in no part.
        if (!rowsHeld(rows))
            return textResult(composedDatabaseText(unstorableReplyText(url, language)));
        if (const size_t notStored = InsertReturnedValues(table, rid, rows, debug))
            status += composedDatabaseText(rowsNotStoredText(notStored, rows.size(), language));
        return textResult(status);
    });
}

} // extern "C"
