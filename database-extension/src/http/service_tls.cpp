/*
 * Turns configuration values and optional SQL arguments into TLS switches, and copies them onto an
 * outgoing request.
 */
#include "http/service_tls.h"

bool switchOn(const std::string& keyValue, std::optional<int32_t> argument)
{
    if (argument)
        return *argument != 0;
    return keyValue != "0";
}

void applyTls(HttpRequest& request, const ServiceTls& tls)
{
    request.verifyHost = tls.verifyHost;
    request.verifyPeer = tls.verifyPeer;
    request.caFile = tls.caFile;
}
