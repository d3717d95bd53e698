/*
 * Writes the JSON service's replies and errors into dbo.SYS_CERTIFICATE, dbo.SYS_SIGN and
 * dbo.SYS_VALUES, and reads signature rows back. Writable columns are looked up in the catalogue
 * on each call. updateRow matches reply fields against the columns' upper-case names, binds the
 * values as parameters and runs the UPDATE in a subtransaction, so a refusal comes back as a
 * failed CallResult. Feature values go in one INSERT whose codes and values are two text arrays
 * built directly in server memory. The certificate writers first check that their table exists and
 * answer message 1 when it does not.
 */
#include "sign/sign_tables.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/database_text_sql.h"
#include "frame/subtransaction.h"
#include "text/number_text.h"
#include "postgresUtils.h"
#include "sign/row_read.h"
#include "text/database_text.h"
#include "text/sql_quote.h"
#include "text/text_cut.h"

extern "C" {
#include "catalog/pg_type.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/memutils.h"
}

namespace {

// Byte limit for SYS_SIGN error texts, applied by cutUtf8 before binding.
constexpr size_t kSignErrorBytes = 500;

std::string idText(int id)
{
    return uint64ToString(static_cast<unsigned long>(static_cast<long>(id)));
}

bool certificateTableExists()
{
    // object_id gives NULL for a missing table and coalesce turns that into 0; a failed read
    // (non-zero return) also counts as no table.
    int oid = 0;
    return getIntFromDB("select coalesce(dbo.object_id('dbo.SYS_CERTIFICATE'), 0)", &oid) == 0 && oid != 0;
}

// Key columns in lower case, kept out of the writable lists so a reply can never rewrite the row's
// identity.
const std::initializer_list<const char*> kCertificateKeys = {"rid", "id_up"};
const std::initializer_list<const char*> kSignKeys = {"rid", "id"};

std::vector<std::string> upperNames(const std::vector<PeerColumn>& columns)
{
    std::vector<std::string> names;
    for (const PeerColumn& c : columns)
        names.push_back(c.upper);
    return names;
}

// "UPDATE <table> SET "column" = $1, ..." over the fields that name a
// column, their values in `values`, or "" when none does.
std::string setList(const char* table, const FieldMap& fields, const std::vector<PeerColumn>& columns,
                    SqlParams& values)
{
    std::string sql = std::string("UPDATE ") + table + " SET ";
    // FieldMap iterates in byte order of the names, so the placeholders follow that order: fields
    // A and B that both match give SET "a" = $1, "b" = $2.
    for (const auto& [key, value] : fields) {
        const auto column =
            std::find_if(columns.begin(), columns.end(), [&key = key](const PeerColumn& c) { return c.upper == key; });
        if (column == columns.end())
            continue;
        values.emplace_back(value);
        // values.size() right after the push is this value's 1-based position, so $n and the
        // parameter always agree.
        sql += SqlQuoteIdent(column->name) + " = $" + std::to_string(values.size()) + ", ";
    }
    if (values.empty())
        return {};
    // Drops the trailing ", " left by the last column.
    sql.resize(sql.size() - 2);
    return sql;
}

CallResult updateRow(const char* table, const char* shortName, const std::vector<PeerColumn>& columns,
                     const FieldMap& fields, const std::string& keyClause, int noMatchMessage, Language language)
{
    if (columns.empty())
        return {true, getLocalString(language, 2) + " " + shortName};
    SqlParams values;
    const std::string sql = setList(table, fields, columns, values);
    if (sql.empty())
        return {true, getLocalString(language, noMatchMessage)};
    // A value the row cannot take (too long for its column, refused by a
    // check) stores nothing of the reply and is the call's failure to store,
    // not the end of the caller's transaction.
    std::string refusal;
    if (!runInSubTransaction([&] { executeStatementOnDB(sql + keyClause, values); }, &refusal))
        return {true, utf8FromDatabase(refusal)};
    return {};
}

// An error text as the ERROR column takes it.
SqlParams errorValue(const std::string& error, Language language)
{
    return {databaseTextOr(error, getLocalString(language, 8))};
}

} // namespace

std::vector<PeerColumn> peerWritableColumns(const char* table, std::initializer_list<const char*> keys)
{
    std::string excluded;
    // Keys {"rid", "id"} give the list 'rid', 'id' for the NOT IN clause.
    for (const char* key : keys)
        excluded += std::string(excluded.empty() ? "" : ", ") + SqlQuoteLiteral(key);
    std::vector<PeerColumn> columns;
    // attnum > 0 skips system columns, typcategory 'S' keeps string types only, and to_regclass
    // yields NULL for a missing table, which reads as no rows.
    readRows("select a.attname::text, upper(a.attname::text) from pg_attribute a join pg_type t on t.oid = a.atttypid "
             "where a.attrelid = to_regclass(" + SqlQuoteLiteral(std::string("dbo.") + table) + ") and a.attnum > 0 "
             "and not a.attisdropped and t.typcategory = 'S' and lower(a.attname::text) not in (" + excluded + ") "
             "order by a.attnum",
             [&](SPITupleTable* t) { columns.push_back({textOrEmpty(t, 1), textOrEmpty(t, 2)}); });
    return columns;
}

std::vector<std::string> GetCertificateColumns()
{
    return upperNames(peerWritableColumns("sys_certificate", kCertificateKeys));
}

