// The messaging-service functions against the scripted HTTP(S) peer, and
// the TLS switches of the service calls.
#include <gtest/gtest.h>

#include <velto_test/files.h>

#include "http_peer.h"
#include "refusing_port.h"
#include "pg_cluster.h"
#include "text/soap_envelope.h"

using namespace qarn_test;

namespace {

// Each test starts from a qarn.ini that holds only the section header and from a new connection
// with qarn_test.lang set to 'en'; every error text expected below is English.
class RmsSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini("");
        conn = cluster.connect();
        exec(conn.get(), "set qarn_test.lang = 'en'");
    }
    // Overwrites qarn.ini in the cluster's data folder. The keys follow the header verbatim, so
    // each key must carry its own newline: "VerifyHost=0\n" gives
    // "[Configuration]\nVerifyHost=0\n".
    void ini(const std::string& keys)
    {
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\n" + keys);
    }
    // A failed query records a test failure naming the SQL and its error, yet the first column of
    // the first row is still returned. The calls with empty optionals show that such a parameter
    // reaches the function as an absent value.
    std::optional<std::string> value(const std::string& sql, const std::vector<std::optional<std::string>>& params)
    {
        const Outcome o = run(conn.get(), sql, params);
        EXPECT_TRUE(o.ok) << sql << ": " << o.error;
        return o.first();
    }
    // All tests share the one singleton cluster; conn is opened anew by each SetUp.
    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(RmsSql, RequestsAnswersAndTimings)
{
    // The peer answers each path with a body, a status or a delay, and it records every request it
    // receives. The checks below fetch those recorded requests by position.
    HttpPeer peer(R"({"routes": [{"path": "/base/GetServiceInfo", "body": "info"},
                   {"path": "/S.asmx", "body": "<x><GetServiceInfoResult>soap &amp; info</GetServiceInfoResult></x>"},
                   {"path": "/base/GetChannelInfo", "body": "channel"},
                   {"path": "/base/SendMessage", "body": "sent"},
                   {"path": "/base/GetMessageContent", "status": 204},
                   {"path": "/slow/SendMessage", "delay": 0.3, "body": "slow"},
                   {"path": "/gone/GetChannelInfo", "status": 404, "body": "nope"},
                   {"path": "/fail/GetChannelInfo", "status": 500, "body": "it's broken"}]})");
    const std::string base = peer.base() + "/base";
    const std::string info = "select xp_rms_getserviceinfo($1, 5, null, null, null)";
    const std::string channel = "select xp_rms_getchannelinfo($1, $2, 5, null, null, null)";
    const std::string send = "select xp_rms_sendmessage($1, 'v', null, 5, null, null, null)";
    // The casts give the untyped parameters the function's int4 types. $2, $5 and $7 are int4; $3,
    // $4 and $6 are text.
    const std::string content = "select xp_rms_getmessagecontent($1, 'v', $2::int4, $3, $4, $5::int4, $6, $7::int4, 5, "
                                "null, null, null)";
    // Each answer is the status line, CRLF, then the body. In the content cases, null values and
    // the empty msgGuid are left out of the form. decode "0" stays 0, but "7" is sent as decode=1.
    // A 404 answer names the URL and method and drops the body, while a 500 answer keeps its
    // status text and body.
    const struct {
        std::string sql;
        std::vector<std::optional<std::string>> params;
        std::string answer;
        std::string requestLine;
        std::optional<std::string> body; // nullopt: no body and no Content-Type
    } cases[] = {
        {info, {base}, "HTTP 200 OK\r\ninfo", "GET /base/GetServiceInfo HTTP/1.1", std::nullopt},
        {info, {peer.base() + "/S.asmx"}, "HTTP 200 OK\r\nsoap & info", "POST /S.asmx HTTP/1.1",
         "<GetServiceInfo xmlns=\"" + std::string(kSoapServiceNamespace) + "\"></GetServiceInfo>"},
        {channel, {base, "a b"}, "HTTP 200 OK\r\nchannel", "POST /base/GetChannelInfo HTTP/1.1", "virtAddress=a%20b"},
        {send, {base}, "HTTP 200 OK\r\nsent", "POST /base/SendMessage HTTP/1.1", "virtAddress=v&msgLink=0"},
        {content, {base, {}, {}, {}, {}, {}, {}}, "HTTP 200 OK\r\n", "POST /base/GetMessageContent HTTP/1.1",
         "virtAddress=v"},
        {content, {base, "0", "", "in", "2", "n", "0"}, "HTTP 200 OK\r\n", "POST /base/GetMessageContent HTTP/1.1",
         "virtAddress=v&msgLink=0&direction=in&contentLink=2&contentName=n&decode=0"},
        {content, {base, {}, "g", {}, {}, {}, "7"}, "HTTP 200 OK\r\n", "POST /base/GetMessageContent HTTP/1.1",
         "virtAddress=v&msgGuid=g&decode=1"},
        {channel, {peer.base() + "/gone", "v"},
         peer.base() + "/gone" + "/GetChannelInfo\r\nService method returned status: HTTP 404",
         "POST /gone/GetChannelInfo HTTP/1.1", "virtAddress=v"},
        {channel, {peer.base() + "/fail", "v"}, "HTTP 500 Internal Server Error\r\nit's broken",
         "POST /fail/GetChannelInfo HTTP/1.1", "virtAddress=v"},
    };
    // n is both the case number and the index of the peer's recorded request, so each case must
    // send exactly one request, in order. A case that sent none would shift every later check.
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(value(c.sql, c.params), c.answer) << n;
        // value_or turns a request that never arrived into failed expectations on an empty
        // request.
        const HttpPeerRequest request = peer.request(n++).value_or(HttpPeerRequest{});
        const std::vector<std::string> lines = requestLines(request);
        // lines[0] is the request line, lines[1] and lines[2] are Host and Accept, and lines[3] is
        // Content-Type when a body is sent.
        EXPECT_EQ(lines.front(), c.requestLine);
        if (!c.body) {
            EXPECT_EQ(request.body, "");
            EXPECT_EQ(lines.size(), 3u); // Host and Accept alone
        } else if (c.body->front() == '<') {
            EXPECT_NE(request.body.find(*c.body), std::string::npos) << request.body;
            EXPECT_EQ(lines[3], "Content-Type: text/xml; charset=utf-8");
        } else {
            EXPECT_EQ(request.body, *c.body);
            EXPECT_EQ(lines[3], "Content-Type: application/x-www-form-urlencoded;charset=utf-8");
        }
    }

    // A timing variant sends the identical request and returns at least the
    // peer's delay.
    const std::string slow = peer.base() + "/slow";
    // Request n, the plain call, is compared below with request n+1, sent by the timing variant
    // with the same arguments.
    EXPECT_EQ(value("select xp_rms_sendmessage($1, 'v', 4, 5, null, null, null)", {slow}), "HTTP 200 OK\r\nslow");
    const std::optional<std::string> ms =
        value("select xp_rms_sendmessage_time($1, 'v', 4, 5, null, null, null)", {slow});
    ASSERT_TRUE(ms);
    // The route delays 0.3 s, so the timing variant's milliseconds must be at least 300.
    EXPECT_GE(std::stol(*ms), 300);
    const HttpPeerRequest answered = peer.request(n).value_or(HttpPeerRequest{});
    const HttpPeerRequest timed = peer.request(n + 1).value_or(HttpPeerRequest{});
    EXPECT_EQ(requestLines(answered), requestLines(timed));
    EXPECT_EQ(answered.body, timed.body);
    // The timing variants return a bigint rather than the answer text.
    EXPECT_EQ(value("select pg_typeof(xp_rms_getserviceinfo_time($1, 5, null, null, null))::text", {base}), "bigint");
    EXPECT_EQ(value("select xp_rms_getchannelinfo_time($1, 'v', 5, null, null, null) >= 0", {base}), "t");

    // An empty address fails in the client and names the method.
    EXPECT_EQ(value("select xp_rms_getserviceinfo(null, 5, null, null, null)", {})->rfind(
                  "/GetServiceInfo\r\nFailed to connect to service\r\n", 0),
              0u);

    // Functions bound with five or seven arguments to the six-argument getchannelinfo code fail
    // with its arity message and name xp_rms.cpp as the source.
    for (const char* wrong : {"select xp_rms_getchannelinfo_five('a', 'b', 1, 1, 1)",
                              "select xp_rms_getchannelinfo_seven('a', 'b', 1, 1, 1, 1, 1)"}) {
        const Outcome o = run(conn.get(), wrong);
        EXPECT_EQ(o.error, "Error: function expects 6 arguments");
        EXPECT_EQ(o.sourceFile, "xp_rms.cpp");
    }
    // The sendmessage family takes seven arguments, as the calls above show, so its timing variant
    // reports 7.
    EXPECT_EQ(run(conn.get(), "select xp_rms_sendmessage_time_wrong_arity('a')").error,
              "Error: function expects 7 arguments");
}

