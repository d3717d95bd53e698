// The frame every SQL function of the library shares: argument count check,
// argument and result forms, and the bridge that carries server errors across
// C++ code (the server's error exit runs no destructors).
#pragma once

#include <cstdint>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pool/stop_check.h"

extern "C" {
#include "postgres.h"
#include "fmgr.h"
#include "utils/elog.h"
}

// A server error caught inside C++ code, raised again at the SQL function's
// boundary once every C++ object is gone. The objects alive are counted, so
// that code run while an exception unwinds can tell a server error (whose
// raising at the boundary ends the server's transaction work) from others.
class PgError : public std::exception {
public:
    explicit PgError(ErrorData* data) : data_(data) { ++alive; }
    PgError(const PgError& other) : std::exception(other), data_(other.data_) { ++alive; }
    PgError& operator=(const PgError&) = delete;
    ~PgError() override { --alive; }
    // Whether a server error is on its way to the function's boundary.
    static bool pending() noexcept { return alive > 0; }
    const char* what() const noexcept override { return data_ && data_->message ? data_->message : "server error"; }
    // Whether it is the server's cancel, statement time-out or termination
    // (class 57): the server has cleared its request by now, so whoever
    // catches it must pass it on for the call to end.
    bool endsTheCall() const noexcept
    {
        return data_ != nullptr && ERRCODE_TO_CATEGORY(data_->sqlerrcode) == ERRCODE_OPERATOR_INTERVENTION;
    }
    ErrorData* release() noexcept
    {
        ErrorData* d = data_;
        data_ = nullptr;
        return d;
    }

private:
    ErrorData* data_;
    static inline thread_local int alive = 0;
};

// A failure an SQL function reports as its own server error, with the
// location of the function's family and the SQL function's name.
class SqlFunctionError : public std::exception {
public:
    SqlFunctionError(std::string message, const char* file, int line, const char* function)
        : message_(std::move(message)), file_(file), line_(line), function_(function)
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    const char* file() const { return file_; }
    int line() const { return line_; }
    const char* function() const { return function_; }

private:
    std::string message_;
    const char* file_;
    int line_;
    const char* function_;
};

// Runs server code; a server error it raises comes back as PgError. `call`
// must hold no C++ objects with destructors while it runs server functions.
template <typename Call>
void pgCall(Call&& call)
{
    MemoryContext context = CurrentMemoryContext;
    ErrorData* volatile caught = nullptr;
    PG_TRY();
    {
        call();
    }
    PG_CATCH();
    {
        MemoryContextSwitchTo(context);
        caught = CopyErrorData();
        FlushErrorState();
    }
    PG_END_TRY();
    if (caught != nullptr)
        throw PgError(caught);
}

// Raises "Error: function expects %d argument%c" unless the call has exactly
// `expected` arguments; the report names the caller's file and function.
void qarnCheckArgCount(FunctionCallInfo fcinfo, int expected, const char* file, int line, const char* function);
#define QARN_CHECK_ARG_COUNT(expected) qarnCheckArgCount(fcinfo, (expected), __FILE__, __LINE__, __func__)

std::string argText(FunctionCallInfo fcinfo, int index);
std::string argUuid(FunctionCallInfo fcinfo, int index);
inline int32_t argInt(FunctionCallInfo fcinfo, int index) { return DatumGetInt32(fcinfo->args[index].value); }
inline bool argBool(FunctionCallInfo fcinfo, int index) { return fcinfo->args[index].value != 0; }
inline bool argIsNull(FunctionCallInfo fcinfo, int index) { return fcinfo->args[index].isnull; }
// NULL gives nullopt.
inline std::optional<int32_t> argOptionalInt(FunctionCallInfo fcinfo, int index)
{
    return argIsNull(fcinfo, index) ? std::nullopt : std::optional<int32_t>(argInt(fcinfo, index));
}
// NULL gives the empty text.
inline std::string argTextOrEmpty(FunctionCallInfo fcinfo, int index)
{
    return argIsNull(fcinfo, index) ? std::string() : argText(fcinfo, index);
}

// Raises the server's own error unless the bytes are text the database can
// hold (valid in its encoding, no NUL): nothing else reaches a result or a
// statement.
void requireDatabaseText(const char* data, size_t length);

// A text result in the call's memory context (the server owns it); bytes
// that are no database text raise the server's error.
Datum textResult(const std::string& text);

// Runs an SQL function's body and turns what escapes it into a server error
// raised after the body's C++ objects are destroyed.
// Where a failure of the function's own is reported; file and function are
// static texts.
struct ReportLocation {
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
};
void qarnRaiseCaught(ErrorData* pgError, const char* message, const ReportLocation& where) pg_attribute_noreturn();
// The server's own out-of-memory error.
void qarnRaiseOutOfMemory() pg_attribute_noreturn();

// The backend thread's stop poll: whether a cancel, statement time-out or
// termination waits for the server to act on it.
bool qarnServerStopPending(const void* unused);
// Acts on it: raises the server's own cancel or time-out error, or ends the
// session as termination does.
void qarnRaisePendingInterrupt() pg_attribute_noreturn();

// The longest message the frame reports, in bytes.
constexpr size_t kReportedMessageMax = 255;

// Copies at most kReportedMessageMax bytes of text into out (which holds
// kReportedMessageMax + 1), cut before a character that would not fit whole:
// the server refuses a message that ends inside a character.
void qarnCopyMessage(char* out, const char* text);

// Long work inside polls the server's cancel and time-out (stop_check.h);
// work stopped so, or anything else once they are pending, ends in the
// server's own error.
template <typename Body>
Datum runSqlFunction(Body&& body)
{
    ErrorData* pgError = nullptr;
    char message[kReportedMessageMax + 1] = "";
    bool failed = false;
    bool outOfMemory = false;
    Datum result = 0;
    ReportLocation where;
    try {
        const StopPollScope poll(qarnServerStopPending, nullptr);
        result = body();
    } catch (const SqlFunctionError& e) {
        qarnCopyMessage(message, e.what());
        where = {e.file(), e.line(), e.function()};
        failed = true;
    } catch (PgError& e) {
        pgError = e.release();
        failed = true;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::exception& e) {
        qarnCopyMessage(message, e.what());
        failed = true;
    } catch (...) {
        qarnCopyMessage(message, "unexpected failure");
        failed = true;
    }
    if (pgError == nullptr && qarnServerStopPending(nullptr))
        qarnRaisePendingInterrupt();
    if (outOfMemory)
        qarnRaiseOutOfMemory();
    if (failed)
        qarnRaiseCaught(pgError, message, where);
    return result;
}
