// The macro call's requests, error answer and time-out, and a code-page
// round trip against the local peer.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <climits>
#include <memory>

#include "text/base64.h"
#include "text/gzip.h"
#include "http_peer.h"
#include "refusing_port.h"
#include "services/bpms_call.h"
#include "services/service_reply.h"
#include "text/soap_envelope.h"

using namespace qarn_test;

namespace {

// These strings frame every getBPMSErrorMessage result, with the message placed inside the
// errorsql attribute.
const std::string kOpening = "<bpms_macro_answer> <param error=\"1\" errorsql=\"";
const std::string kClosing = "\"/> </bpms_macro_answer>";

// Every field except credentials and time-out is filled. The space in serviceUrl and the markup,
// Cyrillic and ampersand in data exercise percent escaping, XML escaping and packing.
BpmsCall sampleCall(const std::string& address)
{
    BpmsCall call;
    call.address = address;
    call.serviceUrl = "http://svc/a b";
    call.dbServer = "db1";
    call.dbName = "main";
    call.dataSourceType = "pg";
    call.data = "<in a='1'>Иван & co</in>";
    return call;
}

// This reverses percent escaping with libcurl. The length comes from the out parameter, so
// embedded NUL bytes survive. The buffer curl returns is released with curl_free.
std::string unescape(const std::string& text)
{
    int length = 0;
    char* raw = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string out(raw, length);
    curl_free(raw);
    return out;
}

// The data field of a form body, decoded back to the sent text.
std::string unpackData(const std::string& body)
{
    // The +6 skips "&data=". The field ends at the next '&', which the form tests show is always
    // "&packed=true".
    const size_t start = body.find("&data=") + 6;
    const std::string base64 = unescape(body.substr(start, body.find('&', start) - start));
    // The decoded bytes are never more than the base64 text, so its length plus one is enough
    // room. The steps undo the sender's gzip, base64 and percent escaping in reverse order.
    std::unique_ptr<char[]> packed(new char[base64.size() + 1]);
    const int length = decodeBase64(base64.c_str(), packed.get());
    return gz_decompress(std::string(packed.get(), length));
}

} // namespace

TEST(BpmsCall, ErrorAnswerEscapesMarkupButKeepsApostrophesAndLineBreaks)
{
    EXPECT_EQ(kOpening.size(), 47u);
    EXPECT_EQ(kClosing.size(), 24u);
    // The characters &, <, > and " become entities, while the apostrophe and CR LF pass through
    // unchanged.
    EXPECT_EQ(getBPMSErrorMessage("a&b<c>d\"e'f\r\ng"), kOpening + "a&amp;b&lt;c&gt;d&quot;e'f\r\ng" + kClosing);
    EXPECT_EQ(getBPMSErrorMessage(""), kOpening + kClosing);
}

// Only a case-sensitive "asmx" ending with at least one character before it means SOAP: "xasmx"
// qualifies, but "asmx" and ".ASMX" do not. A SOAP address is used as given; any other address,
// even "", gets "/ExecuteMacro" appended.
TEST(BpmsCall, ModeFollowsTheAddressEnd)
{
    const struct {
        const char* address;
        bool soap;
    } cases[] = {
        {"http://h/Svc.asmx", true}, {"http://h/Svc.ASMX", false}, {"asmx", false},
        {"xasmx", true},             {"http://h/base", false},     {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSoapAddress(c.address), c.soap) << c.address;
        const std::optional<HttpRequest> request = bpmsRequest(sampleCall(c.address));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url, c.soap ? std::string(c.address) : std::string(c.address) + "/ExecuteMacro");
    }
}

// An absent value or zero means 0 ms. Values from 1 to 1800 seconds are multiplied by 1000.
// Anything above 1800, and any negative value, is clamped to 1800000 ms.
TEST(BpmsCall, TimeOutRule)
{
    const struct {
        std::optional<int32_t> seconds;
        long ms;
    } cases[] = {{std::nullopt, 0}, {0, 0},          {1, 1000},          {1800, 1800000},
                 {1801, 1800000},   {-1, 1800000},   {INT_MIN, 1800000}, {INT_MAX, 1800000}};
    for (const auto& c : cases)
        EXPECT_EQ(bpmsTimeoutMs(c.seconds), c.ms) << c.seconds.value_or(-999);
}

