// Every call that can run long answers the server's statement time-out and
// cancel with the server's own error, soon, and without a crash of its
// backend. Runs in a private /dev/shm: the JSON signature check's worker
// queue names its semaphores system-wide.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include <velto_test/files.h>

#include "http_peer.h"
#include "line_peer.h"
#include "pg_cluster.h"
#include "unanswering_port.h"

using namespace qarn_test;
namespace fs = std::filesystem;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";
// When runInterrupted interrupts a call, and how long after that the call
// may take to end.
constexpr double kInterruptAfter = 1.0;
constexpr double kAnswerWithin = 3.0;

// The ways of ending a call from outside and the server's error of each.
struct Way {
    Interrupt how;
    const char* error;
};
const Way kTimeOut{Interrupt::StatementTimeout, "canceling statement due to statement timeout"};
const Way kCancel{Interrupt::Cancel, "canceling statement due to user request"};
const Way kTerminate{Interrupt::Terminate, "terminating connection due to administrator command"};

class CancelSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\n");
        conn = cluster.connect();
    }

    // Runs the call once per way of ending it from outside; each ends with
    // the server's error within kAnswerWithin seconds of the interrupt, on a
    // connection that stays usable.
    void expectInterruptible(const std::string& what, const std::string& sql,
                             const std::function<void(PGconn*)>& prepare = {})
    {
        const Way ways[] = {kTimeOut, kCancel};
        for (const auto& way : ways) {
            if (prepare)
                prepare(conn.get());
            const InterruptedCall call = runInterrupted(conn.get(), sql, way.how);
            EXPECT_EQ(call.outcome.error, way.error) << what;
            EXPECT_EQ(call.outcome.sqlState, "57014") << what;
            EXPECT_LT(call.seconds, kInterruptAfter + kAnswerWithin) << what;
            EXPECT_EQ(scalar(conn.get(), "select 1"), "1") << what;
        }
        EXPECT_EQ(cluster.signalledBackends(), "") << what;
    }

    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(CancelSql, PatternsThatBacktrackForMinutes)
{
    const std::string text = "'" + std::string(40, 'a') + "'";
    expectInterruptible("repeated group", "select xp_parse_tab_inner('" + kRid + "', '', '', '', " + text +
                                              ", '(a*)*b', '', false)");
    expectInterruptible("repeats after repeats",
                        "select xp_parse_tab_inner('" + kRid + "', '', '', '', repeat('a', 3000), "
                        "'a*a*a*a*a*a*b', '', false)");
    // Termination ends the session, not the server.
    const InterruptedCall ended = runInterrupted(conn.get(), "select xp_parse_tab_inner('" + kRid + "', '', '', '', " +
                                                                 text + ", '(a*)*b', '', false)",
                                                 Interrupt::Terminate);
    EXPECT_EQ(ended.outcome.error, kTerminate.error);
    EXPECT_LT(ended.seconds, kInterruptAfter + kAnswerWithin);
    EXPECT_EQ(cluster.signalledBackends(), "");
}

TEST_F(CancelSql, DeclensionAgainstALargePad)
{
    const fs::path dir = cluster.serverDir("large-pad");
    cluster.serverDir("large-pad/zvlib");
    std::string pad = "\n";
    for (int i = 0; i < 2000000; ++i)
        pad += "zzzzzzzz|x\n";
    velto_test::write_file(dir / "zvlib/userreplacepad.txt", pad);
    expectInterruptible("declension", "select xp_sklonstr(repeat('ab ', 2600), 2)", [&](PGconn* c) {
        exec(c, "set zv.libdir = '" + dir.string() + "'");
    });
}

