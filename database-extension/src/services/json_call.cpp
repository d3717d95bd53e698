/*
 * Sends one call to a generic JSON service and prepares the rows from its reply for storage.
 * xp_call_json_service_inner parses the caller's header block with parseHttpHeaders and turns it
 * into lines with jsonHeaderLines. It serialises the parameters with jsonRequestBody, performs the
 * POST, and on a 200 or 204 reply lets evaluateJsonReply fill the rows through readReplyRows.
 * writesColumn, columnsWritten and returnedRowInsert then turn each kept row into one insert
 * statement; the count and the statement apply the same name test, so they agree.
 */
#include "services/json_call.h"

#include <algorithm>

#include "http/http_call.h"
#include "services/service_reply.h"
#include "text/ascii_case.h"
#include "text/database_text.h"
#include "text/json_config.h"
#include "text/sql_quote.h"

namespace {

const char* const kDefaultContentType = "Content-Type: application/json";
// The size handed to databaseHeldExcerpt for the part of the reply quoted after a parse failure.
constexpr size_t kReplyExcerpt = 200;

} // namespace

HeaderList parseHttpHeaders(const std::string& block)
{
    HeaderList headers;
    size_t start = 0;
    // The <= lets the text after the last LF form a final line. A block ending in LF therefore
    // yields one extra empty line, which the colon test skips. For example, "A:1\nB:2" gives the
    // lines "A:1" and "B:2".
    while (start <= block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        // "Name:" with nothing after the colon is rejected, but "Name: " passes with the value "
        // ", since nothing is trimmed.
        if (colon == std::string::npos || colon == 0 || colon + 1 == line.size())
            continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // A linear search keeps the first position of a name: "X:1\nY:2\nX:3" gives [(X,3),(Y,2)].
        auto known = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
        if (known != headers.end())
            known->second = std::move(value);
        else
            headers.emplace_back(std::move(name), std::move(value));
    }
    return headers;
}

bool headersFitLines(const HeaderList& headers)
{
    return std::all_of(headers.begin(), headers.end(),
                       [](const auto& h) { return fitsHeaderLine(h.first) && fitsHeaderLine(h.second); });
}

std::vector<std::string> jsonHeaderLines(const HeaderList& headers)
{
    std::vector<std::string> lines;
    bool typed = false;
    for (const auto& [name, value] : headers) {
        lines.push_back(name + ": " + value);
        // The comparison is case-sensitive, so a "content-type" header is sent as given and the
        // default JSON type is still appended.
        typed = typed || name == "Content-Type";
    }
    if (!typed)
        lines.emplace_back(kDefaultContentType);
    return lines;
}

std::string jsonRequestBody(const ParameterMap& parameters)
{
    JsonDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    for (const auto& [code, values] : parameters) {
        JsonValue value;
        // An empty value list becomes an empty array. For example, {"a":["x"],"b":["y","z"]} gives
        // {"a":"x","b":["y","z"]}, with members in the map's sorted code order.
        if (values.size() == 1) {
            value.SetString(values.front().c_str(), allocator);
        } else {
            value.SetArray();
            for (const std::string& v : values)
                value.PushBack(JsonValue(v.c_str(), allocator), allocator);
        }
        document.AddMember(JsonValue(code.c_str(), allocator), value, allocator);
    }
    return compactJson(document);
}

std::string evaluateJsonReply(const std::string& reply, ReturnedRows& rows, Language language)
{
    if (const std::optional<std::string> failure = readReplyRows(reply, rows))
        return getLocalString(language, 7) + ": " + *failure + "\r\nJSON:" + databaseHeldExcerpt(reply, kReplyExcerpt);
    return "HTTP 200 OK\r\n";
}

long jsonServiceTimeoutMs(std::optional<int32_t> seconds)
{
    // The cast comes before the multiplication; a negative count passes through unclamped, so 30
    // gives 30000 and -1 gives -1000.
    return seconds ? static_cast<long>(*seconds) * 1000 : 0;
}

std::string xp_call_json_service_inner(const std::string& url, const std::string& headerBlock, long timeoutMs,
                                       const ServiceTls& tls, const ParameterMap& parameters, ReturnedRows& rows,
                                       Language language)
{
    HttpRequest request;
    request.url = url;
    request.headers = jsonHeaderLines(parseHttpHeaders(headerBlock));
    request.body = jsonRequestBody(parameters);
    request.timeoutMs = timeoutMs;
    applyTls(request, tls);

    // Stays in scope until the function returns, so it spans the transfer.
    CurlGlobal global;
    const HttpResponse response = httpPerform(request);
    // The checks run in this order: no handle (message 0), then a transfer error code, then the
    // status. Only the 200/204 branch fills rows. Every branch wraps its text with
    // composedDatabaseText.
    if (response.noHandle)
        return composedDatabaseText(getLocalString(language, 0));
    if (response.code != 0)
        return composedDatabaseText(transferFailureText(url, response, language));
    if (isSuccessStatus(response.status))
        return composedDatabaseText(evaluateJsonReply(response.body, rows, language));
    if (response.status == 500)
        return composedDatabaseText("HTTP 500 Internal Server Error\r\n" + quotedErrorBody(response.body, language) +
                                    errorBufferTail(response));
    return composedDatabaseText(statusFailureText(url, response, language));
}

bool writesColumn(std::string_view name)
{
    return name.find('\'') == std::string_view::npos;
}

size_t columnsWritten(const ReturnedRowView& row)
{
    size_t columns = 0;
    // This applies the same writesColumn test as returnedRowInsert, so the count equals the
    // columns its insert names besides RID.
    row.forEachPair([&](std::string_view name, std::string_view) { columns += writesColumn(name) ? 1 : 0; });
    return columns;
}

std::optional<std::string> returnedRowInsert(const std::string& quotedTable, const std::string& rid,
                                             const ReturnedRow& row)
{
    std::string columns;
    std::string values;
    for (const auto& [name, value] : row) {
        if (!writesColumn(name))
            continue;
        // Appended piece by piece: prefixing a literal to a temporary string
        // trips a false -Wrestrict in GCC 12's optimiser.
        columns += ',';
        columns += SqlQuoteIdent(LowerAscii(name));
        values += ',';
        values += SqlQuoteLiteral(value);
    }
    // A row whose every name holds an apostrophe leaves columns empty. Repeated names each add
    // their own column.
    if (columns.empty())
        return std::nullopt;
    // Both lists start with a comma, which follows "RID" and the rid literal. For example, a pair
    // ("Name","x") with rid "7" gives insert into T(RID,<ident of name>) values (<literal of
    // 7>,<literal of x>).
    return "insert into " + quotedTable + "(RID" + columns + ") values (" + SqlQuoteLiteral(rid) + values + ")";
}
