// Text that peers send, stored by every function that stores it, in
// databases of six encodings: what a UTF-8 client reads back, and what a
// dump of the database restores into a UTF8 database.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <velto_test/temp_dir.h>

#include "http_peer.h"
#include "pg_cluster.h"

using namespace qarn_test;

namespace {

// Each path stores each text under a request of its own.
std::string ridOf(int request)
{
    return "00112233-4455-6677-8899-aabbccddee" + std::to_string(10 + request);
}
const std::string kUnstorable = "Service reply holds text the database cannot store";
const std::string kBadJson = "Failed to parse JSON: Invalid encoding in string.";
const char* const kPgBin = "/usr/lib/postgresql/15/bin/";

// A text a peer sends: its UTF-8 form ("" for bytes that are no UTF-8) and
// the bytes that stand for it in a JSON or XML reply.
struct PeerText {
    const char* name;
    std::string utf8;
    std::string hex; // the text's bytes when they are no UTF-8
};

const PeerText kLatin{"latin", "Café", ""};
const PeerText kCyrillic{"cyrillic", "ИВАНОВ", ""};
const PeerText kBroken{"broken", "", "fffe"};

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// A reply route answering `before` + the text + `after` at /<text>/<path>.
std::string route(const PeerText& text, const std::string& path, const std::string& before, const std::string& after)
{
    const std::string target = "\"path\": \"/" + std::string(text.name) + path + "\", ";
    if (!text.hex.empty())
        return "{" + target + "\"hex\": \"" + hexOf(before) + text.hex + hexOf(after) + "\"}";
    std::string escaped;
    for (char c : before + text.utf8 + after)
        escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return "{" + target + "\"body\": \"" + escaped + "\"}";
}

std::string peerConfig()
{
    std::string routes;
    for (const PeerText* t : {&kLatin, &kCyrillic, &kBroken}) {
        for (const auto& [path, before, after] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
                 {"/CheckDataSign", "{\"Fio\":\"", "\"}"},
                 {"/GetCertInfo", "{\"SUBJECT\":\"", "\"}"},
                 {"/GetFeatureList", "{\"A\":\"", "\"}"},
                 {"/AssembleSignature", "{\"SUBJECT\":\"", "\"}"},
                 {"/json", "{\"r\":{\"c\":\"", "\"}}"},
                 {"/ExecuteMacro", "", ""},
                 {"/macro.asmx", "<s><ExecuteMacroResult>", "</ExecuteMacroResult></s>"},
                 {"/GetChannelInfo", "", ""},
                 {"/rms.asmx", "<s><GetChannelInfoResult>", "</GetChannelInfoResult></s>"},
             })
            routes += std::string(routes.empty() ? "" : ", ") + route(*t, path, before, after);
    }
    return "{\"routes\": [" + routes + "]}";
}

// What one path left: the value it stored (or answered), or nullopt, and
// the error text it stored or answered.
struct Left {
    std::optional<std::string> value;
    std::string error;
    bool operator==(const Left& other) const { return value == other.value && error == other.error; }
};

std::ostream& operator<<(std::ostream& out, const Left& left)
{
    return out << "{" << left.value.value_or("NULL") << " | " << left.error << "}";
}

// The database encodings, multi-byte and single-byte, and which of the
// peers' texts each holds.
const struct Database {
    const char* encoding;
    bool latin;    // the database holds é
    bool cyrillic; // the database holds Cyrillic letters
} kDatabases[] = {
    {"UTF8", true, true},    {"LATIN1", true, false}, {"WIN1251", false, true},
    {"SQL_ASCII", true, true}, {"EUC_JP", true, true},  {"KOI8R", false, true},
};

