// The messaging-service requests: bodies per operation, modes, time-outs,
// switches, and the replies of the local peer.
#include <gtest/gtest.h>

#include <climits>

#include "http_peer.h"
#include "refusing_port.h"
#include "services/rms_call.h"
#include "text/soap_envelope.h"

using namespace qarn_test;

namespace {

// Header expected on every form-mode request that carries a body.
const std::string kForm = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";
// Header expected on every SOAP request, which always carries an envelope.
const std::string kSoap = "Content-Type: text/xml; charset=utf-8";

} // namespace

// In form mode the operation name is appended to the address as a path segment. Parameters are
// percent-encoded UTF-8, so "Иван" becomes six escaped bytes, two per letter, and "/" becomes %2F.
// Absent optionals and empty strings leave their key out, while a zero number is still sent.
// Booleans become 0 or 1. An operation without parameters gets no body and no header.
TEST(RmsCall, FormRequestsPerOperation)
{
    // A nullopt body means the request must have neither a body nor a Content-Type header.
    const struct {
        RmsOperation operation;
        std::string url;
        std::optional<std::string> body;
    } cases[] = {
        {getServiceInfoOperation(), "http://h/GetServiceInfo", std::nullopt},
        {getChannelInfoOperation("a b Иван"), "http://h/GetChannelInfo",
         "virtAddress=a%20b%20%D0%98%D0%B2%D0%B0%D0%BD"},
        {sendMessageOperation("v", 0), "http://h/SendMessage", "virtAddress=v&msgLink=0"},
        {sendMessageOperation("v", -7), "http://h/SendMessage", "virtAddress=v&msgLink=-7"},
        {getMessageContentOperation("v", std::nullopt, "", "", std::nullopt, "", std::nullopt),
         "http://h/GetMessageContent", "virtAddress=v"},
        {getMessageContentOperation("v", 0, "g/1", "in", 0, "n m", false), "http://h/GetMessageContent",
         "virtAddress=v&msgLink=0&msgGuid=g%2F1&direction=in&contentLink=0&contentName=n%20m&decode=0"},
        {getMessageContentOperation("v", std::nullopt, "", "", 12, "", true), "http://h/GetMessageContent",
         "virtAddress=v&contentLink=12&decode=1"},
    };
    for (const auto& c : cases) {
        const HttpRequest request = rmsRequest("http://h", c.operation);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.body, c.body) << c.url;
        // The form header appears only together with a body, so a body-less GET carries an empty
        // header list.
        EXPECT_EQ(request.headers, c.body ? std::vector<std::string>{kForm} : std::vector<std::string>{});
    }
    // "asmx" alone or upper-case: form mode.
    for (const char* address : {"asmx", "http://h/S.ASMX"})
        EXPECT_EQ(rmsRequest(address, getChannelInfoOperation("v")).url, std::string(address) + "/GetChannelInfo");
}

// An address ending in ".asmx" switches to SOAP mode. The URL is kept as given and the envelope is
// posted to it.
TEST(RmsCall, SoapRequestsPostEnvelopesToTheAddress)
{
    const HttpRequest info = rmsRequest("http://h/S.asmx", getServiceInfoOperation());
    EXPECT_EQ(info.url, "http://h/S.asmx");
    ASSERT_TRUE(info.body);
    // With no parameters, the method element is empty and carries the service namespace.
    EXPECT_NE(info.body->find("<GetServiceInfo xmlns=\"" + std::string(kSoapServiceNamespace) + "\"></GetServiceInfo>"),
              std::string::npos);
    EXPECT_EQ(info.headers, std::vector<std::string>{kSoap});

    // The raw "<b>" is passed in, and the expected body comes from the generator itself. XML
    // escaping is therefore the generator's job, and parameters appear in the order virtAddress,
    // msgLink, decode, without the omitted ones.
    const HttpRequest content =
        rmsRequest("http://h/S.asmx", getMessageContentOperation("a <b> Иван", 3, "", "", std::nullopt, "", true));
    SoapEnvelopeGenerator expected;
    expected.methodName = "GetMessageContent";
    expected.parameters = {{"virtAddress", "a <b> Иван"}, {"msgLink", "3"}, {"decode", "1"}};
    EXPECT_EQ(content.body, expected.Generate());
}

