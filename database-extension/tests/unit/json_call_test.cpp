// The JSON service call: header blocks, request bodies, reply rows, insert
// statements and time-outs, and the code-page path against the local peer.
#include <gtest/gtest.h>

#include <climits>

#include "text/encoding.h"
#include "http_peer.h"
#include "refusing_port.h"
#include "services/json_call.h"

using namespace qarn_test;

TEST(JsonCall, HeaderBlocks)
{
    const struct {
        std::string block;
        HeaderList headers;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}, {"Content-Type: application/json"}},
        {"X-Trace:abc", {{"X-Trace", "abc"}}, {"X-Trace: abc", "Content-Type: application/json"}},
        {"X-Trace: abc", {{"X-Trace", " abc"}}, {"X-Trace:  abc", "Content-Type: application/json"}},
        {"A:1\r\nB:2\r\n", {{"A", "1\r"}, {"B", "2\r"}}, {"A: 1\r", "B: 2\r", "Content-Type: application/json"}},
        {"A:1\nB:2\nA:3", {{"A", "3"}, {"B", "2"}}, {"A: 3", "B: 2", "Content-Type: application/json"}},
        {"no colon\n:v\nE:\n\nK:a:b", {{"K", "a:b"}}, {"K: a:b", "Content-Type: application/json"}},
        {"Content-Type:text/plain\nX:1", {{"Content-Type", "text/plain"}, {"X", "1"}}, {"Content-Type: text/plain", "X: 1"}},
        {"content-type:text/plain",
         {{"content-type", "text/plain"}},
         {"content-type: text/plain", "Content-Type: application/json"}},
    };
    for (const auto& c : cases) {
        const HeaderList headers = parseHttpHeaders(c.block);
        EXPECT_EQ(headers, c.headers) << c.block;
        EXPECT_EQ(jsonHeaderLines(headers), c.lines) << c.block;
    }
}

TEST(JsonCall, RequestBodies)
{
    EXPECT_EQ(jsonRequestBody({}), "{}");
    EXPECT_EQ(jsonRequestBody({{"b", {"x\"y"}}, {"a", {"1", "2"}}}), R"({"a":["1","2"],"b":"x\"y"})");
    EXPECT_EQ(jsonRequestBody({{"B", {"1"}}, {"a", {"Иван"}}}), R"({"B":"1","a":"Иван"})");
}

TEST(JsonCall, ReplyRows)
{
    const struct {
        std::string reply;
        ReturnedRows rows;
    } cases[] = {
        {R"({"r":[{"a":"s","b":5},{"c":null}]})", {{{"a", "s"}, {"b", "5"}}, {{"c", ""}}}},
        {R"({"r":{"n":-12,"f":1.5,"t":true,"z":null,"o":{"x": [1, 2]},"u":18446744073709551615,"m":9223372036854775807}})",
         {{{"n", "-12"}, {"f", ""}, {"t", ""}, {"z", ""}, {"o", R"({"x":[1,2]})"}, {"u", ""}, {"m", "9223372036854775807"}}}},
        {R"({"r":[1,{"a":"x","a":"y"},[]], "later":{"b":"1"}})", {{}, {{"a", "x"}, {"a", "y"}}, {}}},
        {R"([{"a":"1"}])", {}},
        {R"({"r":"text"})", {}},
        {R"({})", {}},
        {R"(  {"r":{}}  )", {{}}},
    };
    for (const auto& c : cases) {
        ReturnedRows rows;
        EXPECT_EQ(evaluateJsonReply(c.reply, rows, English), "HTTP 200 OK\r\n") << c.reply;
        EXPECT_EQ(rows, c.rows) << c.reply;
    }
}

TEST(JsonCall, ParseErrorsQuoteTheReplyCutOnACharacter)
{
    const struct {
        std::string reply;
        std::string status;
    } cases[] = {
        {"", "Failed to parse JSON: The document is empty.\r\nJSON:"},
        {"{\"a\":1} x", "Failed to parse JSON: The document root must not be followed by other values.\r\nJSON:{\"a\":1} x"},
        {"x" + std::string(150, 'a'), "Failed to parse JSON: Invalid value.\r\nJSON:x" + std::string(150, 'a')},
    };
    for (const auto& c : cases) {
        ReturnedRows rows;
        EXPECT_EQ(evaluateJsonReply(c.reply, rows, English), c.status);
        EXPECT_TRUE(rows.empty());
    }
    std::string cyrillic = "x";
    for (int i = 0; i < 150; ++i)
        cyrillic += "ж";
    ReturnedRows rows;
    const std::string status = evaluateJsonReply(cyrillic, rows, English);
    const std::string excerpt = status.substr(status.rfind("JSON:") + 5);
    EXPECT_EQ(excerpt, cyrillic.substr(0, 199));
}

