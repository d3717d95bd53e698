// The generic JSON service call as an SQL function: parameters from
// dbo.SYS_VALUES, the reply's rows into the caller's table.
#include <optional>
#include <string>

#include "frame/DBAdapter.h"
#include "http/service_tls_sql.h"
#include "frame/pg_frame.h"
#include "postgresUtils.h"
#include "services/json_call.h"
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

// Each row in its own subtransaction: a row the server rejects is rolled
// back alone and the next one follows.
void InsertReturnedValues(const std::string& table, const std::string& rid, const ReturnedRows& rows, int debug)
{
    std::optional<std::string> quotedTable;
    rows.forEach([&](const ReturnedRow& row) {
        if (!writesColumns(row))
            return;
        runInSubTransaction([&] {
            if (!quotedTable)
                quotedTable = quotedTableName(table);
            const std::optional<std::string> sql = returnedRowInsert(*quotedTable, rid, row);
            if (debug != 0)
                logOnDB(NOTICE, ("insert query:\n" + *sql).c_str());
            DBAdapter::ExecuteStatement(*sql);
        });
    });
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
        const std::string url = argTextOrEmpty(fcinfo, 2);
        const std::string headerBlock = argTextOrEmpty(fcinfo, 3);
        if (!headersFitLines(parseHttpHeaders(headerBlock)))
            throw SqlFunctionError("Invalid value of argument 4 (header block): a header holds a carriage return",
                                   __FILE__, __LINE__, function);
        const int debug = argOptionalInt(fcinfo, 4).value_or(0);
        const long timeoutMs = jsonServiceTimeoutMs(argOptionalInt(fcinfo, 5));
        const ServiceTls tls =
            readServiceTls(argOptionalInt(fcinfo, 6), argOptionalInt(fcinfo, 7), argOptionalInt(fcinfo, 8));
        const ParameterMap parameters = DBAdapter::GetParametersFromSysValues(
            "select code, varchar from dbo.SYS_VALUES where varchar is not null and RID = '" + rid + "'");
        ReturnedRows rows;
        const std::string status = xp_call_json_service_inner(url, headerBlock, timeoutMs, tls, UTF8, parameters, rows,
                                                              getUserLanguage());
        InsertReturnedValues(table, rid, rows, debug);
        return textResult(status);
    });
}

} // extern "C"
