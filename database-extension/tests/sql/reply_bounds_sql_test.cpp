// What any peer may send back: replies nested deeper than a reader may go,
// replies without end, addresses of schemes other than HTTP(S). Every family
// of outbound calls answers on its connection and the server keeps running.
// Runs in a private /dev/shm: the signature check's worker queue names its
// semaphores system-wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <velto_test/files.h>

#include "http_peer.h"
#include "line_peer.h"
#include "pg_cluster.h"

using namespace qarn_test;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kTooDeep = "Failed to parse JSON: The document nests deeper than 512 levels.\r\nJSON:";

// {"r": and `depth` - 1 arrays, closed: `depth` levels in all.
std::string nestedReply(size_t depth)
{
    return "{\"r\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A route of the peer's configuration answering `body` (JSON-escaped here).
std::string route(const std::string& path, const std::string& body)
{
    std::string escaped;
    for (char c : body)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"path": ")" + path + R"(", "body": ")" + escaped + R"("})";
}

class ReplyBoundsSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\n");
        conn = cluster.connect();
        exec(conn.get(), "set qarn_test.lang = 'en'");
        for (const char* table : {"dbo.sys_sign", "dbo.sys_certificate", "dbo.sys_values"})
            exec(conn.get(), std::string("delete from ") + table);
        exec(conn.get(), "drop table if exists dbo.jres");
        exec(conn.get(), "create table dbo.jres(rid uuid, a text)");
        exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) values ('" + kRid +
                             "', 1, 0, 't', 's', 'c')");
        exec(conn.get(), "insert into dbo.sys_certificate(rid, id_up) values ('" + kRid + "', 1)");
    }
    std::optional<std::string> value(const std::string& sql) { return scalar(conn.get(), sql); }

    // The signature families against the peer at `base`: each answers as
    // it answers a failed call and keeps a text beginning with `failure`
    // where it keeps failures.
    void expectSignatureFamiliesKeep(const std::string& base, const std::string& failure)
    {
        const struct {
            std::string call;
            std::string result;
            std::string written;
        } families[] = {
            {"select xp_checkdigt02('" + kRid + "', '" + base + "', 0, 0, 5, 0, 0, 0)", "0",
             "select error from dbo.sys_sign"},
            {"select xp_getcertinfo('" + kRid + "', '" + base + "', 0, 5, 0, 0, 0)", "-3",
             "select error from dbo.sys_certificate"},
            {"select xp_getfeaturelist('" + kRid + "', '" + base + "', 5, 0, 0, 0)", "0",
             "select varchar from dbo.sys_values where code = 'ERROR'"},
            {"select xp_assemblesignature('" + kRid + "', '" + base + "', 5, 0, 0, 0)", "-3",
             "select error from dbo.sys_sign"},
        };
        for (const auto& f : families) {
            const Outcome o = run(conn.get(), f.call);
            ASSERT_TRUE(o.ok) << f.call << ": " << o.error;
            EXPECT_EQ(o.first(), f.result) << f.call;
            const std::string written = value(f.written).value_or("");
            EXPECT_EQ(written.rfind(failure, 0), 0u) << f.written << ": " << written;
            exec(conn.get(), "update dbo.sys_sign set error = null");
        }
    }
    Outcome callJsonService(const std::string& url, int timeoutSeconds = 5)
    {
        return run(conn.get(), "select xp_call_json_service($1::uuid, 'dbo.jres', $2, '', 0, $3::int4, 0, 0, 0)",
                   {kRid, url, std::to_string(timeoutSeconds)});
    }

    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(ReplyBoundsSql, DeepRepliesAreRefusedInEveryFamily)
{
    const std::string deep = nestedReply(300000);
    HttpPeer peer("{\"routes\": [" + route("/json", deep) + "," + route("/CheckDataSign", deep) + "," +
                  route("/GetCertInfo", deep) + "," + route("/GetFeatureList", deep) + "," +
                  route("/AssembleSignature", deep) + "," + route("/deepest", nestedReply(512)) + "," +
                  route("/beyond", nestedReply(513)) + "]}");
    const std::string base = peer.base();
    const std::string excerpt = deep.substr(0, 200);
    EXPECT_EQ(callJsonService(base + "/json").first(), kTooDeep + excerpt);
    expectSignatureFamiliesKeep(base, kTooDeep);
    // The bound lies at 512 levels.
    EXPECT_EQ(callJsonService(base + "/deepest").first(), "HTTP 200 OK\r\n");
    EXPECT_EQ(callJsonService(base + "/beyond").first(), kTooDeep + nestedReply(513).substr(0, 200));
    EXPECT_EQ(value("select 1"), "1");
    EXPECT_EQ(cluster.signalledBackends(), "");
}

