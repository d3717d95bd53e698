// xp_checkdigt01 against a scripted signing-server peer.
#include <gtest/gtest.h>

#include <velto_test/files.h>

#include "line_peer.h"
#include "pg_cluster.h"
#include "unanswering_port.h"

using namespace qarn_test;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";
const char* const kDefaultCheck = "CHECKCHAIN: OK\r\nSubject: O=Acme= CN=Ivanov\\, Ivan";

class CheckDigT01Sql : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replies wait at most two seconds.
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\nCertServerTimeout=2\n");
        conn = cluster.connect();
        exec(conn.get(), "create table dbo.victim(x int4)");
    }
    // Signature rows (text, signature) with ids from 1.
    void rows(const std::vector<std::pair<std::string, std::string>>& values)
    {
        exec(conn.get(), "delete from dbo.sys_sign");
        exec(conn.get(), "delete from dbo.sys_sign_debug");
        int id = 1;
        for (const auto& [text, signature] : values)
            run(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ($1, $2::int4, $3, $4)",
                {kRid, std::to_string(id++), text, signature});
    }
    Outcome check(const std::string& server, int flags = 0, const std::string& timeValue = "",
                  const std::string& parameters = "", int debug = 0, const std::string& version = "")
    {
        return run(conn.get(), "select xp_checkdigt01($1::uuid, $2, $3, $4::int4, $5, $6::int4, $7)",
                   {kRid, server, timeValue, std::to_string(flags), parameters, std::to_string(debug), version});
    }
    std::optional<std::string> column(const std::string& name, int id)
    {
        return scalar(conn.get(), "select " + name + " from dbo.sys_sign where id = " + std::to_string(id));
    }
    PgCluster& cluster = PgCluster::instance();
    Connection conn;
};