// Files named by a call or a setting that are no regular files (a named
// pipe without its other end) are never waited for, and a lock that another
// process holds is waited for in slices that answer the time-out and cancel.
TEST_F(CancelSql, FilesAndLocksOfOthersNeverHoldTheCall)
{
    const fs::path dir = cluster.serverDir("others");
    const fs::path pads = cluster.serverDir("others/zvlib");
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    for (const fs::path& pipe : {dir / "chunked", pads / "userreplacepad.txt"}) {
        ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0) << pipe;
        ASSERT_EQ(chown(pipe.c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    velto_test::write_file(pads / "replacepad.txt", "\nа|ы\n");
    exec(conn.get(), "set zv.libdir = '" + dir.string() + "'");
    const struct {
        const char* what;
        std::string sql;
        const char* answer;
    } calls[] = {
        {"chunks of a pipe", "select xp_chunkfile('" + (dir / "chunked").string() + "')", "1"},
        {"declension with a pipe for the user pad", "select xp_sklonstr('мама', 2)", "мамы"},
    };
    for (const auto& c : calls) {
        const InterruptedCall call = runInterrupted(conn.get(), c.sql, Interrupt::StatementTimeout,
                                                    InterruptPlan{"10s", ""});
        EXPECT_EQ(call.outcome.first(), c.answer) << c.what << ": " << call.outcome.error;
    }
    // The user pad's directory locked by another process.
    fs::remove(pads / "userreplacepad.txt");
    const int locked = open(pads.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    expectInterruptible("adding a rule while another holds the pads' lock", "select xp_sklonadd('а|ы')",
                        [&](PGconn* c) { exec(c, "set zv.libdir = '" + dir.string() + "'"); });
    close(locked);
}

// A name server that takes every query and answers none, on port 53 of a
// loopback address of its own; /etc/resolv.conf names it while it lives.
// Only where /etc is the namespace runner's overlay: the real file is never
// touched.
class SilentNameServer {
public:
    SilentNameServer()
    {
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);)
            if (line.find(" /etc ") != std::string::npos && line.find(" - overlay ") != std::string::npos)
                private_ = true;
        if (!private_)
            return;
        std::random_device random;
        address_ = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 250) + "." +
                   std::to_string(1 + random() % 250);
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error("no name server at " + address_);
        velto_test::write_file("/etc/resolv.conf", "nameserver " + address_ + "\noptions timeout:5 attempts:2\n");
    }
    ~SilentNameServer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool inPrivateEtc() const { return private_; }

private:
    bool private_ = false;
    std::string address_;
    int fd_ = -1;
};

// A host whose lookup never ends: the signing server's lookup and the HTTP
// client's (on its resolver thread) answer the time-out and the cancel all
// the same, instead of holding the call for the resolver's own time-outs.
TEST_F(CancelSql, AHostLookupThatNeverEnds)
{
    SilentNameServer dns;
    if (!dns.inPrivateEtc())
        GTEST_SKIP() << "/etc is no private overlay here";
    exec(conn.get(), "delete from dbo.sys_sign");
    exec(conn.get(), "delete from dbo.sys_certificate");
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) values ('" + kRid +
                         "', 1, 0, 't', 's', 'c')");
    exec(conn.get(), "insert into dbo.sys_certificate(rid, id_up) values ('" + kRid + "', 1)");
    const std::string host = "sign.stalls.test";
    expectInterruptible("xp_checkdigt01",
                        "select xp_checkdigt01('" + kRid + "', '" + host + ":3847', '', 0, '', 0, '')");
    expectInterruptible("xp_getcertinfo", "select xp_getcertinfo('" + kRid + "', 'http://" + host + "', 0, 0, 0, 0, 0)");
    expectInterruptible("xp_checkdigt02",
                        "select xp_checkdigt02('" + kRid + "', 'http://" + host + "', 0, 0, 0, 0, 0, 0)");
}

TEST_F(CancelSql, OutboundCallsToAPeerThatNeverAnswers)
{
    HttpPeer peer(R"({"routes": [{"path": "/ExecuteMacro", "delay": 3600}, {"path": "/json", "delay": 3600},
                                 {"path": "/GetServiceInfo", "delay": 3600}, {"path": "/GetCertInfo", "delay": 3600},
                                 {"path": "/CheckDataSign", "delay": 3600}]})");
    const std::string base = peer.base();
    exec(conn.get(), "delete from dbo.sys_sign");
    exec(conn.get(), "delete from dbo.sys_certificate");
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) values ('" + kRid +
                         "', 1, 0, 't', 's', 'c')");
    exec(conn.get(), "insert into dbo.sys_certificate(rid, id_up) values ('" + kRid + "', 1)");
    // Time-out 0 is no limit in each of them.
    const struct {
        const char* what;
        std::string sql;
    } calls[] = {
        {"xp_call_service", "select xp_call_service('" + base + "', '', '', '', '', '', '', '', 0, 'd', 0, '', '', "
                            "'', '', '')"},
        {"xp_call_json_service", "select xp_call_json_service('" + kRid + "', 'x', '" + base +
                                     "/json', '', 0, 0, 0, 0, 0)"},
        {"xp_rms_getserviceinfo", "select xp_rms_getserviceinfo('" + base + "', 0, 0, 0, 0)"},
        {"xp_getcertinfo", "select xp_getcertinfo('" + kRid + "', '" + base + "', 0, 0, 0, 0, 0)"},
        {"xp_checkdigt02", "select xp_checkdigt02('" + kRid + "', '" + base + "', 0, 0, 0, 0, 0, 0)"},
    };
    for (const auto& c : calls)
        expectInterruptible(c.what, c.sql);
}

