#include "sign/sign_tables.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "text/number_text.h"
#include "postgresUtils.h"
#include "sign/row_read.h"
#include "text/sql_quote.h"
#include "text/text_cut.h"

extern "C" {
#include "catalog/pg_type.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/memutils.h"
}

namespace {

constexpr size_t kSignErrorBytes = 500;

std::vector<std::string> columnsOf(const char* table)
{
    std::vector<std::string> columns;
    readRows(std::string("select upper(column_name) from information_schema.columns where upper(table_name) = '") +
                 table + "'",
             [&](SPITupleTable* t) { columns.push_back(textOrEmpty(t, 1)); });
    return columns;
}

std::string idText(int id)
{
    return uint64ToString(static_cast<unsigned long>(static_cast<long>(id)));
}

bool certificateTableExists()
{
    int oid = 0;
    return getIntFromDB("select coalesce(dbo.object_id('dbo.SYS_CERTIFICATE'), 0)", &oid) == 0 && oid != 0;
}

// "UPDATE <table> SET k = 'v', ..." over the fields that name a column, or
// "" when none does.
std::string setList(const char* table, const FieldMap& fields, const std::vector<std::string>& columns)
{
    std::string sql = std::string("UPDATE ") + table + " SET ";
    bool any = false;
    for (const auto& [key, value] : fields) {
        if (std::find(columns.begin(), columns.end(), key) == columns.end())
            continue;
        sql += key + " = " + SqlQuoteLiteral(value) + ", ";
        any = true;
    }
    if (!any)
        return {};
    sql.resize(sql.size() - 2);
    return sql;
}

CallResult updateRow(const char* table, const char* shortName, const std::vector<std::string>& columns,
                     const FieldMap& fields, const std::string& keyClause, int noMatchMessage, Language language)
{
    if (columns.empty())
        return {true, getLocalString(language, 2) + " " + shortName};
    const std::string sql = setList(table, fields, columns);
    if (sql.empty())
        return {true, getLocalString(language, noMatchMessage)};
    executeStatementOnDB(sql + keyClause);
    return {};
}

} // namespace

std::vector<std::string> GetCertificateColumns()
{
    return columnsOf("SYS_CERTIFICATE");
}

std::vector<std::string> GetSysSignColumns()
{
    return columnsOf("SYS_SIGN");
}

CallResult UpdateSysCertificate(const FieldMap& fields, const std::string& rid, int idUp, Language language)
{
    if (!certificateTableExists())
        return {true, getLocalString(language, 1)};
    return updateRow("dbo.SYS_CERTIFICATE", "dbo.SYS_CERTIFICATE", GetCertificateColumns(), fields,
                     " WHERE rid = '" + rid + "' and ID_UP = " + idText(idUp), 3, language);
}

CallResult UpdateSysSign(const FieldMap& fields, const std::string& rid, int id, Language language)
{
    return updateRow("dbo.SYS_SIGN", "dbo.SYS_SIGN", GetSysSignColumns(), fields,
                     " WHERE rid = '" + rid + "' and ID = " + idText(id), 5, language);
}

CallResult SetErrorSysCertificate(const std::string& error, const std::string& rid, int idUp, Language language)
{
    if (!certificateTableExists())
        return {true, getLocalString(language, 1)};
    executeStatementOnDB("UPDATE dbo.SYS_CERTIFICATE SET ERROR = " + SqlQuoteLiteral(error) + " WHERE rid = '" + rid +
                         "' and ID_UP = " + idText(idUp));
    return {};
}

CallResult SetErrorSysSign(const std::string& error, const std::string& rid, int id)
{
    executeStatementOnDB("UPDATE dbo.sys_sign SET ERROR = " + SqlQuoteLiteral(cutUtf8(error, kSignErrorBytes)) +
                         " WHERE rid = '" + rid + "' and ID = " + idText(id));
    return {};
}

