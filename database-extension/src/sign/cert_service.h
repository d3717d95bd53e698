// Calls of the JSON signature service made on the calling thread:
// certificate information, the feature list and signature assembly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/encoding.h"
#include "http/service_tls.h"
#include "settings/messages.h"
#include "sign/sign_records.h"


// Seconds to milliseconds: NULL or negative gives 15 s, 0 no limit.
long serviceTimeoutMs(std::optional<int32_t> seconds);

// Where the text members of a service's reply go, as (name, text) in reply
// order, while the reply is read.
using TextMemberSink = std::function<void(std::string_view name, std::string_view text)>;

// Keeps text members in `fields`, the first of equal names; names upper-cased
// (ASCII) when asked; with `wanted`, only the names it lists (after the
// upper-casing). `*anyText`, when given, is set once any text member came.
TextMemberSink fieldMapSink(FieldMap& fields, bool upperCaseNames, const std::vector<std::string>* wanted = nullptr,
                            bool* anyText = nullptr);

// Reads the reply up to its first NUL, handing the text members of its top
// object to `sink` (nothing when it is no object). nullopt when it was read
// whole, otherwise the reader's English text of why not.
std::optional<std::string> readTextMembers(const std::string& reply, const TextMemberSink& sink);

// Each call reads its reply's text members into `fields`.
CallResult xp_getcertinfo_inner(const std::string& signature, const std::string& cert, const std::string& address,
                                 int unused, int dataType, long timeoutMs, Encoding encoding, const ServiceTls& tls,
                                 const TextMemberSink& fields, Language language);
CallResult xp_getfeaturelist_inner(const std::string& address, long timeoutMs, Encoding encoding,
                                   const ServiceTls& tls, const TextMemberSink& fields, Language language);
CallResult xp_assemblesignature_inner(const std::string& signature, const std::string& cert,
                                      const std::string& address, int dataType, long timeoutMs, Encoding encoding,
                                      int codePage, const ServiceTls& tls, const TextMemberSink& fields,
                                      Language language);
