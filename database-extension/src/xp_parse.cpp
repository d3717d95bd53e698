// Grammar parse SQL functions: texts parsed by a grammar from the grammar
// tables into rows of dbo.SYS_REGEXP_RESULT.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/DBAdapter.h"
#include "frame/database_text_sql.h"
#include "Parser.h"
#include "text/ascii_case.h"
#include "grammar_reader.h"
#include "large_stack.h"
#include "parse_arguments.h"
#include "frame/pg_frame.h"
#include "result_writer.h"
#include "text/database_text.h"

namespace {

// Selects the grammar the parser loads. Tables loads by links from the grammar tables, and only
// this case also reads template rows. Expression loads from an expression text and Receiver from a
// receiver name. parseTabInner picks Expression when the expression argument is non-empty,
// otherwise Receiver when the receiver argument is, otherwise it keeps Tables.
enum class GrammarLoad { Tables, Expression, Receiver };

// Every input of one parse call, gathered from the SQL arguments before any parsing starts.
struct ParseRequest {
    std::string rid;
    std::vector<int> links;
    // readLists sets this only when the argument is true and the link list is non-empty, so
    // LoadGrammar never gets true with no links.
    bool useLinks = false;
    std::vector<std::string> receivers;
    // Index-aligned with receivers: aliases[i] is another result column name that receivers[i] may
    // fill. An alias beyond the receivers' count is ignored.
    std::vector<std::string> aliases;
    GrammarLoad load = GrammarLoad::Tables;
    // The expression or receiver text for the Expression or Receiver load; unused for Tables.
    std::string loadArgument;
    // (link, Windows-1251 text)
    std::vector<std::pair<int, std::string>> items;
};

// Which result columns one parsed column fills.
enum class MatchRule {
    // Every matching result column, per receiver position.
    AllColumns,
    // The first matching result column, per receiver position.
    FirstColumn,
};

// A result column to fill and its length. rowValues cuts the value to that many bytes.
struct Fill {
    std::string name;
    int length;
};

// A NULL argument reads as an empty string, so callers cannot tell NULL from ''.
std::string textOrEmpty(FunctionCallInfo fcinfo, int index)
{
    return argIsNull(fcinfo, index) ? std::string() : argText(fcinfo, index);
}

// The RID is argument 0 and is required. It is read outside statusOf, so a NULL RID ends the call
// with an error instead of answering -4.
std::string ridOf(FunctionCallInfo fcinfo, const char* function)
{
    if (argIsNull(fcinfo, 0))
        throw SqlFunctionError("Invalid value of argument RID", __FILE__, __LINE__, function);
    return argUuid(fcinfo, 0);
}

// Everything that can fail without a server error answers -4; a server
// error or a stop request ends the call.
template <typename Work>
int32_t statusOf(Work&& work)
{
    // PgError and WorkStopped are rethrown so that server errors and stop requests propagate. Any
    // other exception, such as a parser failure, becomes -4, including one thrown after
    // parseAndWrite has flushed some rows.
    try {
        work();
        return 0;
    } catch (const PgError&) {
        throw;
    } catch (const WorkStopped&) {
        throw;
    } catch (...) {
        return -4;
    }
}

// The grammar rows are read here; loading, generation and matching run on
// the parse thread, away from the server.
DataTable parseRequest(const ParseRequest& request)
{
    // Server reads happen here on the calling thread, before the large-stack run. Template rows
    // are read only for a Tables load; the other loads get an empty template list.
    SpiGrammarSource tables;
    GrammarRows rows(tables.readPrimitives(),
                     request.load == GrammarLoad::Tables ? tables.readTemplates() : std::vector<TemplateRow>());
    DataTable table;
    // The lambda captures by reference and assigns table, which is returned once the run is over.
    runWithLargeStack([&] {
        Parser parser(rows);
        switch (request.load) {
        case GrammarLoad::Expression:
            parser.LoadGrammarExpression(request.loadArgument);
            break;
        case GrammarLoad::Receiver:
            parser.LoadGrammarReceiver(request.loadArgument);
            break;
        case GrammarLoad::Tables:
            parser.LoadGrammar(request.links, request.useLinks);
            break;
        }
        table = parser.ParseAndReturnDataTable(request.items);
    });
    return table;
}

std::vector<Fill> fillsOf(const std::string& column, const ParseRequest& request,
                          const std::vector<item_pair>& resultColumns, MatchRule rule)
{
    // Parsed column names are matched upper-cased against the result columns, which
    // resultColumnsUpperCased has already upper-cased.
    const std::string h = UpperAscii(column);
    std::vector<Fill> fills;
    // With no receivers, a parsed column fills result columns of the same name. For example,
    // parsed "fio" and result column FIO(50) give {"FIO",50} under AllColumns and {"fio",50} under
    // FirstColumn, which keeps the parsed spelling.
    if (request.receivers.empty()) {
        for (const item_pair& r : resultColumns)
            if (r.name == h) {
                fills.push_back({rule == MatchRule::AllColumns ? h : column, r.length});
                if (rule == MatchRule::FirstColumn)
                    break;
            }
        return fills;
    }
    // With receivers, each position whose receiver equals the column scans result columns for that
    // name or for the position's alias, and uses the result column's own name. For example,
    // receivers {FIO} with aliases {NAME} and result columns FIO and NAME fill both under
    // AllColumns, but only the one listed first under FirstColumn. A receiver listed twice yields
    // its fills twice.
    for (size_t i = 0; i < request.receivers.size(); ++i) {
        if (request.receivers[i] != h)
            continue;
        for (const item_pair& r : resultColumns)
            if (r.name == h || (i < request.aliases.size() && r.name == request.aliases[i])) {
                fills.push_back({r.name, r.length});
                if (rule == MatchRule::FirstColumn)
                    break;
            }
    }
    return fills;
}

// Where each row of a table goes: the result columns, the same for every
// row, and which of the table's columns fills each of them.
struct RowLayout {
    // These three fixed columns always come first. rowValues emits values in the same order, then
    // one value per entry of fills.
    std::vector<std::string> columns{"rid", "link", "template_link"};
    // Index of the first table column with that name. When no column has the name, rowValues
    // writes NULL.
    std::optional<size_t> link;
    std::optional<size_t> templateLink;
    std::vector<std::pair<size_t, Fill>> fills; // (table column, what it fills)
};

RowLayout rowLayout(const DataTable& table, const ParseRequest& request, const std::vector<item_pair>& resultColumns,
                    MatchRule rule)
{
    RowLayout layout;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (!layout.link && table.columns[i] == kLinkColumn)
            layout.link = i;
        if (!layout.templateLink && table.columns[i] == kTemplateLinkColumn)
            layout.templateLink = i;
    }
    for (size_t i = 0; i < table.columns.size(); ++i) {
        // The template link is written only to template_link. The link column is not skipped, so
        // it may also fill a result column through fillsOf.
        if (table.columns[i] == kTemplateLinkColumn)
            continue;
        for (const Fill& fill : fillsOf(table.columns[i], request, resultColumns, rule)) {
            layout.columns.push_back(fill.name);
            layout.fills.emplace_back(i, fill);
        }
    }
    return layout;
}

