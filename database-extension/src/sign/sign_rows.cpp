/*
 * Reads query results into signature records and parameter collections. Each reader hands readRows
 * a lambda that copies the current fetched row's columns, by position from 1, into one record.
 * intAt reads a NULL as 0 and textOrEmpty reads it as "".
 */
#include "sign/sign_rows.h"

#include "postgresUtils.h"
#include "sign/row_read.h"

namespace {

SignatureRow signatureRow(SPITupleTable* table)
{
    SignatureRow row;
    // textAt is used directly here, so NULL text and signature columns stay nullopt instead of
    // becoming "".
    row.text = textAt(table, 0, 1);
    row.signature = textAt(table, 0, 2);
    row.id = intAt(table, 3);
    row.siglink = intAt(table, 4);
    return row;
}

} // namespace

std::vector<SignatureRow> getSignaturesFromDB(const std::string& sql)
{
    std::vector<SignatureRow> rows;
    rows.reserve(4);
    // signatureRow reads columns 1 to 4: text, signature, id and siglink.
    readRows(sql, [&](SPITupleTable* table) { rows.push_back(signatureRow(table)); });
    return rows;
}

std::vector<Signature_new> getSignatures02FromDB_new(const std::string& sql)
{
    std::vector<Signature_new> rows;
    readRows(sql, [&](SPITupleTable* table) {
        Signature_new s;
        s.text = textOrEmpty(table, 1);
        s.signature = textOrEmpty(table, 2);
        s.id = intAt(table, 3);
        s.siglink = intAt(table, 4);
        s.cert = textOrEmpty(table, 5);
        s.hash = textOrEmpty(table, 6);
        // The int4 is sign-extended before the unsigned cast, so -1 becomes 0xFFFFFFFFFFFFFFFF.
        s.sigtype = static_cast<uint64_t>(static_cast<int64_t>(intAt(table, 7)));
        s.encoding = intAt(table, 8);
        s.timestamp = textOrEmpty(table, 9);
        rows.push_back(std::move(s));
    });
    return rows;
}

std::map<std::string, std::string> getParametersForService_new(const std::string& sql)
{
    std::map<std::string, std::string> parameters;
    // emplace leaves an existing key untouched, which is how the first row of a repeated code
    // keeps its value.
    readRows(sql, [&](SPITupleTable* table) { parameters.emplace(textOrEmpty(table, 1), textOrEmpty(table, 2)); });
    return parameters;
}

std::vector<SignatureRow02> getSignatures02FromDB(const std::string& sql)
{
    std::vector<SignatureRow02> rows;
    readRows(sql, [&](SPITupleTable* table) {
        // Columns 1 to 4 go through signatureRow, and columns 5 to 7 fill extra[0] to extra[2] in
        // that order.
        SignatureRow02 r{signatureRow(table), {textOrEmpty(table, 5), textOrEmpty(table, 6), textOrEmpty(table, 7)}};
        rows.push_back(std::move(r));
    });
    return rows;
}

std::vector<std::pair<std::string, std::string>> getParametersForService(const std::string& sql)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // The vector keeps repeated codes and row order, which the map form drops.
    readRows(sql, [&](SPITupleTable* table) { pairs.emplace_back(textOrEmpty(table, 1), textOrEmpty(table, 2)); });
    return pairs;
}