TEST_F(CheckDigT01Sql, DialogueAndWhatItWrites)
{
    // Every peer here answers: a wait that expires is a failure, however
    // long the 32 MiB text below takes on a busy machine.
    velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\nCertServerTimeout=300\n");
    // No rows: nothing is contacted.
    {
        LinePeer peer("[{}]");
        rows({});
        EXPECT_EQ(check(peer.address()).first(), "0");
        EXPECT_FALSE(peer.contacted(0));
    }
    // Flags 0, byte for byte; the reply's columns, the subject's names and the HTML.
    {
        LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nSubject: O=O'Brien= CN=Ivanov\\, Ivan\r\nHTML: <b>it's</b>"}}])");
        rows({{"line\r\n.dot", ".sig"}});
        EXPECT_EQ(check(peer.address()).first(), "0");
        EXPECT_EQ(peer.log(0), "STRS\r\nline\r\n..dot\r\n.\r\nSIGN\r\n..sig\r\n.\r\nB64OFF\r\nCRLOFF\r\nFINDOFF\r\nCHECK\r\n"
                               "QUIT\r\n");
        EXPECT_EQ(column("checkchain || '|' || organizationname || '|' || subjectname || '|' || html || '|' || "
                         "certserverversion || '|' || qarnwversion",
                         1),
                  "OK|O'Brien|Ivanov\\, Ivan|<b>it\"s</b>|SIGNSERVER 2.0|1.02");
        EXPECT_EQ(column("error", 1), std::nullopt);
    }
    // Every flag, TIME and the parameter lines; the time-stamp path; neither.
    const struct {
        int flags;
        const char* tail;
        const char* checkchain;
    } flagCases[] = {
        {0x1F, "TIME12:00\r\nB64ON\r\nCRLON\r\nFINDON\r\nMD5ON\r\nP1=a\r\n\nP2=b\r\nCHECK\r\nQUIT\r\n", "OK"},
        {0x60, "TIME12:00\r\nB64OFF\r\nCRLOFF\r\nFINDOFF\r\nADD TS\r\nQUIT\r\n", nullptr},
        {0x20, "TIME12:00\r\nB64OFF\r\nCRLOFF\r\nFINDOFF\r\nQUIT\r\n", nullptr},
    };
    for (const auto& c : flagCases) {
        LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK", "ADD": "OK: stamp\r\nDATA\r\n."}}])");
        rows({{"t", "s"}});
        EXPECT_EQ(check(peer.address(), c.flags, "12:00", "P1=a \n\nP2=b\n\n").first(), "0") << c.flags;
        EXPECT_EQ(peer.log(0), std::string("STRS\r\nt\r\n.\r\nSIGN\r\ns\r\n.\r\n") + c.tail) << c.flags;
        EXPECT_EQ(column("checkchain", 1), c.checkchain ? std::optional<std::string>(c.checkchain) : std::nullopt);
        EXPECT_EQ(column("qarnwversion", 1), "1.02");
    }
    // UPLOADSERVICE anywhere in the parameters: Windows-1251 bytes go out.
    {
        LinePeer peer("[{}]");
        rows({{"Иван", "Ж"}});
        const Outcome o = check(peer.address(), 0, "", "X UPLOADSERVICE y");
        EXPECT_EQ(o.first(), "0") << o.error;
        EXPECT_EQ(peer.log(0).substr(0, 24), "STRS\r\n\xC8\xE2\xE0\xED\r\n.\r\nSIGN\r\n\xC6\r\n");
    }
    // A 32 MiB text to a slowly reading peer arrives whole.
    {
        LinePeer peer(R"([{"slow": 0.3}])");
        rows({});
        exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid +
                             "', 1, repeat('a', 33554432), 's')");
        const Outcome o = check(peer.address());
        EXPECT_EQ(o.first(), "0") << o.error;
        EXPECT_EQ(peer.whole_log(0).size(), 6 + 33554432 + 5 + 6 + 6 + 8 + 8 + 9 + 7 + 6);
    }
    // A reply's rest held back: only what had arrived is written.
    {
        LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK@@SUBJECTSN: 1"}}])");
        rows({{"t", "s"}});
        EXPECT_EQ(check(peer.address()).first(), "0");
        EXPECT_EQ(column("coalesce(checkchain, '-') || coalesce(subjectsn, '-')", 1), "OK-");
    }
}

