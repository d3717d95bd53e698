// The business-process service's ExecuteMacro method over SOAP or a form
// post; every failure comes back as the error answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/http_call.h"
#include "http/service_tls.h"
#include "settings/messages.h"

// The call's texts, all UTF-8.
struct BpmsCall {
    std::string address;
    std::string serviceUrl;
    std::string dbServer;
    std::string dbName;
    std::string dataSourceType;
    long timeoutMs = 0; // 0: no limit
    std::string data;
    std::string userName;
    std::string password;
    std::string apiKey;
};

// <bpms_macro_answer> with one param element whose errorsql holds the text.
std::string getBPMSErrorMessage(const std::string& text);

// Seconds to milliseconds: NULL or 0 no limit, above 1800 (read unsigned,
// so negatives too) 1800 s.
long bpmsTimeoutMs(std::optional<int32_t> seconds);

// The request without its time-out and TLS settings; nullopt when the form
// mode's compression yields nothing.
std::optional<HttpRequest> bpmsRequest(const BpmsCall& call);

// The answer, or the error answer, as database text (text/database_text.h):
// an answer the database cannot hold is the error answer of message 8.
std::string xp_call_service_inner(const BpmsCall& call, const ServiceTls& tls, Language language);