TEST_F(CancelSql, ASigningServerThatNeverAnswers)
{
    LinePeer peer(R"([{"replies": {"STRS": "@silent"}}])");
    exec(conn.get(), "delete from dbo.sys_sign");
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid + "', 1, 't', 's')");
    // Each wait of the dialogue may last the default 60 s.
    expectInterruptible("xp_checkdigt01",
                        "select xp_checkdigt01('" + kRid + "', '" + peer.address() + "', '', 0, '', 0, '')");
}

// Signing servers that never let a wait or a read end: the connect never
// completes, bytes come without a line end (now and then, so that every wait
// sees data, or as fast as they go), or complete lines come as fast as they
// go. Each call ends within kAnswerWithin seconds of the time-out, cancel or
// termination; those the reply's bound ends may end sooner.
TEST_F(CancelSql, SigningServersThatHoldTheCall)
{
    exec(conn.get(), "delete from dbo.sys_sign");
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid + "', 1, 't', 's')");
    UnansweringPort unanswering;
    LinePeer trickle(R"([{"greeting": "@trickle x"}])");
    LinePeer stream(R"([{"greeting": "@stream x"}])");
    LinePeer lines(R"([{"greeting": "@stream OK: x\r\n"}])");
    const struct {
        const char* what;
        std::string address;
        bool held; // the call cannot end before the interrupt
    } peers[] = {
        {"connect never completes", unanswering.address(), true},
        {"no line end, now and then", trickle.address(), true},
        {"no line end, as fast as it goes", stream.address(), false},
        {"lines without end", lines.address(), false},
    };
    const Way ways[] = {kTimeOut, kCancel, kTerminate};
    for (const auto& peer : peers) {
        for (const auto& way : ways) {
            const InterruptedCall call = runInterrupted(
                conn.get(), "select xp_checkdigt01('" + kRid + "', '" + peer.address + "', '', 0, '', 0, '')", way.how);
            EXPECT_LT(call.seconds, kInterruptAfter + kAnswerWithin) << peer.what;
            if (peer.held) {
                EXPECT_EQ(call.outcome.error, way.error) << peer.what;
            }
            if (way.how == Interrupt::Terminate)
                conn = cluster.connect();
            EXPECT_EQ(scalar(conn.get(), "select 1"), "1") << peer.what;
        }
    }
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// The feature list's members are put in order of their names once the
// reply is read: millions of them take seconds, and a cancel in that time is
// answered within the same bound. The cancel comes once the reply is read,
// when the backend's memory has stopped growing.
TEST_F(CancelSql, OrderingTheMembersOfAFeatureListAnswersACancel)
{
    constexpr long kMembers = 4000000;
    HttpPeer peer(R"({"routes": [{"path": "/GetFeatureList", "parts": [["{\"a\":\"\"", 1], [",\"a\":\"\"", )" +
                  std::to_string(kMembers - 1) + R"(], ["}", 1]]}]})");
    const std::string pid = scalar(conn.get(), "select pg_backend_pid()").value_or("0");
    const auto rssKb = [&pid] {
        const std::string status = velto_test::read_file("/proc/" + pid + "/status");
        return std::stol(status.substr(status.find("VmRSS:") + 6));
    };
    using Clock = std::chrono::steady_clock;
    const long before = rssKb();
    Outcome outcome;
    std::atomic<bool> done{false};
    Clock::time_point ended;
    std::thread call([&] {
        outcome = run(conn.get(), "select xp_getfeaturelist('" + kRid + "', '" + peer.base() + "', 600, 0, 0, 0)");
        ended = Clock::now();
        done = true;
    });
    // Read: at least the members' packed bytes (a length, a name, a length
    // each) are held, and nothing more comes for 300 ms.
    long last = before;
    Clock::time_point grew = Clock::now();
    while (!done && (last - before < kMembers * 9 / 1024 || Clock::now() - grew < std::chrono::milliseconds(300))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = rssKb();
        if (now > last) {
            last = now;
            grew = Clock::now();
        }
    }
    ASSERT_FALSE(done) << "the call ended before it was cancelled: " << outcome.error;
    const Clock::time_point cancelled = Clock::now();
    exec(cluster.connect().get(), "select pg_cancel_backend(" + pid + ")");
    call.join();
    EXPECT_EQ(outcome.error, kCancel.error);
    EXPECT_LT(std::chrono::duration<double>(ended - cancelled).count(), kAnswerWithin);
    EXPECT_EQ(scalar(conn.get(), "select 1"), "1");
}

