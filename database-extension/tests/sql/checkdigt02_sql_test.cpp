// xp_checkdigt02 against a scripted HTTP peer. Runs in a private /dev/shm:
// the worker queue's semaphore names are system-wide.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <velto_test/files.h>

#include "http_peer.h"
#include "pg_cluster.h"

using namespace qarn_test;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";

// Collects the names in /dev/shm that begin with sem.qarn_named_semaphore; rfind with position 0
// only matches at the start, so it is a prefix test. An empty result after a pool run means the
// worker queue left no named semaphore behind.
std::vector<std::string> semaphoreFiles()
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("sem.qarn_named_semaphore", 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class CheckDigT02Sql : public ::testing::Test {
protected:
    // The setting lives on this connection only, and every error text compared below is in
    // English.
    void SetUp() override { exec(conn.get(), "set qarn_test.lang = 'en'"); }
    // Every block uses the same kRid, so the rows, parameters and debug notes of the block before
    // must go first, or they would be checked and counted again.
    void reset()
    {
        exec(conn.get(), "delete from dbo.sys_sign");
        exec(conn.get(), "delete from dbo.sys_values");
        exec(conn.get(), "delete from dbo.sys_sign_debug");
    }
    // (id, text, signature, hash, cert, sigtype, encoding, timestamp)
    void row(int id, const std::string& text, const std::string& signature, const std::string& more = "'', '', 0, 0, ''")
    {
        // text and signature are placed between single quotes and more is pasted as raw SQL, so
        // callers pass no quote in the first two and exactly the five remaining values, in the
        // order hash, cert, sigtype, encoding, timestamp.
        exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature, hash, cert, sigtype, encoding, "
                         "\"timestamp\") values ('" + kRid + "', " + std::to_string(id) + ", '" + text + "', '" +
                             signature + "', " + more + ")");
    }
    Outcome check(const std::string& address, int dataType = 0, int debug = 0)
    {
        // The SQL places debug as $3 and dataType as $4, the reverse of this method's parameter
        // order.
        return run(conn.get(), "select xp_checkdigt02($1::uuid, $2, $3::int4, $4::int4, 5, 0, 0, 0)",
                   {kRid, address, std::to_string(debug), std::to_string(dataType)});
    }
    std::optional<std::string> rows(const std::string& expression)
    {
        // Gives one "id:value" item per row, joined by commas in id order, for example
        // "1:OK,2:FAIL". A NULL expression makes the whole item NULL and string_agg skips it,
        // which is why callers wrap nullable columns in coalesce.
        return scalar(conn.get(), "select string_agg(id || ':' || " + expression + ", ',' order by id) from dbo.sys_sign");
    }
    // Initialised when the fixture is built, so it is already open when SetUp runs.
    Connection conn = PgCluster::instance().connect();
};