// Every value is bound, whatever the parsed text holds.
std::vector<std::optional<std::string>> rowValues(const RowLayout& layout, const std::vector<std::string>& row,
                                                  const std::string& rid)
{
    // Assumes every row has a cell for each table column index.
    auto valueAt = [&](const std::optional<size_t>& i) { return i ? std::optional<std::string>(row[*i]) : std::nullopt; };
    std::vector<std::optional<std::string>> values{rid, valueAt(layout.link), valueAt(layout.templateLink)};
    values.reserve(layout.columns.size());
    for (const auto& [i, fill] : layout.fills)
        values.emplace_back(composedDatabaseText(
            Parser::ConvertCp1251ToUtf8(row[i].substr(0, static_cast<size_t>(std::max(fill.length, 0))))));
    return values;
}

// Result column names are upper-cased here so that fillsOf compares upper case with upper case.
std::vector<item_pair> resultColumnsUpperCased()
{
    std::vector<item_pair> columns = DBAdapter::GetResultTableColumns();
    for (item_pair& c : columns)
        c.name = UpperAscii(c.name);
    return columns;
}

void parseAndWrite(const ParseRequest& request, MatchRule rule, bool upperCaseColumns)
{
    const std::vector<item_pair> resultColumns = resultColumnsUpperCased();
    DataTable table = parseRequest(request);
    // Only parseInner asks for this. Under AllColumns the column names written then come out
    // upper-cased.
    if (upperCaseColumns)
        for (std::string& name : table.columns)
            name = UpperAscii(name);
    // An empty parse writes nothing and builds no layout.
    if (table.rows.empty())
        return;
    const RowLayout layout = rowLayout(table, request, resultColumns, rule);
    ResultWriter writer;
    try {
        for (const std::vector<std::string>& row : table.rows)
            writer.insert(layout.columns, rowValues(layout, row, request.rid));
    } catch (const PgError&) {
        throw;
    } catch (...) {
        // The rows before the failure are written, as they would be one by
        // one.
        writer.flush();
        throw;
    }
    writer.flush();
}

