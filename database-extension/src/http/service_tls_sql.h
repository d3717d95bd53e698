// The TLS settings of a service call as the server side reads them.
#pragma once

#include <cstdint>
#include <optional>

#include "http/service_tls.h"

// Reads the [Configuration] keys VerifyHost, CheckRevoked and VerifyPeer (in
// this order, on every call), lets each non-NULL argument replace its key,
// then the CA file from the setting zv.ca_certs_file.
ServiceTls readServiceTls(std::optional<int32_t> verifyHost = std::nullopt,
                          std::optional<int32_t> checkRevoked = std::nullopt,
                          std::optional<int32_t> verifyPeer = std::nullopt);