TEST_F(ReplyBoundsSql, OnlyHttpAndHttpsAreCalled)
{
    // The service address as a file: the client refuses it before reading.
    const Outcome soap = run(conn.get(), "select xp_call_service('file:///etc/hostname?asmx', '', '', '', '', '', '', "
                                         "'', 1, 'd', 0, '', '', '', '', '')");
    ASSERT_TRUE(soap.ok) << soap.error;
    EXPECT_EQ(soap.first()->rfind("<bpms_macro_answer> <param error=\"1\" errorsql=\"file:///etc/hostname?asmx/"
                                  "ExecuteMacro\r\nFailed to connect to service\r\nUnsupported protocol",
                                  0),
              0u)
        << *soap.first();
    for (const char* url : {"file:///etc/hostname", "file:///dev/zero", "dict://127.0.0.1:1/x", "gopher://127.0.0.1:1/"}) {
        const Outcome o = callJsonService(url);
        ASSERT_TRUE(o.ok) << url << ": " << o.error;
        EXPECT_EQ(o.first()->rfind(std::string(url) + "\r\nFailed to connect to service\r\nUnsupported protocol", 0), 0u)
            << *o.first();
    }
    EXPECT_EQ(value("select count(*) from dbo.jres"), "0");
}

// The kilobytes of a field of /proc/<pid>/status.
long statusKb(const std::string& pid, const std::string& field)
{
    const std::string status = velto_test::read_file("/proc/" + pid + "/status");
    const size_t at = status.find(field + ":");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1));
}

// A JSON object of `count` members "<prefix>k0000000": "v" ... after the
// members `first` (when given), escaped for a string of the peer's
// configuration.
std::string manyMembers(long count, const char* prefix = "", const std::string& first = "")
{
    std::string many = "{" + first;
    for (long i = 0; i < count; ++i) {
        char member[32];
        std::snprintf(member, sizeof member, "%s\\\"%sk%07ld\\\":\\\"v\\\"", i || !first.empty() ? "," : "",
                      prefix, i);
        many += member;
    }
    return many + "}";
}

// A route answering a JSON object of the given members followed by the
// member "pad": an array of `zeros` zeros, which no call uses.
std::string paddedRoute(const std::string& path, const std::string& members, long zeros)
{
    std::string escaped;
    for (char c : members)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"path": ")" + path + R"(", "parts": [["{)" + escaped + R"(,\"pad\":[0", 1], [",0", )" +
           std::to_string(zeros - 1) + R"(], ["]}", 1]]})";
}

