// Certificate information, the feature list and signature assembly against
// a scripted HTTP(S) peer.
#include <gtest/gtest.h>

#include <velto_test/files.h>

#include "http_peer.h"
#include "pg_cluster.h"

using namespace qarn_test;

namespace {

// The RID behind every row and call in this file; ReplyNamesPickOnlyTheRowsTextColumns adds a
// second RID only to show that its rows stay untouched.
const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";
// The exact header line each POST must carry; the feature list's GET must carry no Content-Type at
// all.
const std::string kJsonType = "Content-Type: application/json; charset=utf-8";

// Compares whole header lines, so a header with other spacing or another charset counts as absent.
bool hasHeader(const HttpPeerRequest& r, const std::string& header)
{
    return std::find(r.headers.begin(), r.headers.end(), header) != r.headers.end();
}

// Each test gets its own connection to the shared cluster, whose qarn.ini turns both verification
// keys off; the helpers add rows for kRid and call the extension's functions with that RID.
class CertInfoSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NULL switches take these keys.
        velto_test::write_file(cluster.dataDir() + "/qarn.ini", "[Configuration]\nVerifyHost=0\nVerifyPeer=0\n");
        // The connection is opened after qarn.ini is written, so the backend reads the
        // verification keys that were just set.
        conn = cluster.connect();
        // The messages asserted below are English texts; connections opened later for other roles
        // set this again.
        exec(conn.get(), "set qarn_test.lang = 'en'");
    }
    // Deletes every row of the three tables, for all RIDs, so each case sees only the rows it adds
    // itself.
    void reset()
    {
        for (const char* table : {"dbo.sys_sign", "dbo.sys_certificate", "dbo.sys_values"})
            exec(conn.get(), std::string("delete from ") + table);
    }
    // A signature row and, when asked, its certificate row.
    void signature(int id, int dataType, const std::string& sig, const std::string& cert, int encoding = 0,
                   bool certificateRow = true)
    {
        // Values travel as text and are cast in SQL. The tests show how dataType shapes the
        // request: 0 sends signature and cert in the body, 1 sends the signature as a
        // percent-encoded fileLink parameter, and 2 sends an empty object.
        run(conn.get(), "insert into dbo.sys_sign(rid, id, datatype, signature, cert, encoding) values "
                        "($1, $2::int4, $3::int4, $4, $5, $6::int4)",
            {kRid, std::to_string(id), std::to_string(dataType), sig, cert, std::to_string(encoding)});
        // With certificateRow false the signature has no sys_certificate row; xp_getcertinfo then
        // sends no request for it.
        if (certificateRow)
            run(conn.get(), "insert into dbo.sys_certificate(rid, id_up) values ($1, $2::int4)", {kRid, std::to_string(id)});
    }
    Outcome certInfo(const std::string& address) { return callSix("xp_getcertinfo", address, "0, 5, "); }
    // tls is spliced into the SQL as the last three arguments, so callers pass literal lists such
    // as "1, 0, 1" or "null, null, null".
    Outcome features(const std::string& address, const std::string& tls = "0, 0, 0")
    {
        return run(conn.get(), "select xp_getfeaturelist($1::uuid, $2, 5, " + tls + ")", {kRid, address});
    }
    Outcome assemble(const std::string& address) { return callSix("xp_assemblesignature", address, "5, "); }
    std::optional<std::string> value(const std::string& sql) { return scalar(conn.get(), sql); }

    PgCluster& cluster = PgCluster::instance();
    Connection conn;

private:
    // middle must end in ", ". certInfo thus builds xp_getcertinfo($1::uuid, $2, 0, 5, 0, 0, 0)
    // with seven arguments, while assemble builds six.
    Outcome callSix(const std::string& function, const std::string& address, const std::string& middle)
    {
        return run(conn.get(), "select " + function + "($1::uuid, $2, " + middle + "0, 0, 0)", {kRid, address});
    }
};

