// xp_call_json_service against the scripted HTTP peer: the request from
// dbo.SYS_VALUES, the reply's rows in the caller's table, and names and
// values from the reply that must stay data.
#include <gtest/gtest.h>

#include <velto_test/files.h>

#include "http_peer.h"
#include "refusing_port.h"
#include "pg_cluster.h"

using namespace qarn_test;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";

class CallJsonServiceSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\n");
        conn = cluster.connect();
        exec(conn.get(), "set qarn_test.lang = 'en'");
        exec(conn.get(), "drop table if exists dbo.jres, dbo.victim, dbo.jshort");
        exec(conn.get(), "create table dbo.jres(rid uuid, b int4, c text)");
        exec(conn.get(), "create table dbo.victim(x int4)");
    }
    Outcome call(const std::string& url, const std::string& table = "dbo.jres", const std::string& headers = "",
                 int debug = 0)
    {
        return run(conn.get(), "select xp_call_json_service($1::uuid, $2, $3, $4, $5::int4, 5, null, null, null)",
                   {kRid, table, url, headers, std::to_string(debug)});
    }
    std::string rows(const std::string& table = "dbo.jres")
    {
        return scalar(conn.get(), "select coalesce(string_agg(concat_ws('|', b::text, c), ';' order by b, c), '') from " +
                                      table)
            .value_or("NULL");
    }
    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(CallJsonServiceSql, RequestRowsAndStatusTexts)
{
    HttpPeer peer(R"({"routes": [{"path": "/rows", "body": "{\"r\":[{\"b\":5,\"c\":\"s\"},{\"c\":null},{\"x'y\":\"1\"}]}"},
                   {"path": "/one", "body": "{\"r\":{\"B\":\"7\",\"C\":{\"n\":[1]}}}"},
                   {"path": "/fail", "status": 500, "body": "oops"},
                   {"path": "/gone", "status": 404, "body": "nope"},
                   {"path": "/empty", "status": 204}]})");
    exec(conn.get(), "insert into dbo.sys_values values ('" + kRid + "', 'b', '1'), ('" + kRid + "', 'a', 'x'), ('" +
                         kRid + "', 'a', 'y'), ('" + kRid + "', 'n', null), ('other', 'z', 'z')");

    // The body from dbo.SYS_VALUES, exact header lines, the rows written.
    EXPECT_EQ(call(peer.base() + "/rows", "dbo.jres", "X-Trace: abc\ncontent-type:text/plain").first(), "HTTP 200 OK\r\n");
    const HttpPeerRequest request = peer.request(0).value_or(HttpPeerRequest{});
    EXPECT_EQ(request.body, R"({"a":["x","y"],"b":"1"})");
    std::vector<std::string> lines = requestLines(request);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end() - 1),
              (std::vector<std::string>{"X-Trace:  abc", "content-type: text/plain", "Content-Type: application/json"}));
    EXPECT_EQ(rows(), "5|s;");

    // An exact Content-Type replaces the default; dbo.JRes names dbo.jres;
    // the debug flag reports each insert.
    const Outcome debug = call(peer.base() + "/one", "dbo.JRes", "Content-Type:text/json", 1);
    EXPECT_EQ(debug.first(), "HTTP 200 OK\r\n");
    lines = requestLines(peer.request(1).value_or(HttpPeerRequest{}));
    EXPECT_EQ(lines[3], "Content-Type: text/json");
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(debug.notices, "NOTICE: insert query:\ninsert into \"dbo\".\"jres\"(RID,\"b\",\"c\") values ('" + kRid +
                                 "','7','{\"n\":[1]}')\n");
    EXPECT_EQ(rows(), "5|s;7|{\"n\":[1]};");

    const struct {
        std::string path;
        std::string status;
    } cases[] = {
        {"/fail", "HTTP 500 Internal Server Error\r\noops"},
        {"/gone", peer.base() + "/gone" + "\r\nService method returned status: HTTP 404"},
        {"/empty", "Failed to parse JSON: The document is empty.\r\nJSON:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(peer.base() + c.path).first(), c.status) << c.path;
    EXPECT_EQ(rows(), "5|s;7|{\"n\":[1]};");

    // A NULL RID: a warning, '' and no request.
    const Outcome noRid = run(conn.get(), "select xp_call_json_service(null, 'dbo.jres', $1, '', 0, 5, 0, 0, 0)",
                              {peer.base() + "/rows"});
    EXPECT_EQ(noRid.first(), "");
    EXPECT_EQ(noRid.notices, "WARNING: Invalid value of argument RID\n");
    EXPECT_EQ(peer.requestCount(), 5);

    const Outcome wrong = run(conn.get(), "select xp_call_json_service_wrong_arity(null)");
    EXPECT_EQ(wrong.error, "Error: function expects 9 arguments");
    EXPECT_EQ(wrong.sourceFile, "xp_call_json_service.cpp");
}

TEST_F(CallJsonServiceSql, ReplyNamesAndValuesStayData)
{
    HttpPeer peer(R"({"routes": [{"path": "/name", "body": "{\"r\":{\"b) select rid,b from dbo.jres; drop table dbo.victim; --\":\"1\"}}"},
                   {"path": "/row", "body": "{\"r\":{\"b\":\"3\"}}"},
                   {"path": "/slash", "body": "{\"r\":{\"b\":\"4\",\"c\":\"a\\\\'b\"}}"},
                   {"path": "/long", "body": "{\"r\":[{\"c\":\"toolong\"},{\"c\":\"ok\"}]}"}]})");
    exec(conn.get(), "create table dbo.jshort(rid uuid, c varchar(3))");

    // A column name from the reply: the insert fails as a missing column.
    const std::string oneNotStored = "HTTP 200 OK\r\nRows of the answer not stored: 1/1";
    EXPECT_EQ(call(peer.base() + "/name").first(), oneNotStored);
    // A table name that does not parse as a qualified name writes nothing.
    EXPECT_EQ(call(peer.base() + "/row",
                   "dbo.jres(rid) select rid from dbo.jres where false; drop table dbo.victim; insert into dbo.jres")
                  .first(),
              oneNotStored);
    EXPECT_EQ(scalar(conn.get(), "select count(*) from dbo.victim"), "0");
    EXPECT_EQ(rows(), "");

    // A backslash and apostrophe with standard_conforming_strings off.
    exec(conn.get(), "set standard_conforming_strings = off");
    EXPECT_EQ(call(peer.base() + "/slash").first(), "HTTP 200 OK\r\n");
    EXPECT_EQ(rows(), "4|a\\'b");
    exec(conn.get(), "set standard_conforming_strings = on");

    // A row the server rejects is rolled back alone, and counted.
    EXPECT_EQ(call(peer.base() + "/long", "dbo.jshort").first(),
              "HTTP 200 OK\r\nRows of the answer not stored: 1/2");
    EXPECT_EQ(scalar(conn.get(), "select string_agg(c, ',') from dbo.jshort"), "ok");
}