// A signature service's reply costs the backend a few times its size, not a
// tree of every value in it: 16 MiB whose bulk is a member no call uses (an
// array of 8 million zeros), and 8 MiB of 500,000 text members, every one of
// which the feature list stores. Peak memory over the backend's size before
// the call, against the bytes of all its replies (two for the check of two
// signatures, read at once).
TEST_F(ReplyBoundsSql, SignatureRepliesCostAFewTimesTheirSize)
{
    constexpr long kZeros = 8L << 20;
    constexpr long kMembers = 500000;
    const std::string many = manyMembers(kMembers);
    HttpPeer peer("{\"routes\": [" + paddedRoute("/CheckDataSign", R"("IsChainValid":"True")", kZeros) + "," +
                  paddedRoute("/GetCertInfo", R"("subject":"S")", kZeros) + "," +
                  paddedRoute("/GetFeatureList", R"("F":"1")", kZeros) + "," +
                  paddedRoute("/AssembleSignature", R"("hash":"H")", kZeros) + "," +
                  R"({"path": "/many/GetFeatureList", "body": ")" + many + "\"}]}");
    const long paddedBytes = 2 * kZeros + 30;
    const long manyBytes = 15 * kMembers + 1;
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) values ('" + kRid +
                         "', 2, 0, 't', 's', 'c')");
    const std::string base = peer.base();
    const struct {
        std::string call;
        long replyBytes;
        std::string written; // a query of what the call wrote
        std::string expected;
    } calls[] = {
        {"select xp_getcertinfo('" + kRid + "', '" + base + "', 0, 60, 0, 0, 0)", paddedBytes,
         "select string_agg(subject, ',') from dbo.sys_certificate", "S"},
        {"select xp_getfeaturelist('" + kRid + "', '" + base + "', 60, 0, 0, 0)", paddedBytes,
         "select string_agg(code || '=' || varchar, ',') from dbo.sys_values", "F=1"},
        {"select xp_assemblesignature('" + kRid + "', '" + base + "', 60, 0, 0, 0)", paddedBytes,
         "select string_agg(hash, ',' order by id) from dbo.sys_sign", "H,H"},
        {"select xp_checkdigt02('" + kRid + "', '" + base + "', 0, 0, 60, 0, 0, 0)", 2 * paddedBytes,
         "select string_agg(checkchain, ',' order by id) from dbo.sys_sign", "OK,OK"},
        {"select xp_getfeaturelist('" + kRid + "', '" + base + "/many', 60, 0, 0, 0)", manyBytes,
         "select count(distinct code) || ' ' || min(code) || ' ' || max(code) || ' ' || min(varchar) "
         "from dbo.sys_values where code <> 'F'",
         "500000 k0000000 k0499999 v"},
    };
    for (const auto& c : calls) {
        Connection fresh = cluster.connect();
        exec(fresh.get(), "select xp_getversion()");
        const std::string pid = scalar(fresh.get(), "select pg_backend_pid()").value_or("0");
        const long before = statusKb(pid, "VmRSS");
        const long sharedBefore = statusKb(pid, "RssShmem");
        const Outcome o = run(fresh.get(), c.call);
        // Pages of the server's shared buffers that the rows written went
        // to are no memory of the call's.
        const long peak = statusKb(pid, "VmHWM") - (statusKb(pid, "RssShmem") - sharedBefore);
        EXPECT_TRUE(o.ok) << c.call << ": " << o.error;
        EXPECT_EQ(o.first(), "0") << c.call;
        EXPECT_EQ(value(c.written), c.expected) << c.call;
        EXPECT_LT((peak - before) * 1024.0 / c.replyBytes, 6.0) << c.call << ": " << (peak - before) / 1024 << " MiB";
    }
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// A row of the JSON service's answer with more members than its table has
// columns is refused before any statement names them, and counted as a row
// not stored: 100,000 members (1.5 MB) cost the backend a few times their
// size, not a statement of 100,000 columns for the server to parse. Members
// whose names no insert takes (they hold an apostrophe) cost no more: the
// row's one column is written, the others are never copied.
TEST_F(ReplyBoundsSql, ARowWiderThanItsTableIsRefusedBeforeItsStatement)
{
    constexpr long kMembers = 100000;
    const struct {
        const char* path;
        std::string row;
        const char* status;
        const char* stored;
    } cases[] = {
        {"/wide", manyMembers(kMembers), "HTTP 200 OK\r\nRows of the answer not stored: 1/1", "0"},
        {"/unnamed", manyMembers(kMembers, "'", "\\\"a\\\":\\\"x\\\""), "HTTP 200 OK\r\n", "1"},
    };
    std::string routes;
    for (const auto& c : cases)
        routes += std::string(routes.empty() ? "" : ", ") + R"({"path": ")" + c.path + R"(", "body": "{\"r\":)" +
                  c.row + "}\"}";
    HttpPeer peer(R"({"routes": [)" + routes + "]}");
    for (const auto& c : cases) {
        exec(conn.get(), "delete from dbo.jres");
        // The row unescaped, in {"r": ...}.
        const long replyBytes = std::count_if(c.row.begin(), c.row.end(), [](char b) { return b != '\\'; }) + 6;
        Connection fresh = cluster.connect();
        exec(fresh.get(), "set qarn_test.lang = 'en'");
        exec(fresh.get(), "select xp_getversion()");
        const std::string pid = scalar(fresh.get(), "select pg_backend_pid()").value_or("0");
        const long before = statusKb(pid, "VmRSS");
        const Outcome o = run(fresh.get(), "select xp_call_json_service($1::uuid, 'dbo.jres', $2, '', 0, 60, 0, 0, 0)",
                              {kRid, peer.base() + c.path});
        const long peak = statusKb(pid, "VmHWM");
        EXPECT_EQ(o.first(), c.status) << c.path << ": " << o.error;
        EXPECT_EQ(value("select count(*) from dbo.jres"), c.stored) << c.path;
        EXPECT_LT((peak - before) * 1024.0 / replyBytes, 6.0) << c.path << ": " << (peak - before) / 1024 << " MiB";
    }
}

// The signing server's reply of many short lines costs the backend a few
// times its size, not strings and statements per line: lines of an unknown
// name, of a column written already, Subject and HTML lines. About 60 kB,
// which arrive at once (the reply ends where the bytes stop coming).
TEST_F(ReplyBoundsSql, ALineReplyOfManyLinesCostsAFewTimesItsSize)
{
    const std::string kinds = "\\r\\nUnknown: y\\r\\nCHECKCHAIN: x\\r\\nSubject: O=o= CN=c\\r\\nHTML: h";
    std::string reply = "CHECKCHAIN: OK";
    long replyBytes = 14;
    while (replyBytes < 60000) {
        reply += kinds;
        replyBytes += static_cast<long>(kinds.size()) - 4 * 2;
    }
    reply += "\\r\\nSUBJECTSN: end";
    replyBytes += 16;
    // The first connection warms the backend with one line of each kind.
    LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK)" + kinds + R"("}}, {"replies": {"CHECK": ")" + reply +
                  "\"}}]");
    Connection fresh = cluster.connect();
    const std::string call = "select xp_checkdigt01('" + kRid + "', '" + peer.address() + "', '', 0, '', 0, '')";
    exec(fresh.get(), call);
    const std::string pid = scalar(fresh.get(), "select pg_backend_pid()").value_or("0");
    const long before = statusKb(pid, "VmRSS");
    const long sharedBefore = statusKb(pid, "RssShmem");
    EXPECT_EQ(scalar(fresh.get(), call), "0");
    const long peak = statusKb(pid, "VmHWM") - (statusKb(pid, "RssShmem") - sharedBefore);
    // The whole reply was read.
    EXPECT_EQ(value("select concat_ws('|', checkchain, subjectsn, error) from dbo.sys_sign"), "OK|end");
    EXPECT_LT((peak - before) * 1024.0 / replyBytes, 6.0) << (peak - before) << " KiB";
}

