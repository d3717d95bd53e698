// Requests to the messaging web service: four methods over SOAP or form
// posts, one transfer per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/http_call.h"
#include "http/service_tls.h"
#include "settings/messages.h"

// code 0 and "HTTP 200 OK\r\n<answer>" on status 200 or 204; code 1 and the
// failure's text otherwise; database text (text/database_text.h): an answer
// the database cannot hold is a failure with message 8.
struct RmsResult {
    int code = 1;
    std::string text;
};

struct RmsField {
    std::string name;
    std::string value;
    bool escaped = true; // form mode: percent-encoded
};

// One method call: its name and fields in the order they are sent.
struct RmsOperation {
    std::string method;
    std::vector<RmsField> fields;
};

RmsOperation getServiceInfoOperation();
RmsOperation getChannelInfoOperation(const std::string& virtAddress);
RmsOperation sendMessageOperation(const std::string& virtAddress, int msgLink);
// An omitted link or decode flag and an empty text are not sent.
RmsOperation getMessageContentOperation(const std::string& virtAddress, std::optional<int> msgLink,
                                        const std::string& msgGuid, const std::string& direction,
                                        std::optional<int> contentLink, const std::string& contentName,
                                        std::optional<bool> decode);

// The request without its time-out and TLS settings: an envelope POSTed to
// the address in SOAP mode; in form mode fields POSTed to address + "/" +
// method, or a bare GET when the method has no fields.
HttpRequest rmsRequest(const std::string& address, const RmsOperation& operation);

// Time-out in milliseconds: NULL 90 s, otherwise seconds x 1000 unclamped.
long rmsTimeoutMs(std::optional<int32_t> seconds);

// The shared request procedure; the address and the fields are UTF-8.
RmsResult runRmsOperation(const std::string& address, const RmsOperation& operation, long timeoutMs,
                          const ServiceTls& tls, Language language);

RmsResult xp_rms_getserviceinfo_inner(const std::string& address, long timeoutMs, const ServiceTls& tls,
                                      Language language);
RmsResult xp_rms_getchannelinfo_inner(const std::string& address, const std::string& virtAddress, long timeoutMs,
                                      const ServiceTls& tls, Language language);
RmsResult xp_rms_sendmessage_inner(const std::string& address, const std::string& virtAddress, int msgLink,
                                   long timeoutMs, const ServiceTls& tls, Language language);
RmsResult xp_rms_getmessagecontent_inner(const std::string& address, const std::string& virtAddress, bool omitMsgLink,
                                         int msgLink, const std::string& msgGuid, const std::string& direction,
                                         bool omitContentLink, int contentLink, const std::string& contentName,
                                         bool omitDecode, bool decode, long timeoutMs, const ServiceTls& tls,
                                         Language language);