// The form fields come in a fixed order, data followed by packed=true. userName and password are
// appended only when non-empty, with escaping ("p&w" becomes password=p%26w). The API key never
// enters the body; it is only sent as an x-api-key header.
TEST(BpmsCall, FormBodiesAndHeaders)
{
    const struct {
        const char* userName;
        const char* password;
        const char* apiKey;
        const char* tail;
        std::vector<std::string> headers;
    } cases[] = {
        {"", "", "", "&packed=true", {"Content-Type: application/x-www-form-urlencoded;charset=utf-8"}},
        {"u s", "", "", "&packed=true&userName=u%20s",
         {"Content-Type: application/x-www-form-urlencoded;charset=utf-8"}},
        {"", "p&w", "K 1", "&packed=true&password=p%26w",
         {"Content-Type: application/x-www-form-urlencoded;charset=utf-8", "x-api-key: K 1"}},
        {"u", "p", "", "&packed=true&userName=u&password=p",
         {"Content-Type: application/x-www-form-urlencoded;charset=utf-8"}},
    };
    for (const auto& c : cases) {
        BpmsCall call = sampleCall("http://h/base");
        call.userName = c.userName;
        call.password = c.password;
        call.apiKey = c.apiKey;
        const std::optional<HttpRequest> request = bpmsRequest(call);
        ASSERT_TRUE(request && request->body);
        const std::string& body = *request->body;
        EXPECT_EQ(body.rfind("serviceUrl=http%3A%2F%2Fsvc%2Fa%20b&dbServer=db1&dbName=main&dataSourceType=pg&data=", 0),
                  0u)
            << body;
        const size_t dataEnd = body.find("&packed=true");
        EXPECT_EQ(body.substr(dataEnd), c.tail);
        EXPECT_EQ(unpackData(body), call.data);
        EXPECT_EQ(request->headers, c.headers);
    }
}

// Credentials set on the call do not appear in the envelope; authToken stays empty, and only the
// API key header is added.
TEST(BpmsCall, SoapEnvelopeHoldsSixChildrenAndNoFormFields)
{
    BpmsCall call = sampleCall("http://h/Svc.asmx");
    call.userName = "u";
    call.password = "p";
    call.apiKey = "k";
    const std::optional<HttpRequest> request = bpmsRequest(call);
    ASSERT_TRUE(request && request->body);
    SoapEnvelopeGenerator expected;
    expected.methodName = "ExecuteMacro";
    expected.parameters = {{"serviceUrl", "http://svc/a b"}, {"dbServer", "db1"}, {"dbName", "main"},
                           {"dataSourceType", "pg"},         {"data", call.data}, {"authToken", ""}};
    EXPECT_EQ(*request->body, expected.Generate());
    EXPECT_NE(request->body->find("<data>&lt;in a='1'&gt;Иван &amp; co&lt;/in&gt;</data><authToken></authToken>"),
              std::string::npos);
    EXPECT_EQ(request->headers, (std::vector<std::string>{"Content-Type: text/xml; charset=utf-8", "x-api-key: k"}));
}

// A SOAP answer yields the unescaped text of ExecuteMacroResult, or "" when that element is
// self-closing. A form answer is returned verbatim. Both HTTP errors are wrapped by
// getBPMSErrorMessage, and only the 500 keeps its body.
TEST(BpmsCall, ExchangesWithThePeer)
{
    HttpPeer peer(R"({"routes": [{"path": "/ok.asmx", "body": "<r><ExecuteMacroResult>Ответ &amp; 'x'</ExecuteMacroResult></r>"},
                   {"path": "/form/ExecuteMacro", "body": "plain 'answer'"},
                   {"path": "/bare.asmx", "body": "<ExecuteMacroResult/>"},
                   {"path": "/gone/ExecuteMacro", "status": 404, "body": "nope"},
                   {"path": "/fail/ExecuteMacro", "status": 500, "body": "it's <b>&amp;"}]})");
    const ServiceTls tls;
    const struct {
        std::string path;
        std::string answer;
    } cases[] = {
        {"/ok.asmx", "Ответ & 'x'"},
        {"/form", "plain 'answer'"},
        {"/bare.asmx", ""},
        {"/gone", getBPMSErrorMessage(peer.base() + "/gone" + "/ExecuteMacro\r\nService method returned status: HTTP 404")},
        {"/fail", getBPMSErrorMessage(peer.base() + "/fail" +
                                      "/ExecuteMacro\r\nService method returned status: HTTP 500\r\nit's <b>&amp;")},
    };
    int n = 0;
    for (const auto& c : cases) {
        BpmsCall call = sampleCall(peer.base() + c.path);
        call.data = "Иван";
        call.timeoutMs = 5000;
        EXPECT_EQ(xp_call_service_inner(call, tls, English), c.answer) << c.path;
        const std::string sent = peer.request(n++).value_or(HttpPeerRequest{}).body;
        // isSoapAddress only looks at the ending, so the path alone chooses how the sent data is
        // checked.
        if (isSoapAddress(c.path))
            EXPECT_NE(sent.find("<data>Иван</data>"), std::string::npos) << sent;
        else
            EXPECT_EQ(unpackData(sent), "Иван");
    }
}

// A refused connection still yields the wrapped error: the URL and method, the fixed "Failed to
// connect" line, then libcurl's own text.
TEST(BpmsCall, TransferFailuresNameTheMethod)
{
    RefusingPort refusing;
    BpmsCall call = sampleCall(refusing.url());
    call.timeoutMs = 5000;
    const std::string answer = xp_call_service_inner(call, ServiceTls{}, English);
    EXPECT_EQ(answer.rfind(kOpening + refusing.url() + "/ExecuteMacro\r\nFailed to connect to service\r\n"
                                                    "Couldn't connect to server",
                           0),
              0u)
        << answer;
}