// The largest VmSize (KiB) of the backend `pid` while `sql` runs on `conn`,
// over its VmSize before; the outcome in `outcome`.
long addressSpaceGrowth(PGconn* conn, const std::string& pid, const std::string& sql, Outcome& outcome)
{
    const long before = statusKb(pid, "VmSize");
    long largest = before;
    std::atomic<bool> done{false};
    std::thread call([&] {
        outcome = run(conn, sql);
        done = true;
    });
    while (!done) {
        largest = std::max(largest, statusKb(pid, "VmSize"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    call.join();
    return largest - before;
}

// A reply that announces a gigabyte and sends five bytes takes no more of
// the backend's address space than a short reply does: room is taken as the
// bytes come, not on the peer's word (on a server that does not overcommit
// memory, a gigabyte per transfer, ten at once in the signature check, would
// be taken from every other session while the peer waits).
TEST_F(ReplyBoundsSql, AnAnnouncedLengthTakesNoRoomBeforeTheBytesCome)
{
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) select '" + kRid +
                         "', g, 0, 't', 's', 'c' from generate_series(2, 10) g");
    HttpPeer peer(R"({"routes": [{"path": "/json", "body": "{\"a\":"},
                                 {"path": "/CheckDataSign", "body": "{\"a\":"},
                                 {"path": "/lie/json", "body": "{\"a\":", "length": 1073741823, "linger": 1.5},
                                 {"path": "/lie/CheckDataSign", "body": "{\"a\":", "length": 1073741823,
                                  "linger": 1.5}]})");
    const struct {
        std::string warm;
        std::string lying;
    } calls[] = {
        {"select xp_call_json_service('" + kRid + "', 'dbo.jres', '" + peer.base() + "/json', '', 0, 30, 0, 0, 0)",
         "select xp_call_json_service('" + kRid + "', 'dbo.jres', '" + peer.base() + "/lie/json', '', 0, 30, 0, 0, 0)"},
        {"select xp_checkdigt02('" + kRid + "', '" + peer.base() + "', 0, 0, 30, 0, 0, 0)",
         "select xp_checkdigt02('" + kRid + "', '" + peer.base() + "/lie', 0, 0, 30, 0, 0, 0)"},
    };
    for (const auto& c : calls) {
        Connection fresh = cluster.connect();
        exec(fresh.get(), "set qarn_test.lang = 'en'");
        // The first call maps what any call of its kind maps (the workers'
        // memory arenas among it).
        exec(fresh.get(), c.warm);
        const std::string pid = scalar(fresh.get(), "select pg_backend_pid()").value_or("0");
        Outcome outcome;
        const long growth = addressSpaceGrowth(fresh.get(), pid, c.lying, outcome);
        EXPECT_TRUE(outcome.ok) << c.lying << ": " << outcome.error;
        EXPECT_LT(growth, 256 * 1024) << c.lying << ": " << growth / 1024 << " MiB";
    }
    EXPECT_NE(value("select string_agg(distinct error, '|') from dbo.sys_sign").value_or("").find("partial file"),
              std::string::npos);
}