// The time-out is seconds times 1000 with no clamping, and 90000 when absent. For example, -2
// gives -2000, and INT_MAX gives 2147483647000, which exceeds int range. That is why the expected
// value is computed in long.
TEST(RmsCall, TimeOutsAndSwitches)
{
    EXPECT_EQ(rmsTimeoutMs(std::nullopt), 90000);
    EXPECT_EQ(rmsTimeoutMs(0), 0);
    EXPECT_EQ(rmsTimeoutMs(15), 15000);
    EXPECT_EQ(rmsTimeoutMs(-2), -2000);
    EXPECT_EQ(rmsTimeoutMs(INT_MAX), static_cast<long>(INT_MAX) * 1000);

    // A present argument decides the switch: any nonzero value, even -5, is on. Without an
    // argument the key decides, and only exactly "0" is off, so "" and "00" are on.
    const struct {
        const char* key;
        std::optional<int32_t> argument;
        bool on;
    } cases[] = {
        {"", std::nullopt, true}, {"0", std::nullopt, false}, {"1", std::nullopt, true}, {"00", std::nullopt, true},
        {"0", 1, true},           {"", 0, false},             {"0", -5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switchOn(c.key, c.argument), c.on) << c.key << " " << c.argument.value_or(99);
}

// The peer serves the canned routes given as JSON. The results are computed while the case array
// is initialized, and braced elements evaluate left to right. The requests therefore reach the
// peer in case order, which lets peer.request(n) be matched with case n.
TEST(RmsCall, RepliesOfThePeer)
{
    HttpPeer peer(R"({"routes": [{"path": "/base/GetServiceInfo", "body": "info"},
                   {"path": "/base/GetChannelInfo", "status": 204},
                   {"path": "/S.asmx", "body": "<x><SendMessageResult>sent &amp; ok</SendMessageResult></x>"},
                   {"path": "/err/GetChannelInfo", "status": 500, "body": "ошибка"},
                   {"path": "/err/SendMessage", "status": 500, "body": "ошибка"},
                   {"path": "/err/GetMessageContent", "status": 500, "body": "ошибка"},
                   {"path": "/err/GetServiceInfo", "status": 500, "body": "ошибка"},
                   {"path": "/gone/SendMessage", "status": 404}]})");
    const ServiceTls tls;
    // A failing status yields the status line, CRLF, then the raw body.
    const std::string error = "HTTP 500 Internal Server Error\r\nошибка";
    // The Cyrillic address lets cases 1 and 5 check its percent-encoding on the wire.
    const std::string virtAddress = "Иван";
    // A 204 gives code 0 with an empty text. The SOAP reply's SendMessageResult value is taken and
    // unescaped ("&amp;" becomes "&"). A 404 without a body gives code 1 with the request URL,
    // CRLF, and a status message. A 500 gives code 1 with the full status line and body.
    const struct {
        RmsResult result;
        RmsResult expected;
        std::string requestStart;
    } cases[] = {
        {xp_rms_getserviceinfo_inner(peer.base() + "/base", 5000, tls, English), {0, "HTTP 200 OK\r\ninfo"},
         "GET /base/GetServiceInfo HTTP/1.1"},
        {xp_rms_getchannelinfo_inner(peer.base() + "/base", virtAddress, 5000, tls, English), {0, "HTTP 200 OK\r\n"},
         "POST /base/GetChannelInfo HTTP/1.1"},
        {xp_rms_sendmessage_inner(peer.base() + "/S.asmx", "v", 0, 5000, tls, English), {0, "HTTP 200 OK\r\nsent & ok"},
         "POST /S.asmx HTTP/1.1"},
        {xp_rms_sendmessage_inner(peer.base() + "/gone", "v", 1, 5000, tls, English),
         {1, peer.base() + "/gone" + "/SendMessage\r\nService method returned status: HTTP 404"},
         "POST /gone/SendMessage HTTP/1.1"},
        {xp_rms_getserviceinfo_inner(peer.base() + "/err", 5000, tls, English), {1, error}, "GET "},
        {xp_rms_getchannelinfo_inner(peer.base() + "/err", virtAddress, 5000, tls, English), {1, error}, "POST "},
        {xp_rms_sendmessage_inner(peer.base() + "/err", virtAddress, 0, 5000, tls, English), {1, error}, "POST "},
        {xp_rms_getmessagecontent_inner(peer.base() + "/err", virtAddress, true, 0, "", "", true, 0, "", true, false, 5000,
                                        tls, English),
         {1, error}, "POST "},
    };
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.code, c.expected.code) << n;
        EXPECT_EQ(c.result.text, c.expected.text) << n;
        // An absent request becomes an empty one, so the checks below fail instead of throwing.
        const HttpPeerRequest request = peer.request(n).value_or(HttpPeerRequest{});
        // rfind with position 0 only matches at the start, so this tests that the request line
        // begins with the expected text.
        EXPECT_EQ(request.requestLine.rfind(c.requestStart, 0), 0u) << request.requestLine;
        // GET requests must carry no Content-Type header at all.
        if (c.requestStart == "GET ") {
            for (const std::string& line : request.headerLines)
                EXPECT_EQ(line.rfind("Content-Type", 0), std::string::npos) << line;
        }
        // Cases 1 and 5 are form-mode GetChannelInfo posts, whose whole body is the encoded
        // address.
        if (n == 1 || n == 5) {
            EXPECT_EQ(request.body, "virtAddress=%D0%98%D0%B2%D0%B0%D0%BD");
        }
        ++n;
    }
    // Connecting to this URL fails. Only the prefix up to the failing address is checked, because
    // the rest of the connect error text can vary.
    RefusingPort refusing;
    const RmsResult failed = xp_rms_getserviceinfo_inner(refusing.url(), 5000, tls, English);
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.text.rfind(refusing.url() + "/GetServiceInfo\r\nFailed to connect to service\r\n"
                                                 "Couldn't connect to server\r\nFailed to connect to 127.0.0.1",
                                0),
              0u)
        << failed.text;
}