TEST_F(CheckDigT01Sql, FailuresAndTimeOuts)
{
    const std::string outdated = "Установлена устаревшая версия SIGNSERVER 1.9.\nОбратитесь к администратору сети.";
    const struct {
        const char* scripts;
        const char* version;
        bool refused;
        const char* host; // in place of the peer's address
        std::string error;
        std::string sent;
    } cases[] = {
        {"[{}]", "", false, "nohost.invalid", "Cannot resolve IP address", ""},
        {"[{}]", "", true, nullptr, "Cannot connect", ""},
        {R"([{"greeting": "@close"}])", "", false, nullptr, "Error get version", ""},
        {R"([{"replies": {"STRS": "ERR"}}])", "", false, nullptr, "Error set text (1)", "STRS\r\n"},
        {R"([{"greeting": "SIGNSERVER 1.9"}])", "2.0", false, nullptr, outdated, ""},
        {R"([{"replies": {"STRS": "@silent"}}])", "", false, nullptr, "Error set text (1)", "STRS\r\n"},
        {R"([{"replies": {"CHECK": "@silent"}}])", "", false, nullptr, "Error get result (time-out)",
         "STRS\r\nt\r\n.\r\nSIGN\r\ns\r\n.\r\nB64OFF\r\nCRLOFF\r\nFINDOFF\r\nCHECK\r\n"},
        // A reply without a line end is no reply once past 16 MiB.
        {R"([{"greeting": "@stream x"}])", "", false, nullptr, "Error get version", ""},
        {R"([{"replies": {"STRS": "@stream OK: "}}])", "", false, nullptr, "Error set text (1)", "STRS\r\n"},
        {R"([{"replies": {"CHECK": "@stream CHECKCHAIN: OK"}}])", "", false, nullptr,
         "Error get result (reply too long)",
         "STRS\r\nt\r\n.\r\nSIGN\r\ns\r\n.\r\nB64OFF\r\nCRLOFF\r\nFINDOFF\r\nCHECK\r\n"},
    };
    for (const auto& c : cases) {
        std::optional<LinePeer> peer(std::in_place, c.scripts);
        std::string address = c.host ? c.host : peer->address();
        if (c.refused)
            peer.reset(); // nothing listens on the port any more
        rows({{"t", "s"}, {"t2", "s2"}});
        EXPECT_EQ(check(address, 0, "", "", 0, c.version).first(), "0") << c.error;
        EXPECT_EQ(scalar(conn.get(), "select string_agg(distinct error, '|') from dbo.sys_sign"), c.error);
        if (peer) {
            EXPECT_EQ(peer->log(0), c.sent) << c.error;
        }
        EXPECT_EQ(column("certserverversion", 1), std::nullopt) << c.error;
    }

    // A connect that never completes ends at the time-out as a refused one.
    {
        UnansweringPort unanswering;
        rows({{"t", "s"}});
        EXPECT_EQ(check(unanswering.address()).first(), "0");
        EXPECT_EQ(scalar(conn.get(), "select string_agg(distinct error, '|') from dbo.sys_sign"), "Cannot connect");
    }
    // A peer closing or resetting at CHECK, or partway through its reply
    // line, has given no result: a failure like the time-out, and the status
    // of an earlier check is no answer.
    for (const char* ending : {"@close", "@reset ", "@reset CHECKCHAIN: OK", "@reset CHECKCHAIN: OK\\r"}) {
        LinePeer peer(std::string(R"([{"replies": {"CHECK": ")") + ending + "\"}}]");
        rows({{"t", "s"}, {"t2", "s2"}});
        exec(conn.get(), "update dbo.sys_sign set checkchain = 'VALID'");
        EXPECT_EQ(check(peer.address()).first(), "0") << ending;
        EXPECT_EQ(scalar(conn.get(), "select string_agg(id || ':' || coalesce(error, '-') || ':' || "
                                     "coalesce(checkchain, '-') || ':' || coalesce(certserverversion, '-'), ',' "
                                     "order by id) from dbo.sys_sign"),
                  "1:Error get result (connection closed):VALID:-,2:Error get result (connection closed):VALID:-")
            << ending;
    }
    // The second of three fails: the first keeps its results, all three get the error.
    {
        LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK"}}, {"replies": {"CRLOFF": "ERR"}}])");
        rows({{"t1", "s1"}, {"t2", "s2"}, {"t3", "s3"}});
        EXPECT_EQ(check(peer.address()).first(), "0");
        EXPECT_EQ(scalar(conn.get(), "select string_agg(id || ':' || coalesce(checkchain, '-') || ':' || error, ',' "
                                     "order by id) from dbo.sys_sign"),
                  "1:OK:Error set CRLON/OFF,2:-:Error set CRLON/OFF,3:-:Error set CRLON/OFF");
        EXPECT_FALSE(peer.contacted(2));
    }
    // Reply names are identifiers, never SQL: a name that is no column is
    // left out. Every statement the table rejects is reported.
    {
        LinePeer peer(R"([{"replies": {"CHECK": "checkchain = checkchain where false; drop table dbo.victim; --: x\r\nCHECKCHAIN: OK"}},
                          {"replies": {"CHECK": "SUBJECTSN: rejected"}}])");
        rows({{"t1", "s1"}, {"t2", "s2"}});
        exec(conn.get(), "alter table dbo.sys_sign add constraint no_rejected check (subjectsn <> 'rejected')");
        const Outcome o = check(peer.address());
        exec(conn.get(), "alter table dbo.sys_sign drop constraint no_rejected");
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.error, "UPDATE dbo.SYS_SIGN SET \"subjectsn\" =  'rejected' WHERE rid = '" + kRid + "' AND id =2\r\n");
        EXPECT_EQ(scalar(conn.get(), "select count(*) from dbo.victim"), "0");
    }
    // NULL RID, wrong argument count.
    const Outcome nullRid = run(conn.get(), "select xp_checkdigt01(null, '', '', 0, '', 0, '')");
    EXPECT_EQ(nullRid.first(), "-1");
    EXPECT_NE(nullRid.notices.find("WARNING: Invalid value of argument RID"), std::string::npos);
    const Outcome arity = run(conn.get(), "select xp_checkdigt01_wrong_arity(null)");
    EXPECT_EQ(arity.error, "Error: function expects 7 arguments");
    EXPECT_EQ(arity.sourceFile, "xp_checkdig.cpp");
}