namespace {

// A one-dimensional text array of `count` elements whose texts take
// `textBytes` in all, filled by `fill(put)` calling put(text) per element in
// order: built in place, without a datum per element.
template <typename Fill>
Datum textArray(size_t count, size_t textBytes, Fill&& fill)
{
    ArrayType* array = nullptr;
    const size_t bytes = ARR_OVERHEAD_NONULLS(1) + textBytes + count * (VARHDRSZ + 3);
    pgCall([&] { array = static_cast<ArrayType*>(palloc0(bytes)); });
    array->ndim = 1;
    array->dataoffset = 0;
    array->elemtype = TEXTOID;
    char* at = ARR_DATA_PTR(array);
    fill([&](std::string_view text) {
        SET_VARSIZE(at, VARHDRSZ + text.size());
        std::memcpy(VARDATA(at), text.data(), text.size());
        at += INTALIGN(VARHDRSZ + text.size());
    });
    SET_VARSIZE(array, at - reinterpret_cast<char*>(array));
    ARR_DIMS(array)[0] = static_cast<int>(count);
    ARR_LBOUND(array)[0] = 1;
    return PointerGetDatum(array);
}

} // namespace

CallResult ReturnFeaturesToDB(const PackedFields& fields, const std::string& rid, Encoding encoding)
{
    if (fields.empty())
        return {};
    // The RID as a literal of unknown type takes the column's type; the
    // arrays unnested side by side give one row per name, in their order.
    const std::string sql = "INSERT into dbo.SYS_VALUES (rid, code, varchar) SELECT " + SqlQuoteLiteral(rid) +
                            ", unnest($1::text[]), unnest($2::text[])";
    const auto valueText = [encoding](std::string_view value) {
        return encoding == UTF8 ? std::string(value) : convert_utf8_to_windows1251(std::string(value));
    };
    size_t count = 0;
    size_t codeBytes = 0;
    size_t valueBytes = 0;
    fields.forEachByName([&](std::string_view code, std::string_view value) {
        const std::string text = valueText(value);
        requireDatabaseText(code.data(), code.size());
        requireDatabaseText(text.data(), text.size());
        ++count;
        codeBytes += code.size();
        valueBytes += text.size();
    });
    Datum arrays[2];
    arrays[0] = textArray(count, codeBytes, [&](const auto& put) {
        fields.forEachByName([&](std::string_view code, std::string_view) { put(code); });
    });
    arrays[1] = textArray(count, valueBytes, [&](const auto& put) {
        fields.forEachByName([&](std::string_view, std::string_view value) { put(valueText(value)); });
    });
    requireDatabaseText(sql.data(), sql.size());
    SPI_handler connection;
    Oid types[2] = {TEXTARRAYOID, TEXTARRAYOID};
    // A generic plan reads the arrays where they are; a plan for these
    // values would copy them into itself.
    pgCall([&] {
        SPIPlanPtr plan = SPI_prepare_cursor(sql.c_str(), 2, types, CURSOR_OPT_GENERIC_PLAN);
        if (plan != nullptr)
            SPI_execute_plan(plan, arrays, nullptr, false, 0);
    });
    return {};
}

std::vector<Signature_DataType_Tuple> GetSignatures(const std::string& rid)
{
    std::vector<Signature_DataType_Tuple> signatures;
    readRows("select ss.id, ss.signature, ss.cert, ss.datatype from dbo.SYS_SIGN ss inner join dbo.sys_certificate sc "
             "on sc.rid = ss.rid and ss.id = sc.id_up where ss.RID = '" +
                 rid + "'",
             [&](SPITupleTable* t) {
                 signatures.push_back({intAt(t, 1), intAt(t, 4), textOrEmpty(t, 2), textOrEmpty(t, 3)});
             });
    return signatures;
}

std::vector<Signature_new> GetFullSignatures(const std::string& rid)
{
    int hasEncoding = 0;
    getIntFromDB("select case when dbo.col_length('dbo.SYS_SIGN', 'encoding') is not null then 1 else 0 end",
                 &hasEncoding);
    std::vector<Signature_new> signatures;
    readRows("select ss.id, ss.siglink, ss.datatype, ss.signature, ss.cert, ss.hash, ss.text, " +
                 std::string(hasEncoding == 1 ? " coalesce(ss.encoding, 0)" : "0") +
                 " from dbo.SYS_SIGN ss where ss.RID = '" + rid + "'",
             [&](SPITupleTable* t) {
                 Signature_new s;
                 s.id = intAt(t, 1);
                 s.siglink = intAt(t, 2);
                 s.datatype = intAt(t, 3);
                 s.signature = textOrEmpty(t, 4);
                 s.cert = textOrEmpty(t, 5);
                 s.hash = textOrEmpty(t, 6);
                 s.text = textOrEmpty(t, 7);
                 s.encoding = intAt(t, 8);
                 signatures.push_back(std::move(s));
             });
    return signatures;
}