std::vector<std::string> GetSysSignColumns()
{
    return upperNames(peerWritableColumns("sys_sign", kSignKeys));
}

CallResult UpdateSysCertificate(const FieldMap& fields, const std::string& rid, int idUp, Language language)
{
    if (!certificateTableExists())
        return {true, getLocalString(language, 1)};
    return updateRow("dbo.SYS_CERTIFICATE", "dbo.SYS_CERTIFICATE",
                     peerWritableColumns("sys_certificate", kCertificateKeys), fields,
                     " WHERE rid = '" + rid + "' and ID_UP = " + idText(idUp), 3, language);
}

CallResult UpdateSysSign(const FieldMap& fields, const std::string& rid, int id, Language language)
{
    return updateRow("dbo.SYS_SIGN", "dbo.SYS_SIGN", peerWritableColumns("sys_sign", kSignKeys), fields,
                     " WHERE rid = '" + rid + "' and ID = " + idText(id), 5, language);
}

CallResult SetErrorSysCertificate(const std::string& error, const std::string& rid, int idUp, Language language)
{
    if (!certificateTableExists())
        return {true, getLocalString(language, 1)};
    executeStatementOnDB("UPDATE dbo.SYS_CERTIFICATE SET ERROR = $1 WHERE rid = '" + rid + "' and ID_UP = " +
                             idText(idUp),
                         errorValue(error, language));
    return {};
}

CallResult SetErrorSysSign(const std::string& error, const std::string& rid, int id)
{
    executeStatementOnDB("UPDATE dbo.sys_sign SET ERROR = $1 WHERE rid = '" + rid + "' and ID = " + idText(id),
                         errorValue(cutUtf8(error, kSignErrorBytes), English));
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
    // One-dimension header without a null bitmap, the texts, and per element a 4-byte varlena
    // header plus at most 3 padding bytes; texts "ab" and "c" reserve 3 + 2*7 = 17 bytes, of which
    // they use 16.
    const size_t bytes = ARR_OVERHEAD_NONULLS(1) + textBytes + count * (VARHDRSZ + 3);
    // palloc0 zeroes the block, so the alignment padding between elements is zero bytes.
    pgCall([&] { array = static_cast<ArrayType*>(palloc0(bytes)); });
    array->ndim = 1;
    // A dataoffset of 0 marks an array with no null bitmap.
    array->dataoffset = 0;
    array->elemtype = TEXTOID;
    char* at = ARR_DATA_PTR(array);
    fill([&](std::string_view text) {
        SET_VARSIZE(at, VARHDRSZ + text.size());
        std::memcpy(VARDATA(at), text.data(), text.size());
        // Each text element starts on a 4-byte boundary, so the cursor moves by the padded length:
        // a 1-byte text moves it 8.
        at += INTALIGN(VARHDRSZ + text.size());
    });
    // The array's size is what fill actually wrote, which can be less than the allocation.
    SET_VARSIZE(array, at - reinterpret_cast<char*>(array));
    ARR_DIMS(array)[0] = static_cast<int>(count);
    ARR_LBOUND(array)[0] = 1;
    return PointerGetDatum(array);
}

} // namespace

CallResult ReturnFeaturesToDB(const PackedFields& fields, const std::string& rid)
{
    if (fields.empty())
        return {};
    // The RID as a literal of unknown type takes the column's type; the
    // arrays unnested side by side give one row per name, in their order.
    const std::string sql = "INSERT into dbo.SYS_VALUES (rid, code, varchar) SELECT " + SqlQuoteLiteral(rid) +
                            ", unnest($1::text[]), unnest($2::text[])";
    size_t count = 0;
    size_t codeBytes = 0;
    size_t valueBytes = 0;
    // The first pass sorts, validates every text and measures the arrays. The later passes find
    // starts_ already sorted and skip the same repeats, so each array gets exactly `count`
    // elements and the bytes measured here.
    fields.forEachByName([&](std::string_view code, std::string_view value) {
        requireDatabaseText(code.data(), code.size());
        requireDatabaseText(value.data(), value.size());
        ++count;
        codeBytes += code.size();
        valueBytes += value.size();
    });
    Datum arrays[2];
    arrays[0] = textArray(count, codeBytes, [&](const auto& put) {
        fields.forEachByName([&](std::string_view code, std::string_view) { put(code); });
    });
    arrays[1] = textArray(count, valueBytes, [&](const auto& put) {
        fields.forEachByName([&](std::string_view, std::string_view value) { put(value); });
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
    // The inner join keeps only signatures that have a certificate row with the same rid and id_up
    // = id.
    readRows("select ss.id, ss.signature, ss.cert, ss.datatype from dbo.SYS_SIGN ss inner join dbo.sys_certificate sc "
             "on sc.rid = ss.rid and ss.id = sc.id_up where ss.RID = '" +
                 rid + "'",
             [&](SPITupleTable* t) {
                 // Brace order follows the struct (id, datatype, signature, cert), so column 4
                 // fills datatype and columns 2 and 3 the texts.
                 signatures.push_back({intAt(t, 1), intAt(t, 4), textOrEmpty(t, 2), textOrEmpty(t, 3)});
             });
    return signatures;
}

std::vector<Signature_new> GetFullSignatures(const std::string& rid)
{
    int hasEncoding = 0;
    // The encoding column may not exist; col_length is NULL then, and the query selects a constant
    // 0 so the row still has 8 columns.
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