// Where the memory runs out while replies come (the backend's address space
// limited to 512 MiB more than it maps, replies without end), each transfer
// fails as any other does: every signature of the check keeps its failure,
// none is left as if never checked, the call answers as it does for a
// transfer that failed, and the server runs on.
TEST_F(ReplyBoundsSql, RepliesThatOutgrowTheMemoryAreFailures)
{
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) select '" + kRid +
                         "', g, 0, 't', 's', 'c' from generate_series(2, 10) g");
    // The ten replies of the check come at once.
    HttpPeer together(R"({"routes": [{"path": "/CheckDataSign", "stream": true}], "hold": {"until": 10, "max": 60}})");
    HttpPeer endless(R"({"routes": [{"path": "/json", "stream": true}]})");
    Connection fresh = cluster.connect();
    exec(fresh.get(), "set qarn_test.lang = 'en'");
    exec(fresh.get(), "select qarn_t_limit_address_space(512 << 20)");
    const Outcome check =
        run(fresh.get(), "select xp_checkdigt02('" + kRid + "', '" + together.base() + "', 0, 0, 60, 0, 0, 0)");
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.first(), "0");
    EXPECT_EQ(value("select string_agg(id::text, ',' order by id) from dbo.sys_sign where error is null or error "
                    "not like 'Failed to connect to EDS checking service%Out of memory%'"),
              std::nullopt);
    const Outcome json = run(fresh.get(), "select xp_call_json_service('" + kRid + "', 'dbo.jres', '" +
                                              endless.base() + "/json', '', 0, 60, 0, 0, 0)");
    EXPECT_TRUE(json.ok) << json.error;
    EXPECT_EQ(json.first().value_or("").rfind(endless.base() + "/json\r\nFailed to connect to service\r\nOut of memory", 0),
              0u)
        << json.first().value_or("");
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// A reply the transfer could hold but the reading of it cannot (a 64 MiB
// text the call keeps, the backend's address space limited to a little
// more than it maps, at several limits), on a worker of the signature check
// and on the backend: the signature keeps the failure, or the call ends
// with the server's error; never a signature left as if never checked,
// never a crash of the backend.
TEST_F(ReplyBoundsSql, AReplyTooLargeToReadIsAFailure)
{
    auto keeping = [](const std::string& path, const std::string& head, const std::string& tail = R"(\"})") {
        return R"({"path": ")" + path + R"(", "parts": [[")" + head + R"(", 1], ["m", 67108864], [")" + tail + R"(", 1]]})";
    };
    HttpPeer peer("{\"routes\": [" + keeping("/CheckDataSign", R"({\"IsChainValid\":\"True\",\"ChainMessage\":\")") + "," +
                  keeping("/GetCertInfo", R"({\"subject\":\")") + "," + keeping("/json", R"({\"r\":{\"a\":\")", R"(\"}})") +
                  "]}");
    const std::string unreachable = "http://127.0.0.1:1";
    const struct {
        std::string call; // with the address at @
        bool onWorker;
        int step; // MiB between the limits tried, from 128 to 320
    } calls[] = {
        {"select xp_getcertinfo('" + kRid + "', '@', 0, 60, 0, 0, 0)", false, 192},
        {"select xp_call_json_service('" + kRid + "', 'dbo.jres', '@/json', '', 0, 60, 0, 0, 0)", false, 192},
        {"select xp_checkdigt02('" + kRid + "', '@', 0, 0, 60, 0, 0, 0)", true, 64},
    };
    auto at = [](std::string call, const std::string& address) { return call.replace(call.find('@'), 1, address); };
    for (const auto& c : calls) {
        for (int mib = 128; mib <= 320; mib += c.step) {
            exec(conn.get(), "update dbo.sys_sign set error = null, checkchain = null, checkchainstatus = null");
            Connection fresh = cluster.connect();
            exec(fresh.get(), "set qarn_test.lang = 'en'");
            // What any such call maps (the workers, their memory arenas) is
            // mapped before the limit.
            exec(fresh.get(), at(c.call, unreachable));
            exec(fresh.get(), "select qarn_t_limit_address_space(" + std::to_string(mib) + "::int8 << 20)");
            const Outcome o = run(fresh.get(), at(c.call, peer.base()));
            fresh.reset();
            if (!o.ok) {
                // The server's own error, not the end of the backend.
                ASSERT_FALSE(o.sqlState.empty()) << c.call << ", " << mib << " MiB: the backend ended " << o.error;
                continue;
            }
            if (!c.onWorker)
                continue;
            EXPECT_EQ(o.first(), "0") << mib << " MiB";
            const std::string row = value("select coalesce(checkchain, '') || '|' || coalesce(left(error, 41), '') "
                                          "from dbo.sys_sign").value_or("");
            EXPECT_TRUE(row == "OK|" || row == "|Failed to connect to EDS checking service") << mib << " MiB: " << row;
        }
    }
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// The transfer's time-out is no race with the gigabyte, however busy the
// machine: only a transfer the bound never stops meets it (and then the
// answer names the time-out, not the write that the bound refused).
TEST_F(ReplyBoundsSql, RepliesStopAtOneGigabyte)
{
    HttpPeer peer(R"({"routes": [{"path": "/endless", "stream": true}]})");
    const Outcome o = callJsonService(peer.base() + "/endless", 500);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.first()->rfind(peer.base() + "/endless\r\nFailed to connect to service\r\n"
                                             "Failed writing received data to disk/application",
                               0),
              0u)
        << *o.first();
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// The bytes as a route of the peer's configuration sends them.
std::string hexRoute(const std::string& path, const std::string& bytes, int status = 200)
{
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0x0F];
    }
    return R"({"path": ")" + path + R"(", "status": )" + std::to_string(status) + R"(, "hex": ")" + hex + R"("})";
}

