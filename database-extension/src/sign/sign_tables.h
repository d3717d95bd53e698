// Writes of the JSON service's answers into the application's tables, and
// the readers of the signatures they belong to.
#pragma once

#include <string>
#include <vector>

#include "text/encoding.h"
#include "settings/messages.h"
#include "sign/packed_fields.h"
#include "sign/sign_records.h"

// Upper-case column names of a table of that name in any schema.
std::vector<std::string> GetCertificateColumns();
std::vector<std::string> GetSysSignColumns();

// UPDATE of the fields whose names are columns, for the signature's
// certificate row or the signature row itself.
CallResult UpdateSysCertificate(const FieldMap& fields, const std::string& rid, int idUp, Language language);
CallResult UpdateSysSign(const FieldMap& fields, const std::string& rid, int id, Language language);
// The error text into the ERROR column of the row.
CallResult SetErrorSysCertificate(const std::string& error, const std::string& rid, int idUp, Language language);
CallResult SetErrorSysSign(const std::string& error, const std::string& rid, int id);
// One dbo.SYS_VALUES row per name of `fields`, in byte order of the names,
// by one statement whose codes and values are bound as two arrays.
CallResult ReturnFeaturesToDB(const PackedFields& fields, const std::string& rid, Encoding encoding);

// Signatures of the request that have a certificate row.
std::vector<Signature_DataType_Tuple> GetSignatures(const std::string& rid);
// Every signature of the request.
std::vector<Signature_new> GetFullSignatures(const std::string& rid);