TEST_F(CertInfoSql, CertificateInformation)
{
    {
        // Member names match columns whatever their case ("Issuer" fills issuer). "n" has no
        // column, and the later "SUBJECT" does not replace the "S" already taken, as the expected
        // "1:S1-" shows.
        HttpPeer peer(R"({"routes": [
            {"path": "/GetCertInfo", "body": "{\"subject\": \"S\", \"serial\": \"1\", \"n\": 5, \"SUBJECT\": \"second\"}"},
            {"path": "/GetCertInfoFile", "body": "{\"Issuer\": \"I\"}"}]})");
        reset();
        signature(1, 0, "Иван", "c1");
        signature(2, 1, "dir/a b", "c2");
        signature(3, 0, "no certificate row", "c3", 0, false);
        // The code is 0 even though one signature has no certificate row; that signature is simply
        // skipped, which leaves two requests.
        EXPECT_EQ(certInfo(peer.base()).first(), "0");
        EXPECT_EQ(peer.requestCount(), 2);
        const auto data = peer.request(0);
        const auto file = peer.request(1);
        ASSERT_TRUE(data && file);
        EXPECT_EQ(data->requestLine, "POST /GetCertInfo HTTP/1.1");
        EXPECT_EQ(data->body, "{\"signature\":\"Иван\",\"cert\":\"c1\"}");
        EXPECT_TRUE(hasHeader(*data, kJsonType));
        // "dir/a b" becomes dir%2Fa%20b in the query, and the body then carries only the cert.
        EXPECT_EQ(file->requestLine, "POST /GetCertInfoFile?fileLink=dir%2Fa%20b HTTP/1.1");
        EXPECT_EQ(file->body, "{\"cert\":\"c2\"}");
        // Each certificate row takes only its own reply: row 1 gets subject and serial from
        // /GetCertInfo, and row 2 gets issuer from /GetCertInfoFile.
        EXPECT_EQ(value("select string_agg(id_up || ':' || coalesce(subject, '-') || coalesce(serial, '-') || "
                        "coalesce(issuer, '-'), ',' order by id_up) from dbo.sys_certificate"),
                  "1:S1-,2:--I");
    }
    // Failures: the result code and the text in the certificate row.
    std::string gone;
    {
        // The peer ends with this block, and the case below expects a connection to its address to
        // fail.
        HttpPeer closed("{}");
        gone = closed.base();
    }
    // Each route matches a text the request carries, so each case's signature picks its own
    // failing reply.
    HttpPeer peer(R"({"routes": [
        {"path": "/GetCertInfo", "contains": "s404", "status": 404},
        {"path": "/GetCertInfo", "contains": "s500", "status": 500, "body": "broken"},
        {"path": "/GetCertInfo", "contains": "empty", "body": "{}"},
        {"path": "/GetCertInfo", "contains": "array", "body": "[\"x\"]"},
        {"path": "/GetCertInfo", "contains": "nocol", "body": "{\"nocolumn\": \"x\"}"}]})");
    // The codes seen here are -3 for a failed connection or a bad HTTP status, -4 for a reply
    // without fields (an empty object or an array), and -5 for names that match no column.
    const struct {
        std::string address;
        const char* sig;
        const char* result;
        std::string error;
    } cases[] = {
        {gone, "s", "-3", gone + "/GetCertInfo\r\nFailed to connect to service\r\nCouldn't connect to server\r\n"},
        {peer.base(), "s404", "-3", peer.base() + "/GetCertInfo\r\nService method returned status: HTTP 404"},
        {peer.base(), "s500", "-3", peer.base() + "/GetCertInfo\r\nService method returned status: HTTP 500\r\nbroken"},
        {peer.base(), "empty", "-4", "Service returned no fields for the certificate"},
        {peer.base(), "array", "-4", "Service returned no fields for the certificate"},
        {peer.base(), "nocol", "-5", "Certificate's field list does not match dbo.SYS_CERTIFICATE column list"},
    };
    for (const auto& c : cases) {
        reset();
        signature(1, 0, c.sig, "c");
        EXPECT_EQ(certInfo(c.address).first(), c.result) << c.sig;
        const std::string error = value("select error from dbo.sys_certificate").value_or("");
        // The client's own buffer text follows a refused connection.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.sig;
        // After a refused connection only the prefix is fixed; every other case must match the
        // error exactly.
        if (c.sig != std::string("s")) {
            EXPECT_EQ(error, c.error);
        }
    }
    // NULL RID and address.
    const Outcome nullRid = run(conn.get(), "select xp_getcertinfo(null, 'a', 0, 0, 0, 0, 0)");
    // Argument checks come before any request. A null RID answers -1 and a null address -2, each
    // with a WARNING notice and no SQL error.
    EXPECT_EQ(nullRid.first(), "-1");
    EXPECT_NE(nullRid.notices.find("WARNING: Invalid value of argument RID"), std::string::npos);
    const Outcome nullAddress = run(conn.get(), "select xp_getcertinfo('" + kRid + "', null, 0, 0, 0, 0, 0)");
    EXPECT_EQ(nullAddress.first(), "-2");
    EXPECT_NE(nullAddress.notices.find("WARNING: Server address can not be NULL"), std::string::npos);
    // The arity check names the seven arguments that xp_getcertinfo takes.
    EXPECT_EQ(run(conn.get(), "select xp_getcertinfo_wrong_arity(null)").error, "Error: function expects 7 arguments");
    // A certificate table the application does not know: the error text cannot be stored.
    reset();
    signature(1, 0, "s404", "c");
    // With object_id reporting no sys_certificate, the failure text has nowhere to go, so the call
    // raises an SQL error instead of returning a code.
    exec(conn.get(), "create or replace function dbo.object_id(p_name text) returns int4 language sql as "
                     "$$ select case when p_name ilike '%sys_certificate' then null else 1 end $$");
    const Outcome missing = certInfo(peer.base());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "dbo.SYS_CERTIFICATE table does not exist in the database");
}

