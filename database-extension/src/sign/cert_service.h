// Calls of the JSON signature service made on the calling thread:
// certificate information, the feature list and signature assembly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/service_tls.h"
#include "settings/messages.h"
#include "sign/sign_records.h"


// Seconds to milliseconds: NULL or negative gives 15 s, 0 no limit.
long serviceTimeoutMs(std::optional<int32_t> seconds);

// Where the text members (UTF-8) of a service's reply go, as (name, text) in
// reply order, while the reply is read; false when the sink cannot keep the
// text, which ends the read.
using TextMemberSink = std::function<bool(std::string_view name, std::string_view text)>;

// Keeps text members in `fields` as database text (text/database_text.h),
// the first of equal names; names upper-cased (ASCII) when asked; with
// `wanted`, only the names it lists (after the upper-casing). A name the
// database cannot hold is none of them; a value it cannot hold is refused.
// `*anyText`, when given, is set once any text member came. Backend thread
// only.
TextMemberSink fieldMapSink(FieldMap& fields, bool upperCaseNames, const std::vector<std::string>* wanted = nullptr,
                            bool* anyText = nullptr);

// Reads the reply up to its first NUL, handing the text members of its top
// object to `sink` (nothing when it is no object). nullopt when it was read
// whole, otherwise the reader's English text of why not; `*refused` tells
// whether the sink refused a text.
std::optional<std::string> readTextMembers(const std::string& reply, const TextMemberSink& sink, bool* refused);

// Each call reads its reply's text members into `fields`; the texts passed
// in and the failure texts are UTF-8. A reply whose text `fields` refuses
// fails with "<address>/<method>" CR LF message 8.
CallResult xp_getcertinfo_inner(const std::string& signature, const std::string& cert, const std::string& address,
                                 int unused, int dataType, long timeoutMs, const ServiceTls& tls,
                                 const TextMemberSink& fields, Language language);
CallResult xp_getfeaturelist_inner(const std::string& address, long timeoutMs, const ServiceTls& tls,
                                   const TextMemberSink& fields, Language language);
CallResult xp_assemblesignature_inner(const std::string& signature, const std::string& cert,
                                      const std::string& address, int dataType, long timeoutMs, int codePage,
                                      const ServiceTls& tls, const TextMemberSink& fields, Language language);
