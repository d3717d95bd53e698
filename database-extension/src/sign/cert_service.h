// Calls of the JSON signature service made on the calling thread:
// certificate information, the feature list and signature assembly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/encoding.h"
#include "http/service_tls.h"
#include "settings/messages.h"
#include "sign/sign_records.h"


// Seconds to milliseconds: NULL or negative gives 15 s, 0 no limit.
long serviceTimeoutMs(std::optional<int32_t> seconds);

// Text members of a reply object in document order, the first of equal
// names kept; names upper-cased (ASCII) when asked. Not an object: none.
void readTextMembers(const std::string& reply, bool upperCaseNames, FieldMap& fields);

CallResult xp_getcertinfo_inner(const std::string& signature, const std::string& cert, const std::string& address,
                                 int unused, int dataType, long timeoutMs, Encoding encoding, const ServiceTls& tls,
                                 FieldMap& fields, Language language);
CallResult xp_getfeaturelist_inner(const std::string& address, long timeoutMs, Encoding encoding,
                                   const ServiceTls& tls, FieldMap& fields, Language language);
CallResult xp_assemblesignature_inner(const std::string& signature, const std::string& cert,
                                      const std::string& address, int dataType, long timeoutMs, Encoding encoding,
                                      int codePage, const ServiceTls& tls, FieldMap& fields, Language language);
