// Readers of a request's signature rows and service parameters. Each takes
// the complete query text, opens its own server connection and reads one
// row per fetch; a query that cannot be prepared reads as no rows.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sign/sign_records.h"

// (text, signature, id, siglink) rows.
std::vector<SignatureRow> getSignaturesFromDB(const std::string& sql);
// (text, signature, id, siglink, cert, hash, sigtype, encoding, timestamp).
std::vector<Signature_new> getSignatures02FromDB_new(const std::string& sql);
// (code, value) rows; the first row of a code wins, NULL reads as "".
std::map<std::string, std::string> getParametersForService_new(const std::string& sql);

// Older forms kept for their callers' shapes: rows with three further text
// columns 5 to 7, and the (code, value) pairs in row order.
struct SignatureRow02 {
    SignatureRow row;
    std::string extra[3];
};
std::vector<SignatureRow02> getSignatures02FromDB(const std::string& sql);
std::vector<std::pair<std::string, std::string>> getParametersForService(const std::string& sql);
