// The module's magic block and the frame every SQL function shares.
#include "frame/pg_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/uuid.h"

// Inside extern "C" so the magic function keeps the C name the server looks up when it loads the
// module.
PG_MODULE_MAGIC;
}

void qarnCheckArgCount(FunctionCallInfo fcinfo, int expected, const char* file, int line, const char* function)
{
    if (PG_NARGS() == expected)
        return;
    // The error names the caller's file, line and function passed in; for expected 1 the message
    // reads "1 argument " with a space in place of the s.
    if (errstart(ERROR, TEXTDOMAIN)) {
        errmsg("Error: function expects %d argument%c", expected, expected == 1 ? ' ' : 's');
        errfinish(file, line, function);
    }
    pg_unreachable();
}

std::string argText(FunctionCallInfo fcinfo, int index)
{
    text* value = nullptr;
    pgCall([&] { value = DatumGetTextPP(fcinfo->args[index].value); });
    const size_t length = VARSIZE_ANY_EXHDR(value);
    // Zero-filled and read back as a C string, so the result ends at the value's first NUL byte.
    std::unique_ptr<char[]> buffer(new char[length + 1]());
    std::memcpy(buffer.get(), VARDATA_ANY(value), length);
    return std::string(buffer.get());
}

std::string argUuid(FunctionCallInfo fcinfo, int index)
{
    const auto* uuid = reinterpret_cast<const pg_uuid_t*>(DatumGetPointer(fcinfo->args[index].value));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form of 36 lowercase hex
    // digits.
    for (int i = 0; i < UUID_LEN; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[uuid->data[i] >> 4];
        out += kHex[uuid->data[i] & 0x0F];
    }
    return out;
}

void requireDatabaseText(const char* data, size_t length)
{
    // The server raises its error for bytes invalid in the database's encoding; past INT_MAX bytes
    // only that prefix is checked.
    pgCall([&] { pg_verifymbstr(data, static_cast<int>(std::min<size_t>(length, INT_MAX)), false); });
}

Datum textResult(const std::string& value)
{
    requireDatabaseText(value.data(), value.size());
    text* result = nullptr;
    const size_t length = value.size();
    pgCall([&] { result = static_cast<text*>(palloc(length + VARHDRSZ)); });
    SET_VARSIZE(result, length + VARHDRSZ);
    std::memcpy(VARDATA(result), value.data(), length);
    return PointerGetDatum(result);
}

void qarnRaiseCaught(ErrorData* pgError, const char* message, const ReportLocation& where)
{
    // A caught server error is rethrown as it was; only without one is message raised, through
    // "%s" so its percent signs are not read as a format.
    if (pgError != nullptr)
        ReThrowError(pgError);
    if (where.file != nullptr && errstart(ERROR, TEXTDOMAIN)) {
        errmsg_internal("%s", message);
        errfinish(where.file, where.line, where.function);
    }
    ereport(ERROR, (errmsg_internal("%s", message)));
    pg_unreachable();
}

bool qarnServerStopPending(const void*)
{
    // The argument is ignored; true while a cancel or termination is pending.
    return QueryCancelPending || ProcDiePending;
}

void qarnRaisePendingInterrupt()
{
    CHECK_FOR_INTERRUPTS();
    // A cancel the server chose not to act on here still ends the work that
    // was stopped for it.
    ereport(ERROR, (errcode(ERRCODE_QUERY_CANCELED), errmsg("canceling statement due to user request")));
    pg_unreachable();
}

void qarnRaiseOutOfMemory()
{
    ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory")));
    pg_unreachable();
}

void qarnCopyMessage(char* out, const char* text)
{
    size_t length = std::strlen(text);
    // Cut in the database's encoding (UTF-8 as a rule), where the server
    // reads the message.
    if (length > kReportedMessageMax)
        length = static_cast<size_t>(pg_mbcliplen(text, static_cast<int>(std::min(length, 2 * kReportedMessageMax)),
                                                  static_cast<int>(kReportedMessageMax)));
    std::memcpy(out, text, length);
    out[length] = '\0';
}