class PeerTextSql : public ::testing::Test {
protected:
    // A session in the database, its texts read and written as UTF-8.
    Connection session(const std::string& database)
    {
        Connection c = cluster.connect("postgres", false, database);
        exec(c.get(), "set client_encoding = 'UTF8'");
        exec(c.get(), "set qarn_test.lang = 'en'");
        return c;
    }
    void prepare(PGconn* c)
    {
        exec(c, "create table if not exists dbo.jres(rid uuid, c text)");
        exec(c, "create table if not exists dbo.answers(path text, answer text)");
        for (const char* table : {"dbo.sys_sign", "dbo.sys_certificate", "dbo.sys_values", "dbo.jres", "dbo.answers"})
            exec(c, std::string("delete from ") + table);
    }
    // Each path against /<text> of the peer.
    struct Path {
        const char* name;
        std::function<Left(PGconn*, const std::string& address, const std::string& rid)> call;
    };
    static std::string orEmpty(const std::optional<std::string>& v) { return v.value_or(""); }
    std::vector<Path> paths() const
    {
        const auto signatureRow = [](PGconn* c, const std::string& rid, bool certificate) {
            exec(c, "insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) values ('" + rid +
                        "', 1, 0, 't', 's', 'c')");
            if (certificate)
                exec(c, "insert into dbo.sys_certificate(rid, id_up) values ('" + rid + "', 1)");
        };
        const auto answer = [](PGconn* c, const char* path, const std::string& call,
                               const std::vector<std::optional<std::string>>& params) {
            const Outcome o = run(c, "insert into dbo.answers select '" + std::string(path) + "', " + call +
                                         " returning answer",
                                  params);
            EXPECT_TRUE(o.ok) << path << ": " << o.error;
            return o.first();
        };
        return {
            {"xp_checkdigt02",
             [signatureRow](PGconn* c, const std::string& address, const std::string& rid) {
                 signatureRow(c, rid, false);
                 EXPECT_EQ(scalar(c, "select xp_checkdigt02($1::uuid, $2, 0, 0, 5, 0, 0, 0)", {rid, address}), "0");
                 return Left{scalar(c, "select subjectname from dbo.sys_sign where rid = $1", {rid}),
                             orEmpty(scalar(c, "select error from dbo.sys_sign where rid = $1", {rid}))};
             }},
            {"xp_getcertinfo",
             [signatureRow](PGconn* c, const std::string& address, const std::string& rid) {
                 signatureRow(c, rid, true);
                 const auto code = scalar(c, "select xp_getcertinfo($1::uuid, $2, 0, 5, 0, 0, 0)", {rid, address});
                 return Left{scalar(c, "select subject from dbo.sys_certificate where rid = $1", {rid}),
                             orEmpty(code) + ":" + orEmpty(scalar(c, "select error from dbo.sys_certificate where rid = $1", {rid}))};
             }},
            {"xp_getfeaturelist",
             [](PGconn* c, const std::string& address, const std::string& rid) {
                 EXPECT_EQ(scalar(c, "select xp_getfeaturelist($1::uuid, $2, 5, 0, 0, 0)", {rid, address}), "0");
                 return Left{scalar(c, "select max(varchar) from dbo.sys_values where code = 'A' and rid = $1", {rid}),
                             orEmpty(scalar(c, "select max(varchar) from dbo.sys_values where code = 'ERROR' and rid = $1", {rid}))};
             }},
            {"xp_assemblesignature",
             [signatureRow](PGconn* c, const std::string& address, const std::string& rid) {
                 signatureRow(c, rid, false);
                 const auto code = scalar(c, "select xp_assemblesignature($1::uuid, $2, 5, 0, 0, 0)", {rid, address});
                 return Left{scalar(c, "select subject from dbo.sys_sign where rid = $1", {rid}),
                             orEmpty(code) + ":" + orEmpty(scalar(c, "select error from dbo.sys_sign where rid = $1", {rid}))};
             }},
            {"xp_call_json_service",
             [](PGconn* c, const std::string& address, const std::string& rid) {
                 const auto status = scalar(c, "select xp_call_json_service($1::uuid, 'dbo.jres', $2, '', 0, 5, 0, 0, 0)",
                                            {rid, address + "/json"});
                 return Left{scalar(c, "select max(c) from dbo.jres where rid = $1::uuid", {rid}), orEmpty(status)};
             }},
            {"xp_call_service form",
             [answer](PGconn* c, const std::string& address, const std::string&) {
                 const auto a = answer(c, "macro form", "xp_call_service($1, '', '', '', 'u', 's', 'd', 't', 5, 'x', 0, '', '', '', '', '')",
                                       {address});
                 return a && a->rfind("<bpms_macro_answer>", 0) == 0 ? Left{std::nullopt, *a} : Left{a, ""};
             }},
            {"xp_call_service SOAP",
             [answer](PGconn* c, const std::string& address, const std::string&) {
                 const auto a = answer(c, "macro soap", "xp_call_service($1, '', '', '', 'u', 's', 'd', 't', 5, 'x', 0, '', '', '', '', '')",
                                       {address + "/macro.asmx"});
                 return a && a->rfind("<bpms_macro_answer>", 0) == 0 ? Left{std::nullopt, *a} : Left{a, ""};
             }},
            {"xp_rms_getchannelinfo form",
             [answer](PGconn* c, const std::string& address, const std::string&) {
                 const auto a = answer(c, "rms form", "xp_rms_getchannelinfo($1, 'v', 5, 0, 0, 0)", {address});
                 return a && a->rfind("HTTP 200 OK\r\n", 0) == 0 ? Left{a->substr(13), ""} : Left{std::nullopt, orEmpty(a)};
             }},
            {"xp_rms_getchannelinfo SOAP",
             [answer](PGconn* c, const std::string& address, const std::string&) {
                 const auto a = answer(c, "rms soap", "xp_rms_getchannelinfo($1, 'v', 5, 0, 0, 0)", {address + "/rms.asmx"});
                 return a && a->rfind("HTTP 200 OK\r\n", 0) == 0 ? Left{a->substr(13), ""} : Left{std::nullopt, orEmpty(a)};
             }},
        };
    }
    // What a path leaves when it stored the text.
    static Left stored(const std::string& path, const std::string& text)
    {
        const std::map<std::string, std::string> error = {
            {"xp_getcertinfo", "0:"}, {"xp_assemblesignature", "0:"}, {"xp_call_json_service", "HTTP 200 OK\r\n"}};
        const auto known = error.find(path);
        return {text, known != error.end() ? known->second : ""};
    }
    // What a path leaves when the database cannot hold the text: the
    // message in the error text, nothing stored.
    static Left refused(const std::string& path, const std::string& address)
    {
        const std::map<std::string, Left> left = {
            {"xp_checkdigt02", {std::nullopt, kUnstorable}},
            {"xp_getcertinfo", {std::nullopt, "-3:" + address + "/GetCertInfo\r\n" + kUnstorable}},
            {"xp_getfeaturelist", {std::nullopt, address + "/GetFeatureList\r\n" + kUnstorable}},
            {"xp_assemblesignature", {std::nullopt, "-3:" + address + "/AssembleSignature\r\n" + kUnstorable}},
            {"xp_call_json_service", {std::nullopt, address + "/json\r\n" + kUnstorable}},
            {"xp_call_service form",
             {std::nullopt, "<bpms_macro_answer> <param error=\"1\" errorsql=\"" + address + "/ExecuteMacro\r\n" +
                                kUnstorable + "\"/> </bpms_macro_answer>"}},
            {"xp_call_service SOAP",
             {std::nullopt, "<bpms_macro_answer> <param error=\"1\" errorsql=\"" + address +
                                "/macro.asmx/ExecuteMacro\r\n" + kUnstorable + "\"/> </bpms_macro_answer>"}},
            {"xp_rms_getchannelinfo form", {std::nullopt, address + "/GetChannelInfo\r\n" + kUnstorable}},
            {"xp_rms_getchannelinfo SOAP", {std::nullopt, address + "/rms.asmx/GetChannelInfo\r\n" + kUnstorable}},
        };
        return left.at(path);
    }
    // What a path leaves for bytes that are no UTF-8: JSON that cannot be
    // read, or an answer the database cannot store.
    static Left broken(const std::string& path, const std::string& address)
    {
        const std::string excerpt = "\r\nJSON:{\"";
        const std::map<std::string, Left> left = {
            {"xp_checkdigt02", {std::nullopt, kBadJson + excerpt + "Fio\":\""}},
            {"xp_getcertinfo", {std::nullopt, "-3:" + kBadJson + excerpt + "SUBJECT\":\""}},
            {"xp_getfeaturelist", {std::nullopt, kBadJson + excerpt + "A\":\""}},
            {"xp_assemblesignature", {std::nullopt, "-3:" + kBadJson + excerpt + "SUBJECT\":\""}},
            {"xp_call_json_service", {std::nullopt, kBadJson + excerpt + "r\":{\"c\":\""}},
        };
        const auto known = left.find(path);
        return known != left.end() ? known->second : refused(path, address);
    }