// Peer bytes the database cannot read as text (not UTF-8, or a NUL) become
// no result and no stored text in any family: each answers as it answers a
// reply it cannot read, and every table written loads back through COPY.
TEST_F(ReplyBoundsSql, PeerBytesTheDatabaseCannotReadAreNeverStored)
{
    const std::string bad = std::string("ok\xff\xfe", 4) + std::string(1, '\0') + "tail\xc0\xaf";
    HttpPeer peer("{\"routes\": [" + hexRoute("/ExecuteMacro", bad) + "," +
                  hexRoute("/svc.asmx", "<r><ExecuteMacroResult>a\xc3</ExecuteMacroResult></r>") + "," +
                  hexRoute("/GetServiceInfo", bad) + "," + hexRoute("/fail", bad, 500) + "," +
                  hexRoute("/fail/ExecuteMacro", bad, 500) + "," + hexRoute("/fail/GetChannelInfo", bad, 500) + "," +
                  hexRoute("/json", "{\"rows\":[{\"a\":\"1\"},{\"a\":\"\xff\xfez\xc3\"}]}") + "," +
                  hexRoute("/jsonnul", "{\"rows\":[{\"a\":\"1\\u0000\xff\"}]}") + "," +
                  hexRoute("/CheckDataSign", "{\"IsChainValid\":\"True\",\"ChainMessage\":\"\xff\"}") + "," +
                  hexRoute("/GetCertInfo", "{\"SUBJECT\":\"\xff\"}") + "," +
                  hexRoute("/GetFeatureList", "{\"F1\":\"x\xfe\"}") + "," +
                  hexRoute("/AssembleSignature", "{\"SIGNATURE\":\"\xc0\xaf\"}") + "]}");
    const std::string base = peer.base();
    const std::string unstorable = "\r\nService reply holds text the database cannot store";
    const std::string invalid = "Failed to parse JSON: Invalid encoding in string.\r\nJSON:";
    const struct {
        std::string call;
        std::string answer;
    } answers[] = {
        {"select xp_call_service('" + base + "', '', '', '', '', '', '', '', 5, 'd', 0, '', '', '', '', '')",
         "<bpms_macro_answer> <param error=\"1\" errorsql=\"" + base + "/ExecuteMacro" + unstorable +
             "\"/> </bpms_macro_answer>"},
        {"select xp_call_service('" + base + "/svc.asmx', '', '', '', '', '', '', '', 5, 'd', 0, '', '', '', '', '')",
         "<bpms_macro_answer> <param error=\"1\" errorsql=\"" + base + "/svc.asmx/ExecuteMacro" + unstorable +
             "\"/> </bpms_macro_answer>"},
        {"select xp_call_service('" + base + "/fail', '', '', '', '', '', '', '', 5, 'd', 0, '', '', '', '', '')",
         "<bpms_macro_answer> <param error=\"1\" errorsql=\"" + base +
             "/fail/ExecuteMacro\r\nService method returned status: HTTP 500" + unstorable + "\"/> </bpms_macro_answer>"},
        {"select xp_rms_getserviceinfo('" + base + "', 5, 0, 0, 0)", base + "/GetServiceInfo" + unstorable},
        {"select xp_rms_getchannelinfo('" + base + "/fail', 'v', 5, 0, 0, 0)",
         "HTTP 500 Internal Server Error" + unstorable},
        {"select xp_call_json_service('" + kRid + "', 'dbo.jres', '" + base + "/json', '', 0, 5, 0, 0, 0)",
         invalid + "{\"rows\":[{\"a\":\"1\"},{\"a\":\""},
        {"select xp_call_json_service('" + kRid + "', 'dbo.jres', '" + base + "/jsonnul', '', 0, 5, 0, 0, 0)",
         "Failed to parse JSON: Invalid encoding in string.\r\nJSON:{\"rows\":[{\"a\":\"1\\u0000"},
        {"select xp_call_json_service('" + kRid + "', 'dbo.jres', '" + base + "/fail', '', 0, 5, 0, 0, 0)",
         "HTTP 500 Internal Server Error" + unstorable},
    };
    for (const auto& a : answers) {
        const Outcome o = run(conn.get(), a.call);
        ASSERT_TRUE(o.ok) << a.call << ": " << o.error;
        EXPECT_EQ(o.first(), a.answer) << a.call;
    }
    EXPECT_EQ(value("select count(*) from dbo.jres"), "0");

    // The signature families keep the reply's failure where they keep
    // failures.
    expectSignatureFamiliesKeep(base, invalid);
    EXPECT_EQ(value("select count(*) from dbo.sys_certificate where subject is not null"), "0");
    EXPECT_EQ(value("select count(*) from dbo.sys_values where code = 'F1'"), "0");

    // What the calls wrote reads back as the server reads a dump.
    const std::string dump = cluster.serverDir("dump") + "/table.copy";
    for (const char* table : {"dbo.sys_sign", "dbo.sys_certificate", "dbo.sys_values", "dbo.jres"}) {
        exec(conn.get(), std::string("copy ") + table + " to '" + dump + "'");
        exec(conn.get(), std::string("create temp table reloaded (like ") + table + ")");
        exec(conn.get(), "copy reloaded from '" + dump + "'");
        EXPECT_EQ(value("select count(*) from reloaded"), value(std::string("select count(*) from ") + table)) << table;
        exec(conn.get(), "drop table reloaded");
    }
    EXPECT_EQ(cluster.signalledBackends(), "");
}

} // namespace
