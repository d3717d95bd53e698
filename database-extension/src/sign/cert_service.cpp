/*
 * Builds JSON requests for three methods of the signature service and sends each one through
 * exchange. exchange performs the HTTP call and checks the outcome in a fixed order: no handle,
 * transfer error, non-success status, then the reply's JSON. It passes the text members of the
 * reply's top-level object to the caller's TextMemberSink. Each failure comes back as a CallResult
 * holding localized text; a fully read reply gives a default CallResult.
 */
#include "sign/cert_service.h"

#include <algorithm>
#include <cstring>

#include "http/http_call.h"
#include "services/service_reply.h"
#include "text/ascii_case.h"
#include "text/database_text.h"
#include "text/encoding.h"
#include "text/json_config.h"
#include "text/json_members.h"

namespace {

// Used when the timeout argument is NULL or negative.
constexpr long kDefaultTimeoutMs = 15000;
// The length limit passed to databaseHeldExcerpt when quoting a reply that failed to parse.
constexpr size_t kReplyExcerpt = 500;
const char* const kJsonHeader = "Content-Type: application/json; charset=utf-8";

// A JSON object of the given text members, in this order.
std::string jsonObject(std::initializer_list<std::pair<const char*, const std::string*>> members)
{
    // Members are added in the order of the list. StringRef does not copy the name, so names must
    // be string literals or otherwise outlive the document.
    JsonDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    for (const auto& [name, value] : members)
        document.AddMember(rapidjson::StringRef(name), JsonValue(*value, allocator), allocator);
    return compactJson(document);
}

HttpRequest serviceRequest(const std::string& url, long timeoutMs, const ServiceTls& tls)
{
    // Only the URL, the timeout and the TLS settings are set here; callers add the body and the
    // headers.
    HttpRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    request.verifyHost = tls.verifyHost;
    request.verifyPeer = tls.verifyPeer;
    request.caFile = tls.caFile;
    return request;
}

// Performs the request and reads the reply's text members into `fields`:
// the reply is read once, and only what `fields` keeps of it is held.
CallResult exchange(const HttpRequest& request, const std::string& methodUrl, const TextMemberSink& fields,
                    Language language)
{
    // Declared first, so it lives until every return below has run.
    CurlGlobal global;
    const HttpResponse response = httpPerform(request);
    // A missing handle reports message 0. A nonzero transfer code is checked before the HTTP
    // status, because a failed transfer has no meaningful status.
    if (response.noHandle)
        return {true, getLocalString(language, 0)};
    if (response.code != 0)
        return {true, transferFailureText(methodUrl, response, language)};
    // On status 500 the service's error body is appended after CR LF; other failing statuses give
    // the status text only.
    if (!isSuccessStatus(response.status))
        return {true, statusFailureText(methodUrl, response, language) +
                          (response.status == 500 ? "\r\n" + quotedErrorBody(response.body, language) : std::string())};
    // Set only when the sink rejected a text. That separates an unstorable reply from malformed
    // JSON, which instead gets message 7, the reader's reason and an excerpt of the body.
    bool refused = false;
    if (const std::optional<std::string> failure = readTextMembers(response.body, fields, &refused))
        return {true, refused ? unstorableReplyText(methodUrl, language)
                              : getLocalString(language, 7) + ": " + *failure + "\r\nJSON:" +
                                    databaseHeldExcerpt(response.body, kReplyExcerpt)};
    return {};
}

} // namespace

long serviceTimeoutMs(std::optional<int32_t> seconds)
{
    if (!seconds || *seconds < 0)
        return kDefaultTimeoutMs;
    // Converted to long before multiplying, so 30 gives 30000 and 0 stays 0, which means no limit.
    return static_cast<long>(*seconds) * 1000;
}

