// TLS switches and CA file of an outbound service call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/http_call.h"

struct ServiceTls {
    bool verifyHost = true;
    bool checkRevoked = true; // carried, never used
    bool verifyPeer = true;
    std::string caFile;
};

// A switch from its configuration key's value (on unless exactly "0"),
// replaced by the caller's argument when there is one (on unless 0).
bool switchOn(const std::string& keyValue, std::optional<int32_t> argument);

// Puts the switches and the CA file onto a request.
void applyTls(HttpRequest& request, const ServiceTls& tls);