TEST_F(RmsSql, TlsSwitchesAndCaFile)
{
    const auto [certificate, key] = makeLocalhostCertificate(cluster.folder());
    HttpPeer peer(R"({"routes": [{"path": "/base/GetServiceInfo", "body": "info"},
                   {"path": "/base/ExecuteMacro", "body": "macro"}]})",
                  certificate, key);
    const std::string base = peer.base("https") + "/base";
    const std::string ok = "HTTP 200 OK\r\ninfo";
    const std::string mismatch =
        base + "/GetServiceInfo\r\nFailed to connect to service\r\nSSL peer certificate or SSH remote key was not OK\r\n"
               "SSL: no alternative certificate subject name matches target host name '127.0.0.1'";
    const std::string selfSigned = base + "/GetServiceInfo\r\nFailed to connect to service\r\n"
                                          "SSL peer certificate or SSH remote key was not OK\r\n"
                                          "SSL certificate problem: self-signed certificate";
    // caFile chooses whether zv.ca_certs_file names the certificate. host and peer are the
    // function's third and fifth arguments; when they are null, the ini keys decide. The last case
    // shows that the argument overrides the key: VerifyPeer=0 in the ini with peer "1" still
    // rejects the self-signed certificate.
    const struct {
        std::string ini;
        bool caFile;
        std::optional<std::string> host, peer;
        std::string answer;
    } cases[] = {
        {"", true, "1", "1", mismatch},
        {"", true, "0", "1", ok},
        {"", false, "0", "1", selfSigned},
        {"", false, "0", "0", ok},
        {"VerifyHost=0\nVerifyPeer=1\n", true, {}, {}, ok},
        {"VerifyHost=1\nVerifyPeer=0\n", true, {}, {}, mismatch},
        {"VerifyHost=0\nVerifyPeer=1\n", false, {}, {}, selfSigned},
        {"VerifyHost=0\nVerifyPeer=0\n", false, {}, "1", selfSigned},
    };
    for (const auto& c : cases) {
        ini(c.ini);
        // An empty setting leaves no CA file, so the self-signed certificate is not trusted.
        exec(conn.get(), "set zv.ca_certs_file = '" + (c.caFile ? certificate : std::string()) + "'");
        EXPECT_EQ(value("select xp_rms_getserviceinfo($1, 5, $2::int4, null, $3::int4)", {base, c.host, c.peer}),
                  c.answer)
            << c.ini << c.caFile << c.host.value_or("-") << c.peer.value_or("-");
    }

    // The macro call follows the ini keys alone.
    const std::string call = "select xp_call_service($1, '', '', '', '', '', '', '', 5, 'd', 0, '', '', '', '', '')";
    // xp_call_service takes no TLS arguments, so with the CA file trusted, only VerifyHost in the
    // ini turns the host-name check on or off.
    exec(conn.get(), "set zv.ca_certs_file = '" + certificate + "'");
    ini("VerifyHost=0\n");
    EXPECT_EQ(value(call, {base}), "macro");
    ini("VerifyHost=1\n");
    EXPECT_NE(value(call, {base})->find("SSL: no alternative certificate subject name matches target host name"),
              std::string::npos);
}

} // namespace