TEST_F(CheckDigT02Sql, RequestsAndReplies)
{
    // No rows: no request.
    {
        HttpPeer peer("{}");
        reset();
        EXPECT_EQ(check(peer.base()).first(), "0");
        EXPECT_EQ(peer.requestCount(), 0);
    }
    // DataType 0 with cookies and a parameter; what the reply writes.
    {
        // The reply is meant to show each mapping: "True" becomes OK, "No" becomes FAIL, a null
        // ChainMessage leaves its column NULL, Fio is HTML-escaped, ExtendedInfo is kept as sent,
        // and Other writes nothing.
        HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "status": 200, "body":
            "{\"IsChainValid\": \"True\", \"ChainMessage\": null, \"IsMathValid\": \"No\", \"Fio\": \"O'Brien <x>\",
              \"ExtendedInfo\": \"<b>it's</b>\", \"Other\": 5}"}]})");
        reset();
        // The codePage value goes into the body after hash and cert. p1 is added at the end, after
        // ValidationTime. The cookies come back as a header with each pair ending in a semicolon.
        exec(conn.get(), "insert into dbo.sys_values values ('" + kRid + "', 'cookies', 'sid=abc; lang=ru'), ('" + kRid +
                             "', 'p1', 'v1'), ('" + kRid + "', 'codePage', '866')");
        // A non-empty hash and cert appear in the body, and the timestamp comes back as
        // ValidationTime next to CheckEnhanced.
        row(1, "doc", "sig", "'h', 'c', 8, 0, '2024-01-01'");
        EXPECT_EQ(check(peer.base()).first(), "0");
        const auto r = peer.request(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->requestLine, "POST /CheckDataSign HTTP/1.1");
        EXPECT_EQ(r->body, R"({"data":"doc","signature":"sig","hash":"h","cert":"c","codePage":"866",)"
                           R"("CheckEnhanced":true,"ValidationTime":"2024-01-01","p1":"v1"})");
        EXPECT_EQ(r->headers, (std::vector<std::string>{"Accept: */*", "Content-Length: " + std::to_string(r->body.size()),
                                                        "Content-Type: application/json;charset=utf-8",
                                                        "Cookie: lang=ru; sid=abc;", "Host: " + peer.base().substr(7)}));
        EXPECT_EQ(rows("checkchain || '|' || coalesce(checkchainstatus, '-') || '|' || checksignature || '|' || "
                       "subjectname || '|' || html || '|' || coalesce(error, '-')"),
                  "1:OK|-|FAIL|O'Brien &lt;x&gt;|<b>it's</b>|-");
    }
    // Windows-1251 rows and file links.
    {
        HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "body": "{}"}, {"path": "/CheckFileSign", "body": "{}"}]})");
        reset();
        // Encoding 1251 makes the text go out as Windows-1251 bytes, with codePage "1251" and a
        // matching charset. The hash and cert are empty and are left out of the body.
        row(1, "Иван", "s", "'', '', 0, 1251, ''");
        EXPECT_EQ(check(peer.base()).first(), "0");
        const auto r = peer.request(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "{\"data\":\"\xC8\xE2\xE0\xED\",\"signature\":\"s\",\"codePage\":\"1251\"}");
        EXPECT_NE(std::find(r->headers.begin(), r->headers.end(), "Content-Type: application/json;charset=windows-1251"),
                  r->headers.end());
        reset();
        // This peer already served one request, so the file request is number 1. With dataType 1
        // the text and signature go into the query string: the file path is percent-encoded (":"
        // as %3A, "\" as %5C, space as %20) and the signature is not. The body carries cert even
        // when it is empty.
        row(1, "C:\\dir\\f 1.txt", "0123abcd-0000-0000-0000-00000000ABCD", "'h', '', 0, 0, ''");
        EXPECT_EQ(check(peer.base(), 1).first(), "0");
        const auto f = peer.request(1);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->requestLine, "POST /CheckFileSign?fileLink=C%3A%5Cdir%5Cf%201.txt&signLink="
                                  "0123abcd-0000-0000-0000-00000000ABCD HTTP/1.1");
        EXPECT_EQ(f->body, R"({"cert":"","hash":"h"})");
    }
    // Failures stay in their own rows; the others get their results.
    {
        // Each route picks a row by a substring of its request body. The last route has no such
        // condition and catches the rest.
        HttpPeer peer(R"({"routes": [
            {"path": "/CheckDataSign", "contains": "s500", "status": 500, "body": "broken"},
            {"path": "/CheckDataSign", "contains": "s404", "status": 404, "body": "missing"},
            {"path": "/CheckDataSign", "contains": "s204", "status": 204},
            {"path": "/CheckDataSign", "contains": "sarr", "body": "[1]"},
            {"path": "/CheckDataSign", "contains": "snum", "body": "{\"Fio\": 5}"},
            {"path": "/CheckDataSign", "body": "{\"Message\": \"fine\"}"}]})");
        reset();
        row(1, "t", "s500");
        row(2, "t", "s404");
        row(3, "t", "s204");
        row(4, "t", "sarr");
        row(5, "t", "snum");
        row(6, "t", "ok");
        EXPECT_EQ(check(peer.base()).first(), "0");
        // A 500 reply keeps its body after CRLF, while a 404 keeps only the status. An empty body
        // or a JSON value that is not the expected object ends up as "Failed to parse JSON"
        // followed by the raw text. A Message field becomes the row's error, and each row's
        // failure stays in that row.
        EXPECT_EQ(rows("error"),
                  "1:EDS checking service returned status: HTTP 500\r\nbroken,"
                  "2:EDS checking service returned status: HTTP 404,"
                  "3:Failed to parse JSON: The document is empty.\r\nJSON:,"
                  "4:Failed to parse JSON: Unexpected JSON shape.\r\nJSON:[1],"
                  "5:Failed to parse JSON: Unexpected JSON shape.\r\nJSON:{\"Fio\": 5},"
                  "6:fine");
    }
    // Nothing listens: the client's texts.
    {
        std::string address;
        {
            // The peer's scope closes its port before the call, so the kept address reaches
            // nothing that listens.
            HttpPeer gone("{}");
            address = gone.base();
        }
        reset();
        row(1, "t", "s");
        EXPECT_EQ(check(address).first(), "0");
        // The error holds the service text and the client's text on separate lines; split_part
        // takes the first and the second.
        EXPECT_EQ(scalar(conn.get(), "select split_part(error, E'\\r\\n', 1) || '|' || split_part(error, E'\\r\\n', 2) "
                                     "from dbo.sys_sign"),
                  "Failed to connect to EDS checking service|Couldn't connect to server");
    }
}