TEST_F(CertInfoSql, FeatureListAndAssembly)
{
    // Concatenates code=value pairs in a fixed order, so duplicate rows stay visible.
    const auto rowsOf = [&] {
        return value("select string_agg(code || '=' || varchar, ',' order by code, varchar) from dbo.sys_values "
                     "where rid = '" + kRid + "'");
    };
    {
        HttpPeer peer(R"({"routes": [{"path": "/GetFeatureList", "body": "{\"b\": \"1\", \"A\": \"2\", \"n\": 3}"}]})");
        reset();
        EXPECT_EQ(features(peer.base()).first(), "0");
        EXPECT_EQ(features(peer.base()).first(), "0");
        // The second call adds rows and does not replace the first call's rows, so each pair
        // appears twice. Names keep their case, and "n" adds no row.
        EXPECT_EQ(rowsOf(), "A=2,A=2,b=1,b=1");
        const auto r = peer.request(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->requestLine, "GET /GetFeatureList HTTP/1.1");
        EXPECT_EQ(r->body, "");
        // The GET carries an empty body and no Content-Type header.
        for (const std::string& h : r->headers)
            EXPECT_NE(h.rfind("Content-Type", 0), 0u) << h;
    }
    {
        std::string gone;
        {
            HttpPeer closed("{}");
            gone = closed.base();
        }
        reset();
        // A failed connection still answers 0. The failure becomes one sys_values row with code
        // ERROR, and the second CRLF-separated line of that row is the client's message.
        EXPECT_EQ(features(gone).first(), "0");
        EXPECT_EQ(value("select count(*) || ':' || min(code) || ':' || split_part(min(varchar), E'\\r\\n', 2) from "
                        "dbo.sys_values"),
                  "1:ERROR:Failed to connect to service");
        const Outcome nullAddress = run(conn.get(), "select xp_getfeaturelist('" + kRid + "', null, 0, 0, 0, 0)");
        EXPECT_EQ(nullAddress.first(), "-2");
    }
    // Assembly: the data types, a Windows-1251 row, the answer's columns.
    {
        // "fail" and "nocol" pick the failing routes by signature text; any other signature gets
        // the success reply.
        HttpPeer peer(R"({"routes": [
            {"path": "/AssembleSignature", "contains": "fail", "status": 500, "body": "down"},
            {"path": "/AssembleSignature", "contains": "nocol", "body": "{\"nothing\": \"x\"}"},
            {"path": "/AssembleSignature", "body": "{\"signature\": \"assembled\", \"Subject\": \"S\", \"n\": 1}"}]})");
        reset();
        signature(1, 0, "Иван", "c1", 0, false);
        signature(2, 1, "a/b", "c2", 0, false);
        signature(3, 2, "x", "c3", 0, false);
        // Encoding 1251 makes this row's signature reach the peer in that code page rather than in
        // UTF-8.
        signature(4, 0, "Ж", "c4", 1251, false);
        EXPECT_EQ(assemble(peer.base()).first(), "0");
        const std::pair<std::string, std::string> expected[] = {
            {"POST /AssembleSignature HTTP/1.1", "{\"signature\":\"Иван\",\"cert\":\"c1\"}"},
            {"POST /AssembleSignature?fileLink=a%2Fb HTTP/1.1", "{\"cert\":\"c2\"}"},
            {"POST /AssembleSignature HTTP/1.1", "{}"},
            {"POST /AssembleSignature HTTP/1.1", "{\"signature\":\"\xC6\",\"cert\":\"c4\"}"},
        };
        // The requests arrive in the order of ids 1 to 4, one for each datatype case.
        for (int i = 0; i < 4; ++i) {
            const auto r = peer.request(i);
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(r->requestLine, expected[i].first);
            EXPECT_EQ(r->body, expected[i].second);
            EXPECT_TRUE(hasHeader(*r, kJsonType));
        }
        // Every sys_sign row takes the assembled signature and the reply's Subject; "n" is
        // ignored.
        EXPECT_EQ(value("select string_agg(signature || subject, ',') from dbo.sys_sign"),
                  "assembledS,assembledS,assembledS,assembledS");
        const struct {
            const char* sig;
            const char* result;
            std::string error;
        } failures[] = {
            {"fail", "-3", peer.base() + "/AssembleSignature\r\nService method returned status: HTTP 500\r\ndown"},
            {"nocol", "-5", "Signature's field list does not match dbo.SYS_SIGN column list"},
        };
        // Assembly failures are stored in sys_sign.error, not in sys_certificate.
        for (const auto& f : failures) {
            reset();
            signature(1, 0, f.sig, "c", 0, false);
            EXPECT_EQ(assemble(peer.base()).first(), f.result);
            EXPECT_EQ(value("select error from dbo.sys_sign"), f.error);
        }
    }
}