TEST(JsonCall, InsertStatements)
{
    const std::string rid = "00112233-4455-6677-8899-aabbccddeeff";
    const struct {
        ReturnedRow row;
        std::optional<std::string> sql;
    } cases[] = {
        {{{"A", "it's"}, {"b", "5"}},
         "insert into t(RID,\"a\",\"b\") values ('" + rid + "','it''s','5')"},
        {{{"c", ""}}, "insert into t(RID,\"c\") values ('" + rid + "','')"},
        {{{"o'k", "1"}, {"d", "x"}}, "insert into t(RID,\"d\") values ('" + rid + "','x')"},
        {{{"o'k", "1"}}, std::nullopt},
        {{}, std::nullopt},
        {{{"b) select 1; --", "x\\'y"}}, "insert into t(RID,\"b) select 1; --\") values ('" + rid + "',E'x\\\\''y')"},
        {{{"Q\"x", "1"}}, "insert into t(RID,\"q\"\"x\") values ('" + rid + "','1')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(returnedRowInsert("t", rid, c.row), c.sql);
}

TEST(JsonCall, TimeOutRule)
{
    EXPECT_EQ(jsonServiceTimeoutMs(std::nullopt), 0);
    EXPECT_EQ(jsonServiceTimeoutMs(0), 0);
    EXPECT_EQ(jsonServiceTimeoutMs(7), 7000);
    EXPECT_EQ(jsonServiceTimeoutMs(3000000), 3000000000L);
    EXPECT_EQ(jsonServiceTimeoutMs(INT_MIN), static_cast<long>(INT_MIN) * 1000);
}

TEST(JsonCall, ExchangesWithThePeer)
{
    HttpPeer peer(R"({"routes": [{"path": "/rows", "body": "{\"r\":{\"name\":\"Иван\"}}"},
                   {"path": "/bad", "body": "Иван"},
                   {"path": "/empty", "status": 204},
                   {"path": "/fail", "status": 500, "body": "oops 'x'"},
                   {"path": "/gone", "status": 404, "body": "nope"}]})");
    const ParameterMap parameters = {{"b", {"1"}}, {"a", {"x", "y"}}};
    const struct {
        std::string path;
        Encoding encoding;
        std::string status;
        ReturnedRows rows;
    } cases[] = {
        {"/rows", UTF8, "HTTP 200 OK\r\n", {{{"name", "Иван"}}}},
        {"/rows", Windows1251, "HTTP 200 OK\r\n", {{{"name", convert_utf8_to_windows1251("Иван")}}}},
        {"/bad", Windows1251, "Failed to parse JSON: Invalid value.\r\nJSON:" + convert_utf8_to_windows1251("Иван"), {}},
        {"/empty", UTF8, "Failed to parse JSON: The document is empty.\r\nJSON:", {}},
        {"/fail", UTF8, "HTTP 500 Internal Server Error\r\noops 'x'", {}},
        {"/gone", UTF8, peer.base() + "/gone" + "\r\nService method returned status: HTTP 404", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ReturnedRows rows;
        EXPECT_EQ(xp_call_json_service_inner(peer.base() + c.path, "X-A: 1", 5000, ServiceTls{}, c.encoding, parameters,
                                             rows, English),
                  c.status)
            << c.path;
        EXPECT_EQ(rows, c.rows) << c.path;
        const HttpPeerRequest request = peer.request(n++).value_or(HttpPeerRequest{});
        EXPECT_EQ(request.body, R"({"a":["x","y"],"b":"1"})");
        const std::vector<std::string> lines = requestLines(request);
        EXPECT_EQ(lines.front(), "POST " + c.path + " HTTP/1.1");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
                  (std::vector<std::string>{"X-A:  1", "Content-Type: application/json", "Content-Length: 23"}));
    }
    RefusingPort refusing;
    ReturnedRows rows;
    EXPECT_EQ(xp_call_json_service_inner(refusing.url(), "", 5000, ServiceTls{}, UTF8, {}, rows, English)
                  .rfind(refusing.url() + "\r\nFailed to connect to service\r\nCouldn't connect to server", 0),
              0u);
}