TEST_F(CheckDigT02Sql, PoolLimitsAndFailures)
{
    // Twelve rows, replies held until ten are open and a second more, in
    // which a pool without its bound would open the eleventh: ten at once,
    // never more.
    {
        // With twelve rows, ten requests stay open until the peer sees ten at once. The settle
        // second leaves time for an eleventh to open if the limit did not hold, so maxOpen must
        // stay at exactly 10.
        HttpPeer peer(R"({"hold": {"until": 10, "max": 60, "settle": 1},
                          "routes": [{"path": "/CheckDataSign", "body": "{\"IsChainValid\": \"True\"}"}]})");
        reset();
        for (int id = 1; id <= 12; ++id)
            row(id, "t", "s" + std::to_string(id));
        EXPECT_EQ(check(peer.base()).first(), "0");
        EXPECT_EQ(peer.maxOpen(), 10);
        EXPECT_EQ(peer.requestCount(), 12);
        EXPECT_EQ(scalar(conn.get(), "select count(*) from dbo.sys_sign where checkchain = 'OK'"), "12");
        EXPECT_TRUE(semaphoreFiles().empty());
    }
    // Debug rows of the tasks and the calling thread; the dump with masked cookies.
    {
        HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "body": "{\"IsChainValid\": \"True\"}"}]})");
        reset();
        exec(conn.get(), "insert into dbo.sys_values values ('" + kRid + "', 'cookies', 'sid=secret')");
        row(1, "t", "s");
        // Debug level 1 writes three notes for the pool and task, plus one WHILE iteration note
        // linked to row 1.
        EXPECT_EQ(check(peer.base(), 0, 1).first(), "0");
        EXPECT_EQ(scalar(conn.get(), "select count(*) from dbo.sys_sign_debug where note in "
                                     "('xp_checkdigt02 - inside run() start', 'xp_checkdigt02 - inside run() end', "
                                     "'xp_checkdigt02 - after PervServicePool.submit(pTask);')"),
                  "3");
        EXPECT_EQ(scalar(conn.get(), "select count(*) from dbo.sys_sign_debug where note like 'WHILE iteration%' "
                                     "and link_doc = 1"),
                  "1");
        // Debug level 2 writes the dump file. The cookie value must appear only masked, as
        // sid=***, and the secret must never appear.
        EXPECT_EQ(check(peer.base(), 0, 2).first(), "0");
        const std::string dump = velto_test::read_file(PgCluster::instance().dataDir() + "/qarn_postgre_log.log");
        EXPECT_NE(dump.find("cookieString=\nsid=***;\n"), std::string::npos);
        EXPECT_EQ(dump.find("secret"), std::string::npos);
        EXPECT_NE(dump.find("before exit PervServiceTask.run  tmpQuery = UPDATE dbo.SYS_SIGN SET CHECKCHAIN = 'OK'"),
                  std::string::npos);
    }
    // Every semaphore name taken: a server error before any request.
    {
        HttpPeer peer("{}");
        reset();
        row(1, "t", "s");
        std::vector<std::string> taken;
        // Takes names 0 through 100, 101 files, so no name is free. They are removed afterwards so
        // later runs can find free names again.
        for (int i = 0; i <= 100; ++i) {
            taken.push_back("/dev/shm/sem.qarn_named_semaphore" + std::to_string(i));
            close(open(taken.back().c_str(), O_CREAT | O_WRONLY, 0600));
        }
        const Outcome o = check(peer.base());
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, "no free semaphore name for the worker queue");
        EXPECT_EQ(peer.requestCount(), 0);
        for (const std::string& name : taken)
            unlink(name.c_str());
    }
    // Cookies become a header line: a line break in them ends the call
    // before any request.
    for (const char* cookies : {"sid=a\r\nX-Injected: yes", "sid=a\rb", "sid\n=a"}) {
        // A CR alone, an LF alone and a CRLF are each refused before any request.
        HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "body": "{}"}]})");
        reset();
        row(1, "t", "s");
        run(conn.get(), "insert into dbo.sys_values values ($1, 'cookies', $2)", {kRid, cookies});
        const Outcome o = check(peer.base());
        EXPECT_FALSE(o.ok) << cookies;
        EXPECT_EQ(o.error, "Invalid service parameter cookies: it holds a line break") << cookies;
        EXPECT_EQ(peer.requestCount(), 0) << cookies;
    }
    // Column questions that fail are all reported; the rows are checked all the same.
    {
        HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "body": "{}"}]})");
        reset();
        row(1, "t", "s");
        // With dbo.col_length gone, each of the four column questions fails and its statement is
        // added to the error followed by CRLF. The single request is still made.
        exec(conn.get(), "drop function dbo.col_length(text, text)");
        const Outcome o = check(peer.base());
        std::string expected;
        for (const char* column : {"hash", "cert", "sigtype", "encoding"})
            expected += std::string("select case when dbo.col_length('dbo.SYS_SIGN', '") + column +
                        "') is not null then 1 else 0 end\r\n";
        EXPECT_EQ(o.error, expected);
        EXPECT_EQ(peer.requestCount(), 1);
    }
    // NULL RID, wrong argument count.
    const Outcome nullRid = run(conn.get(), "select xp_checkdigt02(null, '', 0, 0, 0, 0, 0, 0)");
    // A NULL RID returns -1 and raises a warning notice instead of an error.
    EXPECT_EQ(nullRid.first(), "-1");
    EXPECT_NE(nullRid.notices.find("WARNING: Invalid value of argument RID"), std::string::npos);
    // The wrong-arity entry point names the argument count and its source file in the error.
    const Outcome arity = run(conn.get(), "select xp_checkdigt02_wrong_arity(null)");
    EXPECT_EQ(arity.error, "Error: function expects 8 arguments");
    EXPECT_EQ(arity.sourceFile, "xp_checkdig.cpp");
}

} // namespace
