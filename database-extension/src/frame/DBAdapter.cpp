/*
 * Runs the grammar parser's queries through the server's SPI, each public method holding an
 * SPI_handler for its whole body and reading SPI_tuptable inside it. Plain statements go through
 * executeUnlimited; the result-table columns and the parameter query are read through a cursor.
 * Columns are numbered from 1 in select-list order, and a NULL value falls back to "" or 0.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/DBAdapter.h"
#include "postgresUtils.h"
#include "text/sql_quote.h"
#include "frame/spi_read.h"

namespace {

// Executes with no row limit on the open connection.
int executeUnlimited(const std::string& sql)
{
    // An SQL text with bytes invalid in the database's encoding raises the server's error here,
    // before anything runs.
    requireDatabaseText(sql.data(), sql.size());
    int rc = 0;
    // read_only false lets the statement write, and a count of 0 keeps every row; SPI's code is
    // positive on success and negative on failure.
    pgCall([&] { rc = SPI_execute(sql.c_str(), false, 0); });
    return rc;
}

bool haveRows(int rc) { return rc > 0 && SPI_tuptable != nullptr; }

} // namespace

bool DBAdapter::ExecuteStatement(const std::string& sql)
{
    SPI_handler connection;
    return executeUnlimited(sql) > 0;
}

bool DBAdapter::ExecuteStatements(const std::vector<std::string>& sqls)
{
    SPI_handler connection;
    // Every statement runs even after one fails, and only the last one's code decides the result,
    // so an empty list gives false.
    bool last = false;
    for (const std::string& sql : sqls)
        last = executeUnlimited(sql) > 0;
    return last;
}

std::string DBAdapter::GetSetting(const std::string& name)
{
    SPI_handler connection;
    // The 't' makes current_setting give NULL rather than an error for an unknown name, and
    // textAt's NULL then becomes "".
    const std::string sql = "SELECT current_setting(" + SqlQuoteLiteral(name) + ", 't')";
    if (!haveRows(executeUnlimited(sql)) || SPI_processed == 0)
        return {};
    return textAt(SPI_tuptable, 0, 1).value_or(std::string());
}

bool DBAdapter::LoadReceviers(std::vector<std::string>& out)
{
    SPI_handler connection;
    const int rc = executeUnlimited(
        "select recevier from dbo.S_REGEX_PRIMITIVES where coalesce(recevier, '') != '' ORDER BY link");
    if (!haveRows(rc))
        return false;
    // out is cleared only after the query succeeds, so a failure leaves the caller's content in
    // it.
    out.clear();
    for (uint64 row = 0; row < SPI_processed; ++row) {
        std::string name = textAt(SPI_tuptable, row, 1).value_or(std::string());
        // The linear search keeps each name's first row, so rows a, b, a give a, b.
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(std::move(name));
    }
    return true;
}

std::vector<std::pair<int, std::string>> DBAdapter::GetStringsFromTable(const std::string& rid)
{
    std::vector<std::pair<int, std::string>> rows;
    SPI_handler connection;
    const std::string sql = "select link, string from dbo.sys_regexp where rid = " + SqlQuoteLiteral(rid);
    // A failed query and one with no rows both give an empty vector.
    if (!haveRows(executeUnlimited(sql)))
        return rows;
    rows.reserve(SPI_processed);
    for (uint64 row = 0; row < SPI_processed; ++row) {
        const int link = DatumGetInt32(binaryAt(SPI_tuptable, row, 1).value_or(0));
        rows.emplace_back(link, textAt(SPI_tuptable, row, 2).value_or(std::string()));
    }
    return rows;
}

std::vector<item_pair> DBAdapter::GetResultTableColumns()
{
    std::vector<item_pair> columns;
    SPI_handler connection;
    // Planning the view's query takes longer than many a parse: planned once.
    static const char* const kColumns =
        "select column_name, character_maximum_length from information_schema.columns "
        "where lower(table_name) = 'sys_regexp_result' and lower(column_name) not in ('rid', 'link')";
    const SPIPlanPtr plan = keptPlan(kColumns);
    if (plan == nullptr)
        return columns;
    // The callback reads only row 0 of each table it is given; columns whose length is NULL, such
    // as non-character ones, are skipped, and stoi turns the length text into the int.
    readThroughCursor(plan, [&](SPITupleTable* table) {
        const std::optional<std::string> length = textAt(table, 0, 2);
        if (length)
            columns.push_back({textAt(table, 0, 1).value_or(std::string()), std::stoi(*length)});
    });
    return columns;
}

std::map<std::string, std::vector<std::string>> DBAdapter::GetParametersFromSysValues(const std::string& sql)
{
    std::map<std::string, std::vector<std::string>> parameters;
    SPI_handler connection;
    // The SQL runs as given; rows with the same code append to one vector in cursor order, and a
    // NULL code groups under "".
    const bool prepared = readThroughCursor(sql.c_str(), [&](SPITupleTable* table) {
        parameters[textAt(table, 0, 1).value_or(std::string())].push_back(
            textAt(table, 0, 2).value_or(std::string()));
    });
    if (!prepared)
        dumpPrepareFailure();
    return parameters;
}

bool DBAdapter::LoadSystemPrimitives(std::vector<CPrimitive>& out)
{
    // Unlike LoadReceviers, out is emptied before the query, so a failure leaves it empty.
    out.clear();
    SPI_handler connection;
    const int rc = executeUnlimited("select name, type, expression, recevier, stype from dbo.S_REGEX_PRIMITIVES "
                                    "ORDER BY TYPE desc");
    if (!haveRows(rc))
        return false;
    out.reserve(SPI_processed);
    for (uint64 row = 0; row < SPI_processed; ++row) {
        CPrimitive p;
        p.name = textAt(SPI_tuptable, row, 1).value_or(std::string());
        // Any nonzero type becomes 1, so 5 is stored as 1; the ORDER BY sorts by the raw value.
        p.type = DatumGetInt32(binaryAt(SPI_tuptable, row, 2).value_or(0)) != 0 ? 1 : 0;
        p.expression = textAt(SPI_tuptable, row, 3).value_or(std::string());
        p.receiver = textAt(SPI_tuptable, row, 4).value_or(std::string());
        p.stype = DatumGetInt32(binaryAt(SPI_tuptable, row, 5).value_or(0)) != 0;
        out.push_back(std::move(p));
    }
    return true;
}

bool DBAdapter::LoadSystemTemplates(std::vector<CTemplateObj>& out, const std::vector<int>& links)
{
    out.clear();
    SPI_handler connection;
    const int rc = executeUnlimited("select name, link, checked, template, description from dbo.S_REGEX_TEMPLATES");
    if (!haveRows(rc))
        return false;
    for (uint64 row = 0; row < SPI_processed; ++row) {
        CTemplateObj t;
        t.name = textAt(SPI_tuptable, row, 1).value_or(std::string());
        if (t.name.empty())
            continue;
        t.templateText = textAt(SPI_tuptable, row, 4).value_or(std::string());
        t.description = textAt(SPI_tuptable, row, 5).value_or(std::string());
        // With no links the stored checked column decides; otherwise only membership counts, so
        // for links {3, 7} a row with link 7 is checked whatever its column says.
        if (links.empty()) {
            t.checked = DatumGetInt32(binaryAt(SPI_tuptable, row, 3).value_or(0)) != 0;
        } else {
            const int link = DatumGetInt32(binaryAt(SPI_tuptable, row, 2).value_or(0));
            t.checked = std::find(links.begin(), links.end(), link) != links.end();
        }
        out.push_back(std::move(t));
    }
    return true;
}