TEST_F(CertInfoSql, TlsSwitchesAndCaFile)
{
    // The peer serves HTTPS with a self-signed localhost certificate, while the address it gives
    // uses 127.0.0.1.
    const auto [cert, key] = makeLocalhostCertificate(cluster.folder());
    HttpPeer peer(R"({"routes": [{"path": "/GetFeatureList", "body": "{\"F\": \"1\"}"}]})", cert, key);
    // The first switch turns on the host-name check, which fails on 127.0.0.1. The third switch
    // turns on peer verification, which passes only with the certificate as CA file. Nulls fall
    // back to qarn.ini, where both checks are off.
    const struct {
        const char* tls;
        bool caFile;
        std::string outcome; // the ERROR row's last line, or the feature row
    } cases[] = {
        // The client's buffer text is stored as the client wrote it.
        {"1, 0, 1", true, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"0, 0, 1", true, "F=1"},
        {"0, 0, 1", false, "SSL certificate problem: self-signed certificate"},
        {"0, 0, 0", false, "F=1"},
        {"null, null, null", false, "F=1"},
    };
    for (const auto& c : cases) {
        reset();
        // An empty setting leaves no CA file, and peer verification then rejects the self-signed
        // certificate.
        exec(conn.get(), "set zv.ca_certs_file = '" + (c.caFile ? cert : std::string()) + "'");
        // The code is 0 in every case; the TLS failures show up only in the stored ERROR row.
        EXPECT_EQ(features(peer.base("https"), c.tls).first(), "0") << c.tls;
        // A greedy .* strips everything up to the last CRLF, which leaves the message's last line.
        EXPECT_EQ(value("select case when code = 'ERROR' then regexp_replace(varchar, '^.*\\r\\n', '') "
                        "else code || '=' || varchar end from dbo.sys_values"),
                  c.outcome)
            << c.tls << " " << c.caFile;
    }
}

// A reply's member names pick columns and are never SQL: another role's
// table of the same name in its own schema lends them no column, and a peer
// writes only the text columns of the request's own row (never its keys,
// never other rows), whichever role calls.
// A reply value that a text column refuses (too long for it) stores nothing
// of the reply: the call answers -5 with the server's reason in ERROR, and
// the caller's transaction goes on.
TEST_F(CertInfoSql, AValueItsColumnRefusesStoresNothingOfTheReply)
{
    // varchar(5) gives a text column that the 8-character "too long" overflows.
    exec(conn.get(), "alter table dbo.sys_certificate add column note varchar(5)");
    exec(conn.get(), "alter table dbo.sys_sign add column note varchar(5)");
    // The reply is written already escaped, because it is spliced into a JSON string of the peer's
    // script.
    const std::string reply = R"({\"SUBJECT\": \"s\", \"NOTE\": \"too long\"})";
    HttpPeer peer(R"({"routes": [{"path": "/GetCertInfo", "body": ")" + reply +
                  R"("}, {"path": "/AssembleSignature", "body": ")" + reply + R"("}]})");
    reset();
    signature(1, 0, "s", "c");
    // Both calls run inside one explicit transaction; the commit that follows only succeeds if
    // neither call aborted it.
    exec(conn.get(), "begin");
    for (const char* function : {"xp_getcertinfo($1::uuid, $2, 0, 5, 0, 0, 0)",
                                 "xp_assemblesignature($1::uuid, $2, 5, 0, 0, 0)"}) {
        const Outcome o = run(conn.get(), std::string("select ") + function, {kRid, peer.base()});
        EXPECT_EQ(o.first(), "-5") << function << ": " << o.error;
    }
    exec(conn.get(), "commit");
    // Subject stays '-' even though the reply carried SUBJECT, because nothing of the reply is
    // kept; ERROR holds the server's own reason.
    const std::string row = ":-:-:value too long for type character varying(5)";
    EXPECT_EQ(value("select string_agg(id_up || ':' || coalesce(subject, '-') || ':' || coalesce(note, '-') || ':' || "
                    "coalesce(error, '-'), ',') from dbo.sys_certificate"),
              "1" + row);
    EXPECT_EQ(value("select string_agg(id || ':' || coalesce(subject, '-') || ':' || coalesce(note, '-') || ':' || "
                    "coalesce(error, '-'), ',') from dbo.sys_sign"),
              "1" + row);
    // Every test shares the one cluster, so the added columns are dropped again.
    for (const char* table : {"dbo.sys_certificate", "dbo.sys_sign"})
        exec(conn.get(), std::string("alter table ") + table + " drop column note");
}

