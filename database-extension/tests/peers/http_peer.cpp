/*
 * Runs a scripted HTTP peer as a child process and reads back the files it leaves in its temporary
 * directory. The constructor writes the JSON configuration into that directory. It then starts the
 * peer with the config path, the directory and, for TLS, the certificate and key paths; the port
 * the peer reports is what base() turns into a URL. Each received request is read from req-<n>.txt
 * and the peak of open requests from max-open, so request(), requestCount() and maxOpen() only
 * read files. makeLocalhostCertificate makes a self-signed pair with openssl.
 */
#include "http_peer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

#include <velto_test/files.h>

namespace qarn_test {

namespace {

// The key is passed only together with a certificate: an empty certificate leaves just the config
// and log directory, so the peer runs plain HTTP even if a key was given.
std::vector<std::string> peerArguments(const std::string& config, const std::string& logDir, const std::string& cert,
                                       const std::string& key)
{
    std::vector<std::string> args = {config, logDir};
    if (!cert.empty())
        args.insert(args.end(), {cert, key});
    return args;
}

} // namespace

// dir is declared before configFile and process, so the directory exists and the config is written
// before the child starts; member order, not the order of this list, decides that.
HttpPeer::HttpPeer(const std::string& config, const std::string& certFile, const std::string& keyFile)
    : configFile(dir.write("config.json", config)),
      process(QARN_HTTP_PEER, peerArguments(configFile, dir.path(), certFile, keyFile))
{
}

std::string HttpPeer::base(const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(process.port());
}

// Splits the saved raw request at the first blank line: the body is what follows CRLF CRLF, and
// the head is cut at each CRLF, its first piece being the request line. For a head "POST /
// HTTP/1.1\r\nB: 2\r\nA: 1", headerLines keeps B then A, while headers holds A then B.
std::optional<HttpPeerRequest> HttpPeer::request(int n) const
{
    const std::string path = dir / ("req-" + std::to_string(n) + ".txt");
    if (!velto_test::path_exists(path))
        return std::nullopt;
    const std::string raw = velto_test::read_file(path);
    const size_t end = raw.find("\r\n\r\n");
    HttpPeerRequest r;
    r.body = raw.substr(end + 4);
    const std::string head = raw.substr(0, end);
    size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        size_t stop = head.find("\r\n", start);
        const std::string line = head.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (first)
            r.requestLine = line;
        else
            r.headers.push_back(line);
        first = false;
        if (stop == std::string::npos)
            break;
        start = stop + 2;
    }
    // The copy keeps arrival order before the sort, for requestLines and checks that depend on
    // order.
    r.headerLines = r.headers;
    std::sort(r.headers.begin(), r.headers.end());
    return r;
}

int HttpPeer::requestCount() const
{
    int n = 0;
    // Counts from req-0 up to the first missing file, so a gap ends the count.
    while (velto_test::path_exists(dir / ("req-" + std::to_string(n) + ".txt")))
        ++n;
    return n;
}

int HttpPeer::maxOpen() const
{
    // atoi gives 0 when the file holds no number.
    return std::atoi(velto_test::read_file(dir / "max-open").c_str());
}

std::vector<std::string> requestLines(const HttpPeerRequest& request)
{
    std::vector<std::string> lines = {request.requestLine};
    lines.insert(lines.end(), request.headerLines.begin(), request.headerLines.end());
    return lines;
}

std::pair<std::string, std::string> makeLocalhostCertificate(const std::string& folder)
{
    const std::string cert = folder + "/peer-cert.pem";
    const std::string key = folder + "/peer-key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost -keyout '" + key + "' -out '" + cert +
                                "' >/dev/null 2>&1";
    // Throws std::runtime_error when openssl exits nonzero; the pair is valid for two days, with
    // localhost as both CN and subjectAltName.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make the certificate");
    chmod(cert.c_str(), 0644);
    return {cert, key};
}

} // namespace qarn_test
