#include "http_peer.h"

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velto_test/command.h>
#include <velto_test/files.h>

namespace qarn_test {

HttpPeer::HttpPeer(const std::string& routes, const std::string& certDir)
    : process_(QARN_HTTP_PEER, arguments(routes, certDir))
{
}

std::vector<std::string> HttpPeer::arguments(const std::string& routes, const std::string& certDir)
{
    std::vector<std::string> args = {dir_.write("routes.json", routes), dir_.path()};
    if (certDir.empty())
        return args;
    caFile_ = certDir + "/peer-cert.pem";
    const std::string key = certDir + "/peer-key.pem";
    int status = -1;
    velto_test::command_output("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                               "-addext subjectAltName=DNS:localhost -keyout '" + key + "' -out '" + caFile_ +
                                   "' 2>/dev/null",
                               &status);
    if (status != 0)
        throw std::runtime_error("openssl could not make the peer's certificate");
    chmod(caFile_.c_str(), 0644);
    chmod(key.c_str(), 0644);
    args.push_back(caFile_);
    args.push_back(key);
    return args;
}

std::string HttpPeer::url(const std::string& path) const
{
    return (caFile_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(process_.port()) + path;
}

std::string HttpPeer::request(int n) const
{
    return velto_test::read_file(dir_ / ("req-" + std::to_string(n) + ".log"));
}

bool HttpPeer::received(int n) const
{
    return velto_test::path_exists(dir_ / ("req-" + std::to_string(n) + ".log"));
}

RefusingPort::RefusingPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no refusing port");
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(fd_);
}

std::string RefusingPort::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string requestBody(const std::string& request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::vector<std::string> requestLines(const std::string& request)
{
    std::vector<std::string> lines;
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace qarn_test
