// Writes of the JSON service's answers into the application's tables, and
// the readers of the signatures they belong to.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "settings/messages.h"
#include "sign/packed_fields.h"
#include "sign/sign_records.h"

// A column of an application table that a peer's reply may write: one of
// a text type (a text is no syntax error for it, though a length or a check
// may refuse it) that is not one of the row's keys.
struct PeerColumn {
    std::string name;  // as the catalogue spells it
    std::string upper; // upper(name), as replies name it
};

// Those columns of the table dbo.<table> (lower case), in column order;
// `keys` in lower case.
std::vector<PeerColumn> peerWritableColumns(const char* table, std::initializer_list<const char*> keys);

// Upper-case names of the columns that a reply may write: the text columns
// of dbo.SYS_CERTIFICATE but rid and id_up, of dbo.SYS_SIGN but rid and id.
std::vector<std::string> GetCertificateColumns();
std::vector<std::string> GetSysSignColumns();

// UPDATE of the fields (database text) whose names are such columns, for the
// signature's certificate row or the signature row itself: each column
// quoted, each value bound. A row that refuses the values (the server's
// error, its text in the failure's message) keeps none of them.
CallResult UpdateSysCertificate(const FieldMap& fields, const std::string& rid, int idUp, Language language);
CallResult UpdateSysSign(const FieldMap& fields, const std::string& rid, int id, Language language);
// The error text (UTF-8) into the ERROR column of the row, bound; message 8
// in its place when the database cannot hold it.
CallResult SetErrorSysCertificate(const std::string& error, const std::string& rid, int idUp, Language language);
CallResult SetErrorSysSign(const std::string& error, const std::string& rid, int id);
// One dbo.SYS_VALUES row per name of `fields` (database text), in byte
// order of the names, by one statement whose codes and values are bound as
// two arrays.
CallResult ReturnFeaturesToDB(const PackedFields& fields, const std::string& rid);

// Signatures of the request that have a certificate row.
std::vector<Signature_DataType_Tuple> GetSignatures(const std::string& rid);
// Every signature of the request.
std::vector<Signature_new> GetFullSignatures(const std::string& rid);