    // The values of every table the paths write, as a UTF-8 client reads them.
    static std::optional<std::string> everything(PGconn* c)
    {
        return scalar(c, "select string_agg(line, E'\\n' order by line) from ("
                         "select concat_ws('|', 'sign', rid, subjectname, subject, error) line from dbo.sys_sign "
                         "union all select concat_ws('|', 'certificate', rid, subject, error) from dbo.sys_certificate "
                         "union all select concat_ws('|', 'values', rid, code, varchar) from dbo.sys_values "
                         "union all select concat_ws('|', 'rows', rid, c) from dbo.jres "
                         "union all select concat_ws('|', 'answer', path, answer) from dbo.answers) lines");
    }

    // Dumps the schema dbo of `database` and restores it into a new UTF8
    // database; "" when both went without a word, else what they said.
    std::string dumpIntoUtf8(const std::string& database, const std::string& restored)
    {
        Connection admin = cluster.connect();
        exec(admin.get(), "drop database if exists " + restored);
        exec(admin.get(), "create database " + restored +
                              " encoding 'UTF8' lc_collate 'C' lc_ctype 'C' template template0");
        const std::string connection =
            " -h " + cluster.folder() + " -p " + std::to_string(cluster.port()) + " -U postgres ";
        const std::string file = folder.path() + "/" + database + ".dump";
        std::string said;
        for (const std::string& command :
             {std::string(kPgBin) + "pg_dump" + connection + "-Fc -n dbo -f " + file + " " + database,
              std::string(kPgBin) + "pg_restore" + connection + "--no-owner -d " + restored + " " + file}) {
            FILE* out = popen((command + " 2>&1").c_str(), "r");
            char buffer[512];
            while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr)
                said += buffer;
            const int status = out != nullptr ? pclose(out) : -1;
            if (status != 0)
                said += command + ": status " + std::to_string(status) + "\n";
        }
        return said;
    }

    PgCluster& cluster = PgCluster::instance();
    velto_test::TempDir folder{"qarn-peer-text"};
};

