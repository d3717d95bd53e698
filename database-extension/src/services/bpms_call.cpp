/*
 * Builds and performs one HTTP call to a macro service and turns each outcome into a database
 * text. bpmsRequest picks the wire form from the address: either a SOAP envelope carrying the
 * fields as parameters, or a form post to address/ExecuteMacro whose data is gzip-compressed and
 * then base64-encoded. xp_call_service_inner sends the request with the call's timeout and the TLS
 * settings. It returns the reply (for SOAP, the text of the ExecuteMacroResult element) when that
 * reply can be held as database text; otherwise it wraps a failure text in the fixed error answer.
 */
#include "services/bpms_call.h"

#include "text/base64.h"
#include "text/database_text.h"
#include "text/gzip.h"
#include "services/service_reply.h"
#include "text/soap_envelope.h"

namespace {

constexpr uint32_t kLongestTimeoutSeconds = 1800;
const char* const kMethod = "ExecuteMacro";
const char* const kSoapHeader = "Content-Type: text/xml; charset=utf-8";
const char* const kFormHeader = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";

// The error answer's fixed ends, built once at load.
const std::string kAnswerOpening = "<bpms_macro_answer> <param error=\"1\" errorsql=\"";
const std::string kAnswerClosing = "\"/> </bpms_macro_answer>";

std::string soapBody(const BpmsCall& call)
{
    SoapEnvelopeGenerator envelope;
    envelope.methodName = kMethod;
    envelope.parameters = {{"serviceUrl", call.serviceUrl}, {"dbServer", call.dbServer},
                           {"dbName", call.dbName},         {"dataSourceType", call.dataSourceType},
                           {"data", call.data},             {"authToken", ""}};
    return envelope.Generate();
}

std::string formBody(const BpmsCall& call, const std::string& packedData)
{
    const std::pair<const char*, const std::string*> fields[] = {
        {"serviceUrl", &call.serviceUrl},         {"dbServer", &call.dbServer}, {"dbName", &call.dbName},
        {"dataSourceType", &call.dataSourceType}, {"data", &packedData},
    };
    std::string body;
    // The first field gets no leading &, and each later one does; every value is percent-encoded.
    for (const auto& [name, value] : fields)
        body += std::string(body.empty() ? "" : "&") + name + "=" + PercentEncode(*value);
    body += "&packed=true";
    // Credentials are appended only when non-empty, after the fixed packed=true field.
    if (!call.userName.empty())
        body += "&userName=" + PercentEncode(call.userName);
    if (!call.password.empty())
        body += "&password=" + PercentEncode(call.password);
    return body;
}

} // namespace

std::string getBPMSErrorMessage(const std::string& text)
{
    // The text is passed through XmlEncode before it goes inside the quotes of the errorsql
    // attribute.
    return kAnswerOpening + SoapEnvelopeGenerator::XmlEncode(text, false) + kAnswerClosing;
}

long bpmsTimeoutMs(std::optional<int32_t> seconds)
{
    // A missing value counts as 0. Negative seconds wrap to a huge unsigned value on the cast and
    // so hit the cap: -5 becomes 4294967291, which is above 1800 and gives 1800000 ms, while 30
    // gives 30000.
    const uint32_t value = seconds ? static_cast<uint32_t>(*seconds) : 0;
    return value > kLongestTimeoutSeconds ? kLongestTimeoutSeconds * 1000L : value * 1000L;
}

std::optional<HttpRequest> bpmsRequest(const BpmsCall& call)
{
    HttpRequest request;
    if (isSoapAddress(call.address)) {
        request.url = call.address;
        request.body = soapBody(call);
        request.headers = {kSoapHeader};
    } else {
        const std::string packed = gz_compress(call.data);
        // An empty compressed result means nothing is sent: bpmsRequest answers nullopt, and
        // xp_call_service_inner then returns an empty string.
        if (packed.empty())
            return std::nullopt;
        request.url = call.address + "/" + kMethod;
        request.body = formBody(call, encodeBase64_new(packed));
        request.headers = {kFormHeader};
    }
    if (!call.apiKey.empty())
        request.headers.push_back("x-api-key: " + call.apiKey);
    return request;
}

std::string xp_call_service_inner(const BpmsCall& call, const ServiceTls& tls, Language language)
{
    CurlGlobal global;
    std::optional<HttpRequest> request = bpmsRequest(call);
    if (!request)
        return {};
    request->timeoutMs = call.timeoutMs;
    applyTls(*request, tls);

    const HttpResponse response = httpPerform(*request);
    const std::string where = call.address + "/" + kMethod;
    const auto failure = [](const std::string& text) { return composedDatabaseText(getBPMSErrorMessage(text)); };
    // The checks run in order: no handle, then a transfer error code, then the HTTP status. Only a
    // status of 500 appends the quoted response body.
    if (response.noHandle)
        return failure(getLocalString(language, 0));
    if (response.code != 0)
        return failure(transferFailureText(where, response, language));
    if (!isSuccessStatus(response.status)) {
        std::string text = statusFailureText(where, response, language);
        if (response.status == 500)
            text += "\r\n" + quotedErrorBody(response.body, language);
        return failure(text);
    }
    const std::string answer =
        isSoapAddress(call.address)
            ? SoapEnvelopeGenerator::GetSoapTagValue(response.body, std::string(kMethod) + "Result")
            : response.body;
    if (std::optional<std::string> held = databaseText(answer))
        return *held;
    // A reply that cannot be held as database text is replaced by the error answer, which names
    // where the call went.
    return failure(unstorableReplyText(where, language));
}
