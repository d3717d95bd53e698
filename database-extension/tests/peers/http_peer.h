// The scripted HTTP(S) peer for the service-call tests: replies by path,
// logs each request byte for byte, stopped when the object goes.
#pragma once

#include <string>
#include <vector>

#include <velto_test/temp_dir.h>

#include "peer_process.h"

namespace qarn_test {

class HttpPeer {
public:
    // `routes`: JSON object, path -> {"status", "body", "delay"}. With a
    // `certDir` the peer speaks TLS with a fresh self-signed certificate for
    // localhost, written world-readable there (caFile()).
    explicit HttpPeer(const std::string& routes, const std::string& certDir = "");

    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
    std::string url(const std::string& path = "") const;
    // Request n (from 0) as received; "" when there was none.
    std::string request(int n) const;
    bool received(int n) const;
    const std::string& caFile() const { return caFile_; }

private:
    std::vector<std::string> arguments(const std::string& routes, const std::string& certDir);

    velto_test::TempDir dir_{"qarn-http-peer"};
    std::string caFile_;
    PeerProcess process_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening,
// held until the object goes.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string url(const std::string& path = "") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// The body of a logged request (after the blank line).
std::string requestBody(const std::string& request);
// The header lines of a logged request, request line first, CR LF stripped.
std::vector<std::string> requestLines(const std::string& request);

} // namespace qarn_test
