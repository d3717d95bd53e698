#include "sign/cert_service.h"

#include <algorithm>
#include <cstring>

#include "http/http_call.h"
#include "services/service_reply.h"
#include "text/ascii_case.h"
#include "text/json_config.h"
#include "text/json_members.h"
#include "text/sql_quote.h"

namespace {

constexpr long kDefaultTimeoutMs = 15000;
constexpr size_t kReplyExcerpt = 500;
const char* const kJsonHeader = "Content-Type: application/json; charset=utf-8";

// A JSON object of the given text members, in this order.
std::string jsonObject(std::initializer_list<std::pair<const char*, const std::string*>> members)
{
    JsonDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    for (const auto& [name, value] : members)
        document.AddMember(rapidjson::StringRef(name), JsonValue(*value, allocator), allocator);
    return compactJson(document);
}

HttpRequest serviceRequest(const std::string& url, long timeoutMs, const ServiceTls& tls)
{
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
    CurlGlobal global;
    const HttpResponse response = httpPerform(request);
    if (response.noHandle)
        return {true, getLocalString(language, 0)};
    const std::string buffer =
        response.errorBuffer.empty() ? std::string() : "\r\n" + SqlEscapeSingleQuotes(response.errorBuffer);
    if (response.code != 0)
        return {true, methodUrl + "\r\n" + getLocalString(language, 11) + "\r\n" + response.codeText + buffer};
    if (!isSuccessStatus(response.status))
        return {true, methodUrl + "\r\n" + getLocalString(language, 10) + " HTTP " + std::to_string(response.status) +
                          buffer +
                          (response.status == 500 ? "\r\n" + quotedErrorBody(response.body, language) : std::string())};
    if (const std::optional<std::string> failure = readTextMembers(response.body, fields))
        return {true, getLocalString(language, 7) + ": " + *failure + "\r\nJSON:" +
                          storableExcerpt(response.body, kReplyExcerpt)};
    return {};
}

} // namespace

long serviceTimeoutMs(std::optional<int32_t> seconds)
{
    if (!seconds || *seconds < 0)
        return kDefaultTimeoutMs;
    return static_cast<long>(*seconds) * 1000;
}

TextMemberSink fieldMapSink(FieldMap& fields, bool upperCaseNames, const std::vector<std::string>* wanted,
                            bool* anyText)
{
    return [&fields, upperCaseNames, wanted, anyText](std::string_view name, std::string_view text) {
        if (anyText != nullptr)
            *anyText = true;
        std::string key = upperCaseNames ? UpperAscii(std::string(name)) : std::string(name);
        if (wanted != nullptr && std::find(wanted->begin(), wanted->end(), key) == wanted->end())
            return;
        fields.emplace(std::move(key), std::string(text));
    };
}

std::optional<std::string> readTextMembers(const std::string& reply, const TextMemberSink& sink)
{
    bool topIsObject = false;
    return readTopMembers(
        reply.c_str(), std::strlen(reply.c_str()),
        [&](std::string_view name, JsonMemberKind kind, std::string_view text) {
            if (kind == JsonMemberKind::String)
                sink(name, text);
        },
        &topIsObject);
}

CallResult xp_getcertinfo_inner(const std::string& signature, const std::string& cert, const std::string& address,
                                 int /*unused*/, int dataType, long timeoutMs, Encoding /*encoding*/,
                                 const ServiceTls& tls, const TextMemberSink& fields, Language language)
{
    // The texts are database UTF-8 already and go out unchanged.
    std::string method = "GetCertInfo";
    std::string url = address + "/" + method;
    std::string body;
    if (dataType == 0) {
        body = jsonObject({{"signature", &signature}, {"cert", &cert}});
    } else {
        if (dataType == 1) {
            method = "GetCertInfoFile";
            url += "File?fileLink=" + PercentEncode(signature);
        }
        body = jsonObject({{"cert", &cert}});
    }
    HttpRequest request = serviceRequest(url, timeoutMs, tls);
    request.body = body;
    request.headers = {kJsonHeader};
    return exchange(request, address + "/" + method, fields, language);
}

CallResult xp_getfeaturelist_inner(const std::string& address, long timeoutMs, Encoding /*encoding*/,
                                   const ServiceTls& tls, const TextMemberSink& fields, Language language)
{
    const std::string url = address + "/GetFeatureList";
    return exchange(serviceRequest(url, timeoutMs, tls), url, fields, language);
}

CallResult xp_assemblesignature_inner(const std::string& signature, const std::string& cert,
                                      const std::string& address, int dataType, long timeoutMs, Encoding /*encoding*/,
                                      int codePage, const ServiceTls& tls, const TextMemberSink& fields,
                                      Language language)
{
    std::string sig = signature;
    std::string certificate = cert;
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
        body = jsonObject({});
    }
    HttpRequest request = serviceRequest(url, timeoutMs, tls);
    request.body = body;
    request.headers = {kJsonHeader};
    return exchange(request, methodUrl, fields, language);
}
