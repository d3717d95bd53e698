// The scoped server connection and the query helpers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postgresUtils.h"
#include "frame/pg_frame.h"

extern "C" {
#include "catalog/pg_type.h"
#include "executor/spi.h"
#include "utils/builtins.h"
}

// ---- connection ---------------------------------------------------------

SPI_handler::SPI_handler()
{
    pgCall([] { SPI_connect(); });
}

SPI_handler::~SPI_handler()
{
    // While a server error unwinds, the server's recovery closes the
    // connection; finishing it here would hide the caller's state. Any other
    // exception may be caught and the function return normally: the
    // connection must close here then.
    if (std::uncaught_exceptions() == 0 || !PgError::pending())
        SPI_finish();
}

// ---- statements ---------------------------------------------------------

namespace {

// Parameter arrays of a bound statement, allocated in the call's memory
// context before the helper's connection opens.
struct BoundParams {
    int count = 0;
    Oid* types = nullptr;
    Datum* values = nullptr;
    char* nulls = nullptr;
};

// Every present value is checked before any allocation, so a bad text raises its error before
// palloc or the connection. Example: {"a", nullopt} gives count 2, both types TEXTOID, nulls ' '
// then 'n', values[0] a text datum and values[1] left zero by palloc0.
BoundParams bindTextParams(const SqlParams& params)
{
    for (const std::optional<std::string>& p : params)
        if (p)
            requireDatabaseText(p->data(), p->size());
    BoundParams bound;
    bound.count = static_cast<int>(params.size());
    // With no parameters the arrays stay null, and execute() takes the plain SPI_execute path.
    if (params.empty())
        return bound;
    pgCall([&] {
        bound.types = static_cast<Oid*>(palloc(sizeof(Oid) * bound.count));
        bound.values = static_cast<Datum*>(palloc0(sizeof(Datum) * bound.count));
        bound.nulls = static_cast<char*>(palloc(bound.count));
    });
    for (int i = 0; i < bound.count; ++i) {
        bound.types[i] = TEXTOID;
        bound.nulls[i] = params[i] ? ' ' : 'n';
        if (params[i]) {
            const std::string& v = *params[i];
            pgCall([&] { bound.values[i] = PointerGetDatum(cstring_to_text_with_len(v.data(), static_cast<int>(v.size()))); });
        }
    }
    return bound;
}

// Executes on an open connection: plain text, or with bound parameters.
int execute(const char* sql, const BoundParams& bound)
{
    int rc = 0;
    pgCall([&] {
        // The arguments false and 1 ask for a run that is not read-only and is limited to one row.
        // rc is SPI's result code, which is negative on failure.
        rc = bound.count == 0
                 ? SPI_execute(sql, false, 1)
                 : SPI_execute_with_args(sql, bound.count, bound.types, bound.values, bound.nulls, false, 1);
    });
    return rc;
}

// The first column of the single row of a result, read on the helper's
// connection before it closes.
struct SingleValue {
    bool present = false; // exactly one row was returned
    bool isNull = true;
    Datum binary = 0;
    std::optional<std::string> text;
};

SingleValue readSingleValue(const char* sql, const SqlParams& params, bool wantText)
{
    // Binding before the connection opens puts the arrays in the caller's memory context, which
    // SPI_finish does not release.
    BoundParams bound = bindTextParams(params);
    SPI_handler connection;
    SingleValue value;
    const int rc = execute(sql, bound);
    // A failing result code, a row count other than one, or no tuple table leaves present false
    // and every other field at its default.
    if (rc <= 0 || SPI_processed != 1 || SPI_tuptable == nullptr)
        return value;
    value.present = true;
    char* textForm = nullptr;
    bool isNull = true;
    Datum binary = 0;
    // The text form is allocated in the connection's memory, so it is copied into value.text
    // below, before the connection's destructor runs on return.
    pgCall([&] {
        binary = SPI_getbinval(SPI_tuptable->vals[0], SPI_tuptable->tupdesc, 1, &isNull);
        if (wantText && !isNull)
            textForm = SPI_getvalue(SPI_tuptable->vals[0], SPI_tuptable->tupdesc, 1);
    });
    value.isNull = isNull;
    value.binary = binary;
    if (textForm != nullptr)
        value.text = std::string(textForm);
    // Releases the result rows now instead of leaving them until the connection ends.
    SPI_freetuptable(SPI_tuptable);
    return value;
}

} // namespace