// Argument positions of the lists both functions take.
struct ListArguments {
    int links;
    int receivers;
    int aliases;
    int useLinks;
};

void readLists(FunctionCallInfo fcinfo, const ListArguments& at, ParseRequest& request)
{
    request.links = ParseLinkList(textOrEmpty(fcinfo, at.links));
    request.receivers = ParseNameList(textOrEmpty(fcinfo, at.receivers), true);
    request.aliases = ParseNameList(textOrEmpty(fcinfo, at.aliases), false);
    request.useLinks = !argIsNull(fcinfo, at.useLinks) && argBool(fcinfo, at.useLinks) && !request.links.empty();
}

// Parses one text, at argument 2, under link -1. When no receivers are given, the list is loaded
// from the database. The text is converted from the database encoding to UTF-8 and then to
// Windows-1251, the encoding the parser takes.
int32_t parseInner(FunctionCallInfo fcinfo, const std::string& rid)
{
    ParseRequest request;
    request.rid = rid;
    return statusOf([&] {
        readLists(fcinfo, {1, 3, 4, 5}, request);
        if (request.receivers.empty())
            DBAdapter::LoadReceviers(request.receivers);
        request.items.emplace_back(-1, Parser::ConvertUtf8ToCp1251(utf8FromDatabase(textOrEmpty(fcinfo, 2))));
        parseAndWrite(request, MatchRule::AllColumns, true);
    });
}

// A non-empty text argument becomes a single item with link 1. Otherwise the strings come from the
// table for this RID, and each one is converted to Windows-1251.
int32_t parseTabInner(FunctionCallInfo fcinfo, const std::string& rid)
{
    ParseRequest request;
    request.rid = rid;
    return statusOf([&] {
        readLists(fcinfo, {1, 2, 3, 7}, request);
        const std::string text = textOrEmpty(fcinfo, 4);
        if (!text.empty())
            request.items.emplace_back(1, text);
        else
            request.items = DBAdapter::GetStringsFromTable(rid);
        for (auto& item : request.items)
            item.second = Parser::ConvertUtf8ToCp1251(utf8FromDatabase(item.second));
        const std::string expression = textOrEmpty(fcinfo, 5);
        const std::string receiver = textOrEmpty(fcinfo, 6);
        if (!expression.empty()) {
            request.load = GrammarLoad::Expression;
            // The expression is converted from the database encoding to UTF-8, while the receiver
            // name is passed as read.
            request.loadArgument = utf8FromDatabase(expression);
        } else if (!receiver.empty()) {
            request.load = GrammarLoad::Receiver;
            request.loadArgument = receiver;
        }
        // FirstColumn is used and the table's column names keep their case.
        parseAndWrite(request, MatchRule::FirstColumn, false);
    });
}

} // namespace

extern "C" {

// Declares the V1 calling convention for both entry points.
PG_FUNCTION_INFO_V1(xp_parse_inner);
PG_FUNCTION_INFO_V1(xp_parse_tab_inner);

// (rid, links, text, receivers, aliases, use links) -> 0, or -4
Datum xp_parse_inner(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(6);
    // ridOf runs before parseInner, so a missing RID raises an error rather than answering with a
    // status.
    return runSqlFunction([&] { return Int32GetDatum(parseInner(fcinfo, ridOf(fcinfo, __func__))); });
}

// (rid, links, receivers, aliases, text, expression, receiver, use links) -> 0, or -4
Datum xp_parse_tab_inner(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(8);
    return runSqlFunction([&] { return Int32GetDatum(parseTabInner(fcinfo, ridOf(fcinfo, __func__))); });
}

} // extern "C"