TextMemberSink fieldMapSink(FieldMap& fields, bool upperCaseNames, const std::vector<std::string>* wanted,
                            bool* anyText)
{
    // Captures fields by reference and wanted and anyText as pointers, so all three must outlive
    // the returned sink.
    return [&fields, upperCaseNames, wanted, anyText](std::string_view name, std::string_view text) {
        // Set before any filtering, so names that are later skipped still count as text received.
        if (anyText != nullptr)
            *anyText = true;
        const std::string given(name);
        std::optional<std::string> key = databaseText(upperCaseNames ? UpperAscii(given) : given);
        // A name that is skipped returns true and the read goes on. With upper-casing, the members
        // "a":"x" and then "A":"y" both map to key "A", and only "x" is kept.
        if (!key || (wanted != nullptr && std::find(wanted->begin(), wanted->end(), *key) == wanted->end()) ||
            fields.count(*key) != 0)
            return true;
        std::optional<std::string> value = databaseText(text);
        // Returning false ends the read; exchange then reports the reply as unstorable.
        if (!value)
            return false;
        fields.emplace(std::move(*key), std::move(*value));
        return true;
    };
}

std::optional<std::string> readTextMembers(const std::string& reply, const TextMemberSink& sink, bool* refused)
{
    bool topIsObject = false;
    // strlen stops at the first NUL byte, so anything after it is never parsed.
    return readTopMembers(
        reply.c_str(), std::strlen(reply.c_str()),
        [&](std::string_view name, JsonMemberKind kind, std::string_view text) {
            // Members that are not strings are passed over; only a rejection by the sink marks the
            // reply refused.
            if (kind != JsonMemberKind::String || sink(name, text))
                return true;
            *refused = true;
            return false;
        },
        &topIsObject);
}

CallResult xp_getcertinfo_inner(const std::string& signature, const std::string& cert, const std::string& address,
                                 int /*unused*/, int dataType, long timeoutMs, const ServiceTls& tls,
                                 const TextMemberSink& fields, Language language)
{
    std::string method = "GetCertInfo";
    std::string url = address + "/" + method;
    std::string body;
    // With dataType 0, the signature and the certificate both go in the body.
    if (dataType == 0) {
        body = jsonObject({{"signature", &signature}, {"cert", &cert}});
    } else {
        // With dataType 1, the signature becomes a percent-encoded fileLink query on
        // <address>/GetCertInfoFile. Any other value posts only the certificate to GetCertInfo.
        if (dataType == 1) {
            method = "GetCertInfoFile";
            url += "File?fileLink=" + PercentEncode(signature);
        }
        body = jsonObject({{"cert", &cert}});
    }
    HttpRequest request = serviceRequest(url, timeoutMs, tls);
    request.body = body;
    request.headers = {kJsonHeader};
    // The failure texts name the method URL without its query string.
    return exchange(request, address + "/" + method, fields, language);
}

CallResult xp_getfeaturelist_inner(const std::string& address, long timeoutMs, const ServiceTls& tls,
                                   const TextMemberSink& fields, Language language)
{
    const std::string url = address + "/GetFeatureList";
    // This request sets no body and no headers.
    return exchange(serviceRequest(url, timeoutMs, tls), url, fields, language);
}

CallResult xp_assemblesignature_inner(const std::string& signature, const std::string& cert,
                                      const std::string& address, int dataType, long timeoutMs, int codePage,
                                      const ServiceTls& tls, const TextMemberSink& fields, Language language)
{
    std::string sig = signature;
    std::string certificate = cert;
    // With code page 1251, both texts are converted before the JSON is built and before
    // percent-encoding. Any other code page sends them unchanged.
    if (codePage == 1251) {
        sig = convert_utf8_to_windows1251(sig);
        certificate = convert_utf8_to_windows1251(certificate);
    }
    const std::string methodUrl = address + "/AssembleSignature";
    std::string url = methodUrl;
    std::string body;
    if (dataType == 0) {
        body = jsonObject({{"signature", &sig}, {"cert", &certificate}});
    } else if (dataType == 1) {
        url += "?fileLink=" + PercentEncode(sig);
        body = jsonObject({{"cert", &certificate}});
    } else {
        // A dataType other than 0 or 1 sends an empty object and no query string.
        body = jsonObject({});
    }
    HttpRequest request = serviceRequest(url, timeoutMs, tls);
    request.body = body;
    request.headers = {kJsonHeader};
    return exchange(request, methodUrl, fields, language);
}