// A cancel or time-out while the call writes its rows (each in a
// subtransaction of its own) ends the call with the server's error, and the
// rows written before it go with the call's transaction. A trigger that
// sleeps holds the call in that phase; a sequence (which no rollback undoes)
// shows the phase was reached.
TEST_F(CancelSql, AnInterruptWhileRowsAreWrittenEndsTheCall)
{
    exec(conn.get(), "create sequence dbo.reached");
    exec(conn.get(), "create function dbo.sleep_on_mark() returns trigger language plpgsql as $$ "
                     "begin if new.mark then perform nextval('dbo.reached'); perform pg_sleep(30); end if; "
                     "return new; end $$");
    // The JSON service's rows, the first one slow.
    exec(conn.get(), "create table dbo.answers(rid uuid, a text, mark bool)");
    exec(conn.get(), "create trigger slow before insert on dbo.answers for each row execute function "
                     "dbo.sleep_on_mark()");
    HttpPeer peer(R"({"routes": [{"path": "/rows",
                      "body": "{\"r\":[{\"a\":\"1\"},{\"a\":\"2\",\"mark\":\"t\"},{\"a\":\"3\"}]}"}]})");
    // The signing server's statements, the second one slow.
    LinePeer signer("[{}]");
    exec(conn.get(), "alter table dbo.sys_sign add column mark bool");
    exec(conn.get(), "create trigger slow before update on dbo.sys_sign for each row when (new.qarnwversion is not "
                     "null) execute function dbo.sleep_on_mark()");
    const struct {
        const char* what;
        std::string sql;
        std::string written; // what the call's transaction wrote, gone with it
    } calls[] = {
        {"xp_call_json_service",
         "select xp_call_json_service('" + kRid + "', 'dbo.answers', '" + peer.base() + "/rows', '', 0, 0, 0, 0, 0)",
         "select count(*) from dbo.answers"},
        {"xp_checkdigt01",
         "select xp_checkdigt01('" + kRid + "', '" + signer.address() + "', '', 0, '', 0, '')",
         "select count(certserverversion) from dbo.sys_sign"},
    };
    const Way ways[] = {kTimeOut, kCancel};
    for (const auto& c : calls) {
        for (const auto& way : ways) {
            exec(conn.get(), "delete from dbo.answers");
            exec(conn.get(), "delete from dbo.sys_sign");
            exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature, mark) values ('" + kRid +
                                 "', 1, 't', 's', true)");
            exec(conn.get(), "select setval('dbo.reached', 1, false)");
            const InterruptedCall call =
                runInterrupted(conn.get(), c.sql, way.how, InterruptPlan{"2s", "PgSleep"});
            EXPECT_EQ(call.outcome.sqlState, "57014") << c.what << ": " << call.outcome.error
                                                       << call.outcome.first().value_or("");
            EXPECT_EQ(call.outcome.error, way.error) << c.what;
            EXPECT_LT(call.afterInterrupt, kAnswerWithin) << c.what;
            EXPECT_EQ(scalar(conn.get(), "select is_called from dbo.reached"), "t") << c.what;
            EXPECT_EQ(scalar(conn.get(), c.written), "0") << c.what;
        }
    }
    EXPECT_EQ(cluster.signalledBackends(), "");
}

} // namespace
