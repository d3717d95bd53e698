/*
 * Builds and runs the messaging service's four methods. Each xp_rms_*_inner function builds an
 * RmsOperation, which holds a method name and ordered fields. runRmsOperation turns that into a
 * request through rmsRequest, adds the time-out and TLS settings and performs one transfer. It
 * then maps the reply into an RmsResult whose code is 0 only for a 200 or 204 answer the database
 * can hold. The address picks the mode: SOAP when isSoapAddress holds, form posts otherwise.
 */
#include "services/rms_call.h"

#include "text/database_text.h"
#include "text/number_text.h"
#include "services/service_reply.h"
#include "text/soap_envelope.h"

namespace {

// 90 seconds, used only when the caller passes NULL.
constexpr long kDefaultTimeoutMs = 90000;
const char* const kSoapHeader = "Content-Type: text/xml; charset=utf-8";
const char* const kFormHeader = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";
const char* const kVirtAddress = "virtAddress";

std::string formBody(const std::vector<RmsField>& fields)
{
    std::string body;
    for (const RmsField& field : fields) {
        if (!body.empty())
            body += '&';
        // Names are sent as they are; values are percent-encoded unless the field's escaped flag
        // is false. For example, virtAddress "box1" and msgLink 5 give
        // "virtAddress=box1&msgLink=5". No fields give an empty body.
        body += field.name + "=" + (field.escaped ? PercentEncode(field.value) : field.value);
    }
    return body;
}

} // namespace

RmsOperation getServiceInfoOperation()
{
    return {"GetServiceInfo", {}};
}

RmsOperation getChannelInfoOperation(const std::string& virtAddress)
{
    return {"GetChannelInfo", {{kVirtAddress, virtAddress}}};
}

RmsOperation sendMessageOperation(const std::string& virtAddress, int msgLink)
{
    return {"SendMessage", {{kVirtAddress, virtAddress}, {"msgLink", intToString(msgLink)}}};
}

RmsOperation getMessageContentOperation(const std::string& virtAddress, std::optional<int> msgLink,
                                        const std::string& msgGuid, const std::string& direction,
                                        std::optional<int> contentLink, const std::string& contentName,
                                        std::optional<bool> decode)
{
    RmsOperation operation{"GetMessageContent", {{kVirtAddress, virtAddress}}};
    if (msgLink)
        operation.fields.push_back({"msgLink", intToString(*msgLink)});
    if (!msgGuid.empty())
        operation.fields.push_back({"msgGuid", msgGuid});
    if (!direction.empty())
        operation.fields.push_back({"direction", direction});
    if (contentLink)
        operation.fields.push_back({"contentLink", intToString(*contentLink)});
    if (!contentName.empty())
        operation.fields.push_back({"contentName", contentName});
    // The value is "1" or "0" and marked unescaped, so form mode sends it as it is.
    if (decode)
        operation.fields.push_back({"decode", *decode ? "1" : "0", false});
    return operation;
}

HttpRequest rmsRequest(const std::string& address, const RmsOperation& operation)
{
    HttpRequest request;
    // SOAP mode ignores escaped: every field becomes an envelope parameter, and the content type
    // is set even when there are no fields.
    if (isSoapAddress(address)) {
        SoapEnvelopeGenerator envelope;
        envelope.methodName = operation.method;
        for (const RmsField& field : operation.fields)
            envelope.parameters.emplace_back(field.name, field.value);
        request.url = address;
        request.body = envelope.Generate();
        request.headers = {kSoapHeader};
        return request;
    }
    request.url = address + "/" + operation.method;
    if (!operation.fields.empty()) {
        request.body = formBody(operation.fields);
        request.headers = {kFormHeader};
    }
    return request;
}

long rmsTimeoutMs(std::optional<int32_t> seconds)
{
    // An explicit 0 stays 0 rather than taking the default; 30 gives 30000.
    return seconds ? static_cast<long>(*seconds) * 1000 : kDefaultTimeoutMs;
}

RmsResult runRmsOperation(const std::string& address, const RmsOperation& operation, long timeoutMs,
                          const ServiceTls& tls, Language language)
{
    HttpRequest request = rmsRequest(address, operation);
    request.timeoutMs = timeoutMs;
    applyTls(request, tls);

    CurlGlobal global;
    const HttpResponse response = httpPerform(request);
    // Names the method in both modes, although SOAP posts to the address alone; every failure text
    // except the status-500 one starts with it.
    const std::string where = address + "/" + operation.method;
    // Every failure has code 1, and its text goes through composedDatabaseText.
    const auto failure = [](const std::string& text) { return RmsResult{1, composedDatabaseText(text)}; };
    if (response.noHandle)
        return failure(getLocalString(language, 0));
    if (response.code != 0)
        return failure(transferFailureText(where, response, language));
    if (isSuccessStatus(response.status)) {
        // In SOAP mode the answer is the text of the method's Result element, for example
        // GetServiceInfoResult; form mode takes the whole body.
        const std::string answer =
            isSoapAddress(address) ? SoapEnvelopeGenerator::GetSoapTagValue(response.body, operation.method + "Result")
                                   : response.body;
        // The success text is the held answer behind the status line; an answer databaseText
        // cannot hold becomes the message-8 failure.
        if (std::optional<std::string> held = databaseText(answer))
            return {0, "HTTP 200 OK\r\n" + *held};
        return failure(unstorableReplyText(where, language));
    }
    // Unlike other statuses, a 500 quotes its body and does not name where.
    if (response.status == 500)
        return failure("HTTP 500 Internal Server Error\r\n" + quotedErrorBody(response.body, language) +
                       errorBufferTail(response));
    return failure(statusFailureText(where, response, language));
}

RmsResult xp_rms_getserviceinfo_inner(const std::string& address, long timeoutMs, const ServiceTls& tls,
                                      Language language)
{
    return runRmsOperation(address, getServiceInfoOperation(), timeoutMs, tls, language);
}

RmsResult xp_rms_getchannelinfo_inner(const std::string& address, const std::string& virtAddress, long timeoutMs,
                                      const ServiceTls& tls, Language language)
{
    return runRmsOperation(address, getChannelInfoOperation(virtAddress), timeoutMs, tls, language);
}

RmsResult xp_rms_sendmessage_inner(const std::string& address, const std::string& virtAddress, int msgLink,
                                   long timeoutMs, const ServiceTls& tls, Language language)
{
    return runRmsOperation(address, sendMessageOperation(virtAddress, msgLink), timeoutMs, tls, language);
}

RmsResult xp_rms_getmessagecontent_inner(const std::string& address, const std::string& virtAddress, bool omitMsgLink,
                                         int msgLink, const std::string& msgGuid, const std::string& direction,
                                         bool omitContentLink, int contentLink, const std::string& contentName,
                                         bool omitDecode, bool decode, long timeoutMs, const ServiceTls& tls,
                                         Language language)
{
    // Each omit flag discards its value: with omitMsgLink true, msgLink is ignored and no msgLink
    // field is sent.
    const RmsOperation operation = getMessageContentOperation(
        virtAddress, omitMsgLink ? std::nullopt : std::optional<int>(msgLink), msgGuid, direction,
        omitContentLink ? std::nullopt : std::optional<int>(contentLink), contentName,
        omitDecode ? std::nullopt : std::optional<bool>(decode));
    return runRmsOperation(address, operation, timeoutMs, tls, language);
}
