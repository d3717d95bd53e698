// A generic JSON service: a POST of the call's parameters as one object,
// the reply's first member turned into rows for the caller's table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/reply_rows.h"
#include "http/service_tls.h"
#include "settings/messages.h"

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// code -> its values in row order
using ParameterMap = std::map<std::string, std::vector<std::string>>;

// Lines split at LF (CR kept), "name:value" untrimmed; lines without a
// colon, an empty name or an empty value skipped; a repeated name takes the
// later value at its first place.
HeaderList parseHttpHeaders(const std::string& block);

// Whether every name and value fits a header line (no CR left in them).
bool headersFitLines(const HeaderList& headers);

// "name: value" per pair, then the default JSON content type unless a name
// is exactly "Content-Type".
std::vector<std::string> jsonHeaderLines(const HeaderList& headers);

// One member per code: a string for one value, an array otherwise.
std::string jsonRequestBody(const ParameterMap& parameters);

// Status text of a 200 or 204 reply (UTF-8), its rows kept in `rows`
// (readReplyRows). A reply that is no JSON, or holds a string that is no
// UTF-8 text, gives the parse failure's text, quoting no more of the reply
// than the database can hold.
std::string evaluateJsonReply(const std::string& reply, ReturnedRows& rows, Language language);

// Seconds to milliseconds: NULL or 0 no limit.
long jsonServiceTimeoutMs(std::optional<int32_t> seconds);

// The status text of the exchange, as database text (text/database_text.h);
// rows, in UTF-8, only after a 200 or 204 reply. Every text of the reply
// that goes into the status or the rows is UTF-8 text: a JSON reply that
// holds another is a parse failure; a status-500 body the database cannot
// hold is replaced by message 8. Texts in and out are UTF-8, the status
// excepted.
std::string xp_call_json_service_inner(const std::string& url, const std::string& headerBlock, long timeoutMs,
                                       const ServiceTls& tls, const ParameterMap& parameters, ReturnedRows& rows,
                                       Language language);

// Whether a member name becomes a column of the row's insert: one holding
// an apostrophe never does.
bool writesColumn(std::string_view name);

// The columns the row's insert names besides the RID: its pairs whose
// names writesColumn.
size_t columnsWritten(const ReturnedRowView& row);

// The insert of one row into the (already quoted) table, or nullopt when
// the row has nothing to write. Column names fold to lower case and are
// quoted; names holding an apostrophe are left out; values are literals.
std::optional<std::string> returnedRowInsert(const std::string& quotedTable, const std::string& rid,
                                             const ReturnedRow& row);