// No wait of the dialogue outlasts CertServerTimeout (2 s here), however a
// peer drips its bytes: a reply without its line end, or a body read a
// little at a time, fails its step as a silent peer does. Without such a
// bound each of these would hold the call to the statement's time-out.
TEST_F(CheckDigT01Sql, APeerThatDripsFailsItsStep)
{
    exec(conn.get(), "set statement_timeout = '20s'");
    const struct {
        const char* scripts;
        int textBytes;
        const char* error;
    } cases[] = {
        {R"([{"greeting": "@trickle x"}])", 1, "Error get version"},
        {R"([{"replies": {"STRS": "@trickle OK: "}}])", 1, "Error set text (1)"},
        {R"([{"replies": {"CHECK": "@trickle CHECKCHAIN: OK"}}])", 1, "Error get result (time-out)"},
        // 64 MiB read at 10 MiB/s: every wait for room sees some.
        {R"([{"drip": [1048576, 0.1]}])", 64 << 20, "Server error. text not send (2)"},
    };
    for (const auto& c : cases) {
        LinePeer peer(c.scripts);
        rows({});
        exec(conn.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid + "', 1, repeat('a', " +
                             std::to_string(c.textBytes) + "), 's')");
        const Outcome o = check(peer.address());
        EXPECT_TRUE(o.ok) << c.error << ": " << o.error;
        EXPECT_EQ(o.first(), "0");
        EXPECT_EQ(column("error", 1), c.error);
    }
    exec(conn.get(), "reset statement_timeout");
}

// A CHECK reply may repeat its lines thousands of times within its 16 MiB:
// the rows end as one statement per line would leave them (the first line
// of a column, the last HTML and Subject lines), by a statement per column,
// not one per line.
TEST_F(CheckDigT01Sql, RepeatedLinesWriteEachColumnOnce)
{
    exec(conn.get(), "create table dbo.sign_updates(n int4)");
    exec(conn.get(), "insert into dbo.sign_updates values (0)");
    exec(conn.get(), "create function dbo.count_sign_update() returns trigger language plpgsql as "
                     "$$begin update dbo.sign_updates set n = n + 1; return null; end$$");
    exec(conn.get(), "create trigger count_updates after update on dbo.sys_sign for each statement "
                     "execute function dbo.count_sign_update()");
    std::string reply = "CHECKCHAIN: OK";
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        reply += "\\r\\nHTML: h" + n + "\\r\\nSubject: O=o" + n + "= CN=c" + n + "\\r\\nCHECKCHAIN: x" + n +
                 "\\r\\nUnknown: y";
    }
    LinePeer peer(R"([{"replies": {"CHECK": ")" + reply + "\"}}]");
    rows({{"t", "s"}});
    EXPECT_EQ(check(peer.address()).first(), "0");
    EXPECT_EQ(column("concat_ws('|', checkchain, html, organizationname, subjectname, error)", 1),
              "OK|h999|o999|c999");
    // The version, the module's version, the columns, the Subject's two
    // names and the HTML.
    EXPECT_LE(std::stoi(scalar(conn.get(), "select n from dbo.sign_updates").value_or("0")), 6);
}