// A row may name as many columns as its table has (the RID among them); a
// row naming more is refused before its statement is built and counted as
// not stored, the others written.
TEST_F(CallJsonServiceSql, RowsWiderThanTheTableAreRefusedAndCounted)
{
    HttpPeer peer(R"({"routes": [{"path": "/rows", "body": "{\"r\":[{\"b\":1,\"c\":\"fits\"},
                     {\"b\":2,\"c\":\"wider\",\"d\":\"x\"},{\"c\":\"narrow\"}]}"}]})");
    EXPECT_EQ(call(peer.base() + "/rows").first(), "HTTP 200 OK\r\nRows of the answer not stored: 1/3");
    EXPECT_EQ(rows(), "1|fits;narrow");
    // The table's column count is the table's own, whatever its name's case.
    exec(conn.get(), "alter table dbo.jres add d text");
    EXPECT_EQ(call(peer.base() + "/rows", "dbo.JRES").first(), "HTTP 200 OK\r\n");
    EXPECT_EQ(rows(), "1|fits;1|fits;2|wider;narrow;narrow");
}

// Header lines end at LF; a CR left in a header would end it early for
// the peer and start one of the caller's making.
TEST_F(CallJsonServiceSql, ACarriageReturnInAHeaderIsRefused)
{
    HttpPeer peer(R"({"routes": [{"path": "/rows", "body": "{}"}]})");
    for (const char* block : {"X-A: 1\r\nX-B: 2", "X-A: 1\rX-Injected: yes", "X\r-A: 1", "X-A: 1\nX-B: 2\r\n"}) {
        const Outcome o = call(peer.base() + "/rows", "dbo.jres", block);
        EXPECT_FALSE(o.ok) << block;
        EXPECT_EQ(o.error, "Invalid value of argument 4 (header block): a header holds a carriage return") << block;
        EXPECT_EQ(o.sourceFile, "xp_call_json_service.cpp");
    }
    EXPECT_EQ(peer.requestCount(), 0);
    // A CR on a line that makes no header (no colon) sends nothing of it.
    EXPECT_EQ(call(peer.base() + "/rows", "dbo.jres", "X-A: 1\n\r\n").first(), "HTTP 200 OK\r\n");
    const std::vector<std::string> lines = requestLines(peer.request(0).value_or(HttpPeerRequest{}));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end() - 1),
              (std::vector<std::string>{"X-A:  1", "Content-Type: application/json"}));
}

} // namespace