TEST_F(CertInfoSql, ReplyNamesPickOnlyTheRowsTextColumns)
{
    const std::string other = "ffeeddcc-4455-6677-8899-aabbccddeeff";
    const std::string injected = "ERROR=NULL;CREATE TABLE DBO.PWNED();--";
    exec(conn.get(), "create role other login");
    exec(conn.get(), "create role app login");
    // The other role owns tables with the same names in its own schema, with a column named by
    // that text, and everyone can read them.
    exec(conn.get(), "create schema other authorization other");
    exec(conn.get(), "grant usage on schema other to public");
    {
        Connection owner = cluster.connect("other");
        for (const char* table : {"sys_certificate", "sys_sign"}) {
            exec(owner.get(), "create table other." + std::string(table) + "(\"" + injected + "\" text)");
            exec(owner.get(), "grant select on other." + std::string(table) + " to public");
        }
    }
    // The reply also names the RID, ID_UP and ID keys with values pointing elsewhere; the expected
    // rows show that only SUBJECT lands.
    const std::string reply = "{\\\"" + injected + "\\\": \\\"v\\\", \\\"SUBJECT\\\": \\\"s\\\", "
                              "\\\"RID\\\": \\\"" + other + "\\\", \\\"ID_UP\\\": \\\"7\\\", "
                              "\\\"ID\\\": \\\"7\\\"}";
    HttpPeer peer(R"({"routes": [{"path": "/GetCertInfo", "body": ")" + reply +
                  R"("}, {"path": "/AssembleSignature", "body": ")" + reply + R"("}]})");
    // The same checks run for the superuser and for a plain login role.
    for (const char* role : {"postgres", "app"}) {
        reset();
        signature(1, 0, "s", "c");
        exec(conn.get(), "insert into dbo.sys_sign(rid, id, error) values ('" + other + "', 1, 'kept')");
        exec(conn.get(), "insert into dbo.sys_certificate(rid, id_up, error) values ('" + other + "', 1, 'kept')");
        // The calls run under the role's own session, so its rights and search path are the ones
        // in effect.
        Connection caller = cluster.connect(role);
        exec(caller.get(), "set qarn_test.lang = 'en'");
        for (const char* function : {"xp_getcertinfo($1::uuid, $2, 0, 5, 0, 0, 0)",
                                     "xp_assemblesignature($1::uuid, $2, 5, 0, 0, 0)"}) {
            const Outcome o = run(caller.get(), std::string("select ") + function, {kRid, peer.base()});
            EXPECT_TRUE(o.ok) << role << " " << function << ": " << o.error;
            EXPECT_EQ(o.first(), "0") << role << " " << function;
        }
        EXPECT_EQ(value("select count(*) from pg_class where relname = 'pwned'"), "0") << role;
        // Only kRid's row takes the subject; the other RID's row keeps "kept", and ids stay 1.
        EXPECT_EQ(value("select string_agg(rid || ':' || id_up || ':' || coalesce(subject, '-') || ':' || "
                        "coalesce(error, '-'), ',' order by rid) from dbo.sys_certificate"),
                  kRid + ":1:s:-," + other + ":1:-:kept")
            << role;
        EXPECT_EQ(value("select string_agg(rid || ':' || id || ':' || coalesce(subject, '-') || ':' || "
                        "coalesce(error, '-'), ',' order by rid) from dbo.sys_sign"),
                  kRid + ":1:s:-," + other + ":1:-:kept")
            << role;
    }
}

} // namespace