// Everything a peer's reply puts into the database is Windows-1251 text
// converted to the database's encoding, in UTF8, LATIN1, WIN1251, SQL_ASCII,
// EUC_JP and KOI8R databases alike (UTF-8 in SQL_ASCII, as the application's
// clients write there). A name that is no column the reply may write (an unknown
// one, one the database cannot spell, one holding a NUL, a column not of a
// text type, a second line of the same column) is left out; a value or a
// greeting that is no such text (a byte Windows-1251 lacks, a NUL, a
// character the database's encoding lacks) is refused like a reply that
// never came: its text in ERROR of every row, the call answering 0. A
// greeting cut off by the time-out is none.
TEST_F(CheckDigT01Sql, PeerTextIsConvertedAndCheckedInEveryDatabaseEncoding)
{
    struct Expected {
        std::string error;   // in ERROR of both rows, "" none
        std::string written; // checkchain|subjectsn|certserverversion of row 1, bytes of the database
    };
    const std::string result = "Error get result (text the database cannot store)";
    const std::string version = "Error get version (text the database cannot store)";
    const Expected written{"", "OK|1|SIGNSERVER 2.0"};
    const Expected checkchainOnly{"", "OK||SIGNSERVER 2.0"};
    const Expected refusedResult{result, "||"};
    const Expected refusedVersion{version, "||"};
    const struct {
        const char* what;
        const char* scripts;
        Expected utf8;
        Expected latin1;
        Expected win1251;
        Expected sqlAscii;
        Expected eucJp;
        Expected koi8r;
    } cases[] = {
        {"unknown name", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nStatus: VALID\r\nSUBJECTSN: 1"}}])", written, written, written, written, written, written},
        {"name of Cyrillic letters", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\n\u00ff\u00fe: x\r\nSUBJECTSN: 1"}}])",
         written, written, written, written, written, written},
        {"name holding a NUL", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nab\u0000c: x\r\nSUBJECTSN: 1"}}])",
         written, written, written, written, written, written},
        {"name with a byte Windows-1251 lacks", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\na\u0098: x"}}])",
         checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly},
        {"columns not of a text type", R"([{"replies": {"CHECK": "ID: 7\r\nRID: x\r\nCHECKCHAIN: OK"}}])",
         checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly},
        {"the same column twice", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\ncheckchain: FAIL"}}])", checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly, checkchainOnly},
        {"value with a byte Windows-1251 lacks", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nSUBJECTSN: a\u0098b"}}])",
         refusedResult, refusedResult, refusedResult, refusedResult, refusedResult, refusedResult},
        {"value holding a NUL", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nSUBJECTSN: a\u0000b"}}])", refusedResult, refusedResult, refusedResult, refusedResult, refusedResult, refusedResult},
        {"HTML value with a byte Windows-1251 lacks", R"([{"replies": {"CHECK": "HTML: a\u0098b\r\nCHECKCHAIN: OK"}}])",
         refusedResult, refusedResult, refusedResult, refusedResult, refusedResult, refusedResult},
        {"Cyrillic value", R"([{"replies": {"CHECK": "CHECKCHAIN: OK\r\nSUBJECTSN: \u00c8\u00e2\u00e0\u00ed"}}])",
         {"", "OK|\\320\\230\\320\\262\\320\\260\\320\\275|SIGNSERVER 2.0"}, refusedResult,
         {"", "OK|\\310\\342\\340\\355|SIGNSERVER 2.0"},
         {"", "OK|\\320\\230\\320\\262\\320\\260\\320\\275|SIGNSERVER 2.0"},
         {"", "OK|\\247\\252\\247\\323\\247\\321\\247\\337|SIGNSERVER 2.0"},
         {"", "OK|\\351\\327\\301\\316|SIGNSERVER 2.0"}},
        {"greeting with a byte Windows-1251 lacks", R"([{"greeting": "1.0\u0098\u00ff"}])", refusedVersion, refusedVersion, refusedVersion, refusedVersion, refusedVersion, refusedVersion},
        {"greeting holding a NUL", R"([{"greeting": "1.0\u0000x"}])", refusedVersion, refusedVersion, refusedVersion, refusedVersion, refusedVersion, refusedVersion},
        {"Cyrillic greeting", R"([{"greeting": "\u00c2\u00e5\u00f0\u00f1\u00e8\u00ff 2.0"}])",
         {"", "OK||\\320\\222\\320\\265\\321\\200\\321\\201\\320\\270\\321\\217 2.0"}, refusedVersion,
         {"", "OK||\\302\\345\\360\\361\\350\\377 2.0"},
         {"", "OK||\\320\\222\\320\\265\\321\\200\\321\\201\\320\\270\\321\\217 2.0"},
         {"", "OK||\\247\\243\\247\\326\\247\\342\\247\\343\\247\\332\\247\\361 2.0"},
         {"", "OK||\\367\\305\\322\\323\\311\\321 2.0"}},
        {"greeting cut off by the time-out", R"([{"greeting": "@partial SIGNSERVER 2.0"}])", {"Error get version", "||"},
         {"Error get version", "||"}, {"Error get version", "||"}, {"Error get version", "||"}, {"Error get version", "||"}, {"Error get version", "||"}},
    };
    for (const char* encoding : {"UTF8", "LATIN1", "WIN1251", "SQL_ASCII", "EUC_JP", "KOI8R"}) {
        Connection db = cluster.connect("postgres", false, cluster.databaseIn(encoding));
        for (const auto& c : cases) {
            const std::string where = std::string(encoding) + ": " + c.what;
            const Expected& expected = encoding == std::string("UTF8")      ? c.utf8
                                       : encoding == std::string("LATIN1")  ? c.latin1
                                       : encoding == std::string("WIN1251") ? c.win1251
                                       : encoding == std::string("EUC_JP")  ? c.eucJp
                                       : encoding == std::string("KOI8R")   ? c.koi8r
                                                                            : c.sqlAscii;
            LinePeer peer(c.scripts);
            exec(db.get(), "delete from dbo.sys_sign");
            exec(db.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid + "', 1, 't', 's'), ('" +
                               kRid + "', 2, 't2', 's2')");
            const Outcome o =
                run(db.get(), "select xp_checkdigt01($1::uuid, $2, '', 0, '', 0, '')", {kRid, peer.address()});
            EXPECT_TRUE(o.ok) << where << ": " << o.error;
            EXPECT_EQ(o.first(), "0") << where;
            EXPECT_EQ(scalar(db.get(), "select string_agg(distinct coalesce(error, ''), '|') from dbo.sys_sign"),
                      expected.error)
                << where;
            // Bytes with the high bit set shown as octal escapes.
            EXPECT_EQ(scalar(db.get(), "select concat_ws('|', coalesce(checkchain, ''), "
                                       "coalesce(encode(textsend(subjectsn), 'escape'), ''), "
                                       "coalesce(encode(textsend(certserverversion), 'escape'), '')) "
                                       "from dbo.sys_sign where id = 1"),
                      expected.written)
                << where;
        }
        // A refused version is told in text of the database: in English
        // where it has no Cyrillic letters.
        {
            LinePeer peer(R"([{"greeting": "SIGNSERVER 1.9"}])");
            exec(db.get(), "set client_encoding = 'UTF8'");
            exec(db.get(), "delete from dbo.sys_sign");
            exec(db.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ('" + kRid + "', 1, 't', 's')");
            const Outcome o = run(db.get(), "select xp_checkdigt01($1::uuid, $2, '', 0, '', 0, '2.0')",
                                  {kRid, peer.address()});
            EXPECT_EQ(o.first(), "0") << encoding << ": " << o.error;
            EXPECT_EQ(scalar(db.get(), "select error from dbo.sys_sign"),
                      encoding == std::string("LATIN1")
                          ? "An outdated version is installed: SIGNSERVER 1.9.\nContact the network administrator."
                          : "Установлена устаревшая версия SIGNSERVER 1.9.\nОбратитесь к администратору сети.")
                << encoding;
        }
        // With UPLOADSERVICE the texts go out in Windows-1251, from whatever
        // encoding the database keeps them in.
        if (encoding != std::string("LATIN1")) {
            LinePeer peer("[{}]");
            exec(db.get(), "set client_encoding = 'UTF8'");
            exec(db.get(), "delete from dbo.sys_sign");
            run(db.get(), "insert into dbo.sys_sign(rid, id, text, signature) values ($1, 1, 'Иван', 'Ж')", {kRid});
            EXPECT_EQ(scalar(db.get(), "select xp_checkdigt01($1::uuid, $2, '', 0, 'UPLOADSERVICE ', 0, '')",
                             {kRid, peer.address()}),
                      "0");
            EXPECT_EQ(peer.log(0).substr(0, 24), "STRS\r\n\xC8\xE2\xE0\xED\r\n.\r\nSIGN\r\n\xC6\r\n") << encoding;
        }
    }
}

// The time value becomes a protocol line of its own: a line break in it
// would send lines of the caller's making. The call is refused whole.
TEST_F(CheckDigT01Sql, ATimeValueHoldsNoLineBreak)
{
    for (const char* timeValue : {"20260101\r\nQUIT", "x\nCHECK", "12:00\r"}) {
        LinePeer peer("[{}]");
        rows({{"t", "s"}});
        const Outcome o = check(peer.address(), 0, timeValue);
        EXPECT_FALSE(o.ok) << timeValue;
        EXPECT_EQ(o.error, "Invalid value of argument 3 (time value): it holds a line break") << timeValue;
        EXPECT_EQ(o.sourceFunction, "xp_checkdigt01");
        EXPECT_FALSE(peer.contacted(0)) << timeValue;
        EXPECT_EQ(column("coalesce(error, '-')", 1), "-") << timeValue;
    }
}

TEST_F(CheckDigT01Sql, DebugRowsAndDumpLines)
{
    LinePeer peer(R"([{"replies": {"CHECK": "CHECKCHAIN: OK"}}])");
    rows({{"t", "s"}});
    EXPECT_EQ(check(peer.address(), 0, "", "", 1).first(), "0");
    EXPECT_EQ(scalar(conn.get(), "select string_agg(regexp_replace(note, ' ?-? ?start time: .*$', ''), ',' order by "
                                 "note) from dbo.sys_sign_debug where link_doc = 1"),
              "After QUIT,B64ON/OFF,CHECK,CRLON/OFF,Connect,FINDON/OFF,FromServ:OK: done,Get version,"
              "Result:CHECKCHAIN: OK,SIGN(1),SIGN(2),TEXT(1),TEXT(2),WHILE iteration,WSACleanup,init WinSock");

    const std::string dump = cluster.dataDir() + "/qarn_postgre_log.log";
    EXPECT_EQ(check(peer.address(), 0x4000, "", "", 2).first(), "0");
    const std::string lines = velto_test::read_file(dump);
    for (const char* expected : {"before InitAddress\n", "STRS\r\n\n", "FromServ = CHECKCHAIN: OK;\n",
                                 "INSERT into dbo.SYS_SIGN_DEBUG(rid, link_doc, note) VALUES('" , "ResultChain = CHECKCHAIN: OK\n"})
        EXPECT_NE(lines.find(expected), std::string::npos) << expected;
}

} // namespace