// Every path stores a peer's text converted into the database's encoding
// (UTF-8 in an SQL_ASCII database, which converts nothing: the application's
// clients write UTF-8 there); a text the database cannot hold is refused
// with the function's error text and nothing of it is stored, as are bytes
// that are no UTF-8 at all. What was stored reads back as it was sent by a
// UTF-8 client and survives a dump restored into a UTF8 database.
TEST_F(PeerTextSql, EveryPathStoresPeerTextInTheDatabasesEncoding)
{
    HttpPeer peer(peerConfig());
    for (const Database& d : kDatabases) {
        const std::string database = cluster.databaseIn(d.encoding);
        Connection c = session(database);
        prepare(c.get());
        int n = 0;
        for (const Path& path : paths()) {
            for (const PeerText* text : {&kLatin, &kCyrillic, &kBroken}) {
                const std::string rid = ridOf(n++);
                const std::string address = peer.base() + "/" + text->name;
                const bool holds = text == &kLatin ? d.latin : text == &kCyrillic ? d.cyrillic : false;
                const Left expected = text == &kBroken ? broken(path.name, address)
                                      : holds          ? stored(path.name, text->utf8)
                                                       : refused(path.name, address);
                EXPECT_EQ(path.call(c.get(), address, rid), expected) << d.encoding << ", " << path.name << ", " << text->name;
            }
        }
        const std::optional<std::string> stored = everything(c.get());
        EXPECT_TRUE(stored) << d.encoding;
        const std::string restored = "restored_" + database;
        EXPECT_EQ(dumpIntoUtf8(database, restored), "") << d.encoding;
        Connection back = session(restored);
        if (stored) {
            EXPECT_EQ(everything(back.get()), stored) << d.encoding;
        }
    }
}

