// xp_call_service against the scripted HTTP peer.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>

#include <velto_test/files.h>

#include "text/base64.h"
#include "text/gzip.h"
#include "http_peer.h"
#include "refusing_port.h"
#include "pg_cluster.h"
#include "text/soap_envelope.h"

using namespace qarn_test;

namespace {

// An error answer is the attempted address and message between kOpening and kClosing, with XML
// special characters of the message escaped, as the /fail case shows.
const std::string kOpening = "<bpms_macro_answer> <param error=\"1\" errorsql=\"";
const std::string kClosing = "\"/> </bpms_macro_answer>";

// Recovers the data sent in form mode. It takes the data field's value up to the next '&' or the
// end of the body, undoes the percent-encoding with curl, and decodes the base64 into a buffer one
// byte longer than the text. Decoded base64 is never longer than the text, and only the bytes
// decodeBase64 reports are gunzipped.
std::string unpackFormData(const std::string& body)
{
    const size_t start = body.find("&data=") + 6;
    const std::string escaped = body.substr(start, body.find('&', start) - start);
    int length = 0;
    char* raw = curl_easy_unescape(nullptr, escaped.c_str(), static_cast<int>(escaped.size()), &length);
    const std::string base64(raw, length);
    curl_free(raw);
    std::unique_ptr<char[]> packed(new char[base64.size() + 1]);
    return gz_decompress(std::string(packed.get(), decodeBase64(base64.c_str(), packed.get())));
}

class CallServiceSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A configuration holding only the section header is written before connecting, and the
        // language is set to 'en', so error texts match the English expectations.
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\n");
        conn = cluster.connect();
        exec(conn.get(), "set qarn_test.lang = 'en'");
    }
    Outcome call(const std::string& address, const std::optional<std::string>& data, int timeout = 5,
                 const std::optional<std::string>& user = std::nullopt,
                 const std::optional<std::string>& password = std::nullopt,
                 const std::optional<std::string>& key = std::nullopt)
    {
        return run(conn.get(),
                   "select xp_call_service($1, 'a2', 'a3', 'a4', 'http://svc/x y', 'db1', 'main', 'pg', $2::int4, $3, "
                   "11, 'a12', 'a13', $4, $5, $6)",
                   {address, std::to_string(timeout), data, user, password, key});
    }
    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(CallServiceSql, FormAndSoapRequestsAndTheirAnswers)
{
    // One route per answer shape: plain text, a SOAP result with an entity, an empty result
    // element, two error statuses, and a 3-second delay for the timeout case.
    HttpPeer peer(R"({"routes": [{"path": "/form/ExecuteMacro", "body": "done 'ok'"},
                   {"path": "/soap/Svc.asmx", "body": "<r><ExecuteMacroResult>Ответ &amp; x</ExecuteMacroResult></r>"},
                   {"path": "/bare/Svc.asmx", "body": "<r><ExecuteMacroResult/></r>"},
                   {"path": "/gone/ExecuteMacro", "status": 404, "body": "nope"},
                   {"path": "/fail/ExecuteMacro", "status": 500, "body": "it's a & <b>"},
                   {"path": "/slow/ExecuteMacro", "delay": 3, "body": "late"}]})");
    // Form mode: the path, both headers in order, the fields, the data.
    const std::string data = "<in>Иван & 'co'</in>";
    // In form mode /ExecuteMacro is appended to the address, and the answer body is returned
    // unchanged.
    EXPECT_EQ(call(peer.base() + "/form", data, 5, "me", "p w", "K-1").first(), "done 'ok'");
    const HttpPeerRequest form = peer.request(0).value_or(HttpPeerRequest{});
    EXPECT_EQ(requestLines(form),
              (std::vector<std::string>{"POST /form/ExecuteMacro HTTP/1.1", "Host: " + peer.base().substr(7),
                                        "Accept: */*",
                                        "Content-Type: application/x-www-form-urlencoded;charset=utf-8",
                                        "x-api-key: K-1", "Content-Length: " + std::to_string(form.body.size())}));
    const std::string& body = form.body;
    // The fields open the body in this order, with ':', '/' and space of the service URL encoded
    // as %3A, %2F and %20.
    EXPECT_EQ(body.rfind("serviceUrl=http%3A%2F%2Fsvc%2Fx%20y&dbServer=db1&dbName=main&dataSourceType=pg&data=", 0), 0u);
    // packed=true and the credentials follow the data field; the space in the password is encoded
    // as %20.
    EXPECT_EQ(body.substr(body.find("&packed=true")), "&packed=true&userName=me&password=p%20w");
    // The packed data decodes back to the exact UTF-8 input.
    EXPECT_EQ(unpackFormData(body), data);

    // SOAP mode: the envelope byte for byte, the answer decoded.
    EXPECT_EQ(call(peer.base() + "/soap/Svc.asmx", data, 5, "me", "pw").first(), "Ответ & x");
    // With an .asmx address no /ExecuteMacro is appended and the body is a SOAP envelope, the data
    // XML-escaped and authToken empty; the result element's text comes back with &amp; decoded.
    const HttpPeerRequest soap = peer.request(1).value_or(HttpPeerRequest{});
    EXPECT_EQ(soap.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ExecuteMacro xmlns=\"" +
                  std::string(kSoapServiceNamespace) +
                  "\"><serviceUrl>http://svc/x y</serviceUrl><dbServer>db1</dbServer><dbName>main</dbName>"
                  "<dataSourceType>pg</dataSourceType><data>&lt;in&gt;Иван &amp; 'co'&lt;/in&gt;</data>"
                  "<authToken></authToken></ExecuteMacro></soap:Body></soap:Envelope>");
    ASSERT_EQ(requestLines(soap).size(), 5u); // no SOAPAction, no x-api-key
    EXPECT_EQ(requestLines(soap)[3], "Content-Type: text/xml; charset=utf-8");
    EXPECT_EQ(requestLines(soap)[4].rfind("Content-Length: ", 0), 0u);

    // Answers and error answers.
    const RefusingPort refusing;
    // Each case gives an address, a timeout in seconds, the expected answer and whether only its
    // start is compared. The two connection failures continue past the compared text. The /slow
    // route answers after 3 seconds, past the 1-second timeout.
    const struct {
        std::string address;
        int timeout;
        std::string answer;
        bool prefix;
    } cases[] = {
        {peer.base() + "/bare/Svc.asmx", 5, "", false},
        {peer.base() + "/gone", 5,
         kOpening + peer.base() + "/gone" + "/ExecuteMacro\r\nService method returned status: HTTP 404" + kClosing, false},
        {peer.base() + "/fail", 5,
         kOpening + peer.base() + "/fail" +
             "/ExecuteMacro\r\nService method returned status: HTTP 500\r\nit's a &amp; &lt;b&gt;" + kClosing,
         false},
        {refusing.url(), 5,
         kOpening + refusing.url() + "/ExecuteMacro\r\nFailed to connect to service\r\nCouldn't connect to server\r\n",
         true},
        {peer.base() + "/slow", 1,
         kOpening + peer.base() + "/slow" + "/ExecuteMacro\r\nFailed to connect to service\r\nTimeout was reached\r\n",
         true},
    };
    for (const auto& c : cases) {
        const Outcome o = call(c.address, "d", c.timeout);
        // Failed remote calls still return a value: ok stays true and the error sits in the answer
        // text.
        ASSERT_TRUE(o.ok) << o.error;
        if (c.prefix)
            EXPECT_EQ(o.first()->rfind(c.answer, 0), 0u) << *o.first();
        else
            EXPECT_EQ(o.first(), c.answer);
    }
    // NULL arguments are empty texts; the address alone fails in the client.
    const Outcome nulls = run(conn.get(), "select xp_call_service(null, null, null, null, null, null, null, null, "
                                          "null, null, null, null, null, null, null, null)");
    // With every argument NULL the address is empty, so the attempted URL is just /ExecuteMacro.
    EXPECT_EQ(nulls.first()->rfind(kOpening + "/ExecuteMacro\r\nFailed to connect to service\r\n", 0), 0u);

    const Outcome wrong = run(conn.get(), "select xp_call_service_wrong_arity('x')");
    EXPECT_EQ(wrong.error, "Error: function expects 16 arguments");
    EXPECT_EQ(wrong.sourceFile, "xp_call_service.cpp");
}

