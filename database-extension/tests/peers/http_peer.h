// The scripted HTTP(S) peer of the JSON-service tests and the requests it
// received.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <velto_test/temp_dir.h>

#include "peer_process.h"

namespace qarn_test {

struct HttpPeerRequest {
    std::string requestLine;
    std::vector<std::string> headers; // as received, sorted
    std::vector<std::string> headerLines; // as received, in order
    std::string body;
};

class HttpPeer {
public:
    // `config` is the peer's JSON configuration; TLS with the certificate
    // and key files when given.
    explicit HttpPeer(const std::string& config, const std::string& certFile = "", const std::string& keyFile = "");
    std::string base(const std::string& scheme = "http") const;
    // The n-th request received, nullopt when there was none.
    std::optional<HttpPeerRequest> request(int n) const;
    int requestCount() const;
    // The largest number of requests open at once.
    int maxOpen() const;

private:
    velto_test::TempDir dir{"qarn-http-peer"};
    std::string configFile;
    PeerProcess process;
};

// The request line, then the header lines as received.
std::vector<std::string> requestLines(const HttpPeerRequest& request);

// A self-signed certificate for localhost made with openssl in `folder`
// (world-readable): {certificate file, key file}.
std::pair<std::string, std::string> makeLocalhostCertificate(const std::string& folder);

} // namespace qarn_test