// A JSON service's string holding the character U+0000 gives its text up to
// it, as a member name does: the rest cannot be database text. What is kept
// is stored in the database's encoding, or refused as any text the database
// cannot hold.
TEST_F(PeerTextSql, TheJsonServiceKeepsAStringUpToItsNul)
{
    std::string routes;
    for (const PeerText* t : {&kLatin, &kCyrillic})
        routes += std::string(routes.empty() ? "" : ", ") +
                  route(*t, "/json", "{\"r\":{\"c\\u0000x\":\"", "\\u0000Z\u0416\"}}");
    HttpPeer peer("{\"routes\": [" + routes + "]}");
    for (const Database& d : kDatabases) {
        Connection c = session(cluster.databaseIn(d.encoding));
        prepare(c.get());
        const Path& json = paths()[4];
        ASSERT_EQ(std::string(json.name), "xp_call_json_service");
        int n = 0;
        for (const PeerText* text : {&kLatin, &kCyrillic}) {
            const std::string address = peer.base() + "/" + text->name;
            const bool holds = text == &kLatin ? d.latin : d.cyrillic;
            EXPECT_EQ(json.call(c.get(), address, ridOf(n++)),
                      holds ? stored(json.name, text->utf8) : refused(json.name, address))
                << d.encoding << ", " << text->name;
        }
    }
}

// Texts of the database that go to a peer (a signature's text, a request
// parameter, an argument) go as the UTF-8 the requests declare, whatever the
// database's encoding.
TEST_F(PeerTextSql, TextsSentToPeersAreUtf8)
{
    HttpPeer peer(R"({"routes": [{"path": "/CheckDataSign", "body": "{}"}, {"path": "/json", "body": "{}"},
                                 {"path": "/GetChannelInfo", "body": ""}, {"path": "/macro.asmx", "body": ""}]})");
    const struct {
        const char* encoding;
        const PeerText& text;
    } cases[] = {
        {"UTF8", kCyrillic}, {"LATIN1", kLatin},    {"WIN1251", kCyrillic},
        {"SQL_ASCII", kLatin}, {"EUC_JP", kCyrillic}, {"KOI8R", kCyrillic},
    };
    int sent = 0;
    for (const auto& k : cases) {
        Connection c = session(cluster.databaseIn(k.encoding));
        prepare(c.get());
        const std::string rid = ridOf(0);
        const std::string& text = k.text.utf8;
        run(c.get(), "insert into dbo.sys_sign(rid, id, datatype, text, signature) values ($1, 1, 0, $2, 's')",
            {rid, text});
        run(c.get(), "insert into dbo.sys_values values ($1, 'p', $2)", {rid, text});
        EXPECT_EQ(scalar(c.get(), "select xp_checkdigt02($1::uuid, $2, 0, 0, 5, 0, 0, 0)", {rid, peer.base()}), "0");
        scalar(c.get(), "select xp_call_json_service($1::uuid, 'dbo.jres', $2, '', 0, 5, 0, 0, 0)",
               {rid, peer.base() + "/json"});
        scalar(c.get(), "select xp_rms_getchannelinfo($1, $2, 5, 0, 0, 0)", {peer.base(), text});
        scalar(c.get(), "select xp_call_service($1, '', '', '', 'u', 's', 'd', 't', 5, $2, 0, '', '', '', '', '')",
               {peer.base() + "/macro.asmx", text});
        std::string percent;
        for (unsigned char b : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            percent += b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string(hex);
        }
        const std::string expected[] = {"\"data\":\"" + text + "\"", "{\"p\":\"" + text + "\"}",
                                        "virtAddress=" + percent, "<data>" + text + "</data>"};
        for (const std::string& part : expected) {
            const std::string body = peer.request(sent++).value_or(HttpPeerRequest{}).body;
            EXPECT_NE(body.find(part), std::string::npos) << k.encoding << ": " << part << " in " << body;
        }
    }
}

} // namespace