int executeStatementOnDB(const char* sql)
{
    return executeStatementOnDB(std::string(sql), SqlParams());
}

int executeStatementOnDB(const std::string& sql)
{
    return executeStatementOnDB(sql, SqlParams());
}

int executeStatementOnDB(const std::string& sql, const SqlParams& params)
{
    // Both other overloads pass through here, so every statement text and every text parameter
    // gets checked.
    requireDatabaseText(sql.data(), sql.size());
    BoundParams bound = bindTextParams(params);
    SPI_handler connection;
    return execute(sql.c_str(), bound);
}

// No text check applies here: the bytes go in as one bytea of exactly length bytes, so NULs and
// any encoding are kept. As in bindTextParams, the value is built before the connection opens.
int executeWithBigParam(const char* sql, const char* data, int length)
{
    BoundParams bound;
    bound.count = 1;
    pgCall([&] {
        bound.types = static_cast<Oid*>(palloc(sizeof(Oid)));
        bound.types[0] = BYTEAOID;
        // A varlena is its VARHDRSZ header followed by the data. For example, length 10 gives a
        // 14-byte allocation whose size field is set to 14.
        bytea* value = static_cast<bytea*>(palloc(length + VARHDRSZ));
        SET_VARSIZE(value, length + VARHDRSZ);
        memcpy(VARDATA(value), data, length);
        // nulls stays nullptr, which SPI takes to mean that no argument is NULL.
        bound.values = static_cast<Datum*>(palloc(sizeof(Datum)));
        bound.values[0] = PointerGetDatum(value);
    });
    SPI_handler connection;
    return execute(sql, bound);
}

void logOnDB(int level, const char* text)
{
    SPI_handler connection;
    pgCall([&] {
        // Passing the text as the argument of a "%s" format keeps any % in it literal. errstart
        // returns false when the level is reported nowhere, and errfinish does not return for an
        // error level.
        if (errstart(level, TEXTDOMAIN)) {
            errmsg_internal("%s", text);
            errfinish(__FILE__, __LINE__, __func__);
        }
    });
}

int getIntFromDB(const char* sql, int* out)
{
    return getIntFromDB(std::string(sql), SqlParams(), out);
}

int getIntFromDB(const std::string& sql, const SqlParams& params, int* out)
{
    SingleValue v = readSingleValue(sql.c_str(), params, false);
    // Example: SELECT NULL::int4 gives present true and isNull true, so the call answers -1 and
    // out keeps whatever value the caller had.
    if (!v.present || v.isNull)
        return -1;
    *out = DatumGetInt32(v.binary);
    return 0;
}

int getInt64FromDB(const char* sql, long* out)
{
    return getInt64FromDB(std::string(sql), SqlParams(), out);
}

int getInt64FromDB(const std::string& sql, const SqlParams& params, long* out)
{
    SingleValue v = readSingleValue(sql.c_str(), params, false);
    if (!v.present)
        return -1;
    *out = v.isNull ? 0 : DatumGetInt64(v.binary);
    return 0;
}

std::string getStringFromDB_new(const std::string& sql)
{
    return getStringFromDB_new(sql, SqlParams());
}

std::string getStringFromDB_new(const std::string& sql, const SqlParams& params)
{
    SingleValue v = readSingleValue(sql.c_str(), params, true);
    // value_or turns no row, NULL and an empty text into the same empty string, so callers cannot
    // tell these apart.
    return v.text.value_or(std::string());
}

std::string getCppStringFromDB(const char* sql)
{
    return getStringFromDB_new(std::string(sql), SqlParams());
}

std::string getCppStringFromDB(const char* sql, const SqlParams& params)
{
    return getStringFromDB_new(std::string(sql), params);
}

char* getStringFromDB(const char* sql)
{
    return getStringFromDB(sql, SqlParams());
}

char* getStringFromDB(const char* sql, const SqlParams& params)
{
    SingleValue v = readSingleValue(sql, params, true);
    if (!v.text)
        return nullptr;
    // The copy includes the terminating NUL, hence size() + 1 bytes.
    char* out = new char[v.text->size() + 1];
    std::memcpy(out, v.text->c_str(), v.text->size() + 1);
    return out;
}