// The API key is sent byte for byte in a header line: a line break in it
// would start headers of the caller's making, and a second Content-Length
// would make the body read as another request.
TEST_F(CallServiceSql, ALineBreakInTheApiKeyIsRefused)
{
    HttpPeer peer(R"({"routes": [{"path": "/form/ExecuteMacro", "body": "done"}]})");
    // CR and LF are refused alone or in a header-injecting sequence, before any request is sent,
    // as the zero count after the loop shows.
    for (const char* key : {"KEY\r\nX-Injected: yes\r\nContent-Length: 0", "a\rb", "a\nb", "\r"}) {
        const Outcome o = call(peer.base() + "/form", "d", 5, "me", "pw", key);
        EXPECT_FALSE(o.ok) << key;
        EXPECT_EQ(o.error, "Invalid value of argument 16 (API key): it holds a line break") << key;
        EXPECT_EQ(o.sourceFile, "xp_call_service.cpp");
    }
    EXPECT_EQ(peer.requestCount(), 0);
    // The user name and password go into the body, percent-encoded.
    EXPECT_EQ(call(peer.base() + "/form", "d", 5, "me\r\nX: y", "p\nw", "K").first(), "done");
    const HttpPeerRequest sent = peer.request(0).value_or(HttpPeerRequest{});
    // Line breaks and ':' in the user name and password are percent-encoded (%0D%0A, %0A, %3A), so
    // they stay inside the body.
    EXPECT_EQ(sent.body.substr(sent.body.find("&packed=true")), "&packed=true&userName=me%0D%0AX%3A%20y&password=p%0Aw");
    // Six lines, as in the first form request: the credentials add no header.
    EXPECT_EQ(requestLines(sent).size(), 6u);
}

} // namespace
