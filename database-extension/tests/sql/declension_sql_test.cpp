// Declension of phrases by the pads in the extension's directory and the
// user pad's upkeep, inside a real server running as postgres.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velto_test/files.h>

#include "pg_cluster.h"

using namespace qarn_test;
using velto_test::read_file;
using velto_test::write_file;
namespace fs = std::filesystem;

namespace {

const fs::path kFixturePads = QARN_PADS_DIR;

class DeclensionSql : public ::testing::Test {
protected:
    PgCluster& cluster = PgCluster::instance();

    // A zv.libdir for the server: <cluster>/<name> holding a zvlib/ owned by
    // postgres, or by root when `rootOwned`.
    fs::path libdir(const std::string& name, bool rootOwned = false)
    {
        const fs::path dir = cluster.serverDir(name);
        if (rootOwned)
            fs::create_directory(dir / "zvlib");
        else
            cluster.serverDir(name + "/zvlib");
        return dir;
    }

    Connection connect(const fs::path& dir)
    {
        Connection c = cluster.connect();
        exec(c.get(), "set zv.libdir = '" + dir.string() + "'");
        return c;
    }

    static void toPostgres(const fs::path& path)
    {
        const passwd* pw = getpwnam("postgres");
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
    }

    static size_t entries(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), {}); }
};

TEST_F(DeclensionSql, PhrasesAreDeclinedByTheUserPadBeforeTheMainPad)
{
    const fs::path dir = libdir("pads");
    for (const char* pad : {"userreplacepad.txt", "replacepad.txt"})
        fs::copy_file(kFixturePads / pad, dir / "zvlib" / pad);
    Connection c = connect(dir);
    const struct {
        std::string call;
        std::optional<std::string> result;
    } cases[] = {
        {"select xp_sklonstr('cab, dab', 2)", "cabx, dabx"},
        {"select xp_sklonstr('cab', 4)", "cmain-abz"},
        {"select xp_sklonstr('Маша и Таня', 2)", "Маши и Тани"},
        {"select xp_sklonstr('Маша', 1)", "Маша"},
        {"select xp_sklonstr('½⅓ Привет, мир!', 2)", "½⅓ Привет, мир!"},
        {"select xp_sklonstr(null, 2)", ""},
        {"select xp_sklonstr('Маша', null)", "Маша"},
        // 8001 bytes declined into more than 8000.
        {"select xp_sklonstr(repeat('ab ', 2667), 2)", ""},
        {"select octet_length(xp_sklonstr(repeat('ab ', 2000), 2))", "8000"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(scalar(c.get(), k.call), k.result) << k.call;

    const struct {
        const char* call;
        const char* message;
        const char* function;
    } arity[] = {
        {"select xp_sklonstr_wrong_arity('a')", "Error: function expects 2 arguments", "xp_sklonstr"},
        {"select xp_sklonadd_wrong_arity('a', 'b')", "Error: function expects 1 argument ", "xp_sklonadd"},
    };
    for (const auto& a : arity) {
        const Outcome o = run(c.get(), a.call);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, a.message);
        EXPECT_EQ(o.sourceFunction, a.function);
        EXPECT_EQ(o.sourceFile, "xp_sklonstr.cpp");
    }
}

// A pad is the site's file: a form in it that is no text of the database
// (not UTF-8, or a NUL) ends the call with the server's own error, never in
// a result the server cannot read back.
TEST_F(DeclensionSql, AFormThatIsNoTextEndsTheCall)
{
    const fs::path dir = libdir("bad-pads");
    write_file(dir / "zvlib/userreplacepad.txt", std::string("\nов|\xff\xfe\nа|b") + '\0' + "c\n");
    Connection c = connect(dir);
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"select xp_sklonstr('Иванов', 2)", "invalid byte sequence for encoding \"UTF8\": 0xff"},
        {"select xp_sklonstr('Маша', 2)", "invalid byte sequence for encoding \"UTF8\": 0x00"},
    };
    for (const auto& k : cases) {
        const Outcome o = run(c.get(), k.call);
        EXPECT_FALSE(o.ok) << k.call << ": " << o.first().value_or("");
        EXPECT_EQ(o.error, k.error) << k.call;
        EXPECT_EQ(o.sqlState, "22021") << k.call;
    }
    EXPECT_EQ(scalar(c.get(), "select xp_sklonstr('Ким', 2)"), "Ким");
}

TEST_F(DeclensionSql, MissingPadsLeaveThePhraseAndTheFirstAddCreatesTheUserPad)
{
    Connection unset = cluster.connect();
    EXPECT_EQ(scalar(unset.get(), "select xp_sklonstr('cab, dab', 2)"), "cab, dab");

    const fs::path dir = libdir("empty");
    Connection c = connect(dir);
    EXPECT_EQ(scalar(c.get(), "select xp_sklonstr('Маша', 2)"), "Маша");
    EXPECT_EQ(scalar(c.get(), "select xp_sklonadd('ша|ши|ше|шу')"), "0");
    EXPECT_EQ(read_file(dir / "zvlib/userreplacepad.txt"), "\nша|ши|ше|шу\n");
    EXPECT_EQ(scalar(c.get(), "select xp_sklonstr('Маша', 2)"), "Маши");
    EXPECT_EQ(scalar(c.get(), "select xp_sklonadd(null)"), "0");
    EXPECT_EQ(read_file(dir / "zvlib/userreplacepad.txt"), "\nша|ши|ше|шу\n");
    EXPECT_EQ(scalar(c.get(), "select xp_sklonadd('#clear#')"), "0");
    EXPECT_EQ(read_file(dir / "zvlib/userreplacepad.txt"), "\n");

    // A user pad that is a directory reads as empty and is not replaced.
    const fs::path odd = libdir("odd");
    fs::create_directory(odd / "zvlib/userreplacepad.txt");
    fs::copy_file(kFixturePads / "replacepad.txt", odd / "zvlib/replacepad.txt");
    Connection o = connect(odd);
    EXPECT_EQ(scalar(o.get(), "select xp_sklonstr('cab', 2)"), "cmain-abx");
    EXPECT_EQ(scalar(o.get(), "select xp_sklonadd('ab|q')"), "0");
    EXPECT_TRUE(fs::is_directory(odd / "zvlib/userreplacepad.txt"));
    EXPECT_EQ(entries(odd / "zvlib"), 2u);
}

TEST_F(DeclensionSql, PadsTheServerMayNotWriteStayAsTheyWere)
{
    const std::string pad = "\nab|x\n";
    // A root-owned zvlib: the server can add no temporary file there.
    const fs::path rootDir = libdir("root-zvlib", true);
    write_file(rootDir / "zvlib/userreplacepad.txt", pad);
    Connection c = connect(rootDir);
    EXPECT_EQ(scalar(c.get(), "select xp_sklonadd('abc|y')"), "0");
    EXPECT_EQ(read_file(rootDir / "zvlib/userreplacepad.txt"), pad);
    EXPECT_EQ(entries(rootDir / "zvlib"), 1u);
    // Its own pad there is rewritten in place.
    toPostgres(rootDir / "zvlib/userreplacepad.txt");
    struct stat before{};
    ASSERT_EQ(stat((rootDir / "zvlib/userreplacepad.txt").c_str(), &before), 0);
    EXPECT_EQ(scalar(c.get(), "select xp_sklonadd('abc|y')"), "0");
    EXPECT_EQ(read_file(rootDir / "zvlib/userreplacepad.txt"), "\nabc|y\nab|x\n");
    struct stat after{};
    ASSERT_EQ(stat((rootDir / "zvlib/userreplacepad.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(rootDir / "zvlib"), 1u);

    // A root-owned pad in the server's own zvlib.
    const fs::path ownDir = libdir("root-pad");
    write_file(ownDir / "zvlib/userreplacepad.txt", pad);
    Connection d = connect(ownDir);
    EXPECT_EQ(scalar(d.get(), "select xp_sklonadd('abc|y')"), "0");
    EXPECT_EQ(read_file(ownDir / "zvlib/userreplacepad.txt"), pad);
    EXPECT_EQ(entries(ownDir / "zvlib"), 1u);
}

// The user pad serves every session of the cluster: only granted roles keep
// it, and a rule is one line of it.
TEST_F(DeclensionSql, OnlyGrantedRolesAddRulesAndEachRuleIsOneLine)
{
    const fs::path dir = libdir("guarded");
    write_file(dir / "zvlib/userreplacepad.txt", "\nab|x\n");
    toPostgres(dir / "zvlib/userreplacepad.txt");
    Connection admin = connect(dir);
    exec(admin.get(), "create role keeper login");
    exec(admin.get(), "create role app login");
    for (const char* role : {"keeper", "app"})
        exec(admin.get(), "alter role " + std::string(role) + " set zv.libdir = '" + dir.string() + "'");

    Connection app = cluster.connect("app");
    EXPECT_EQ(scalar(app.get(), "select xp_sklonstr('cab', 2)"), "cx");
    for (const char* rule : {"#clear#", "ab|y"}) {
        const Outcome o = run(app.get(), "select xp_sklonadd($1)", {rule});
        EXPECT_FALSE(o.ok) << rule;
        EXPECT_EQ(o.error, "permission denied for function xp_sklonadd");
    }
    exec(admin.get(), "grant execute on function xp_sklonadd(text) to keeper");
    Connection keeper = cluster.connect("keeper");
    EXPECT_EQ(scalar(keeper.get(), "select xp_sklonadd('abc|y')"), "0");
    EXPECT_EQ(read_file(dir / "zvlib/userreplacepad.txt"), "\nabc|y\nab|x\n");

    for (const char* rule : {"zz|z2\nq|INJECTED", "zz|z2\r", "\n", "zz\r\n|z"}) {
        const Outcome o = run(keeper.get(), "select xp_sklonadd($1)", {rule});
        EXPECT_FALSE(o.ok) << rule;
        EXPECT_EQ(o.error, "Invalid value of argument 1 (rule): it holds a line break") << rule;
        EXPECT_EQ(o.sourceFile, "xp_sklonstr.cpp");
    }
    EXPECT_EQ(read_file(dir / "zvlib/userreplacepad.txt"), "\nabc|y\nab|x\n");
    exec(admin.get(), "drop owned by keeper");
    exec(admin.get(), "drop role keeper");
    exec(admin.get(), "drop role app");
}

// Two connections add rules while a third declines by an older rule: the
// user pad a symlink with a mode of its own, and the server's pad in a
// directory it may not add to.
TEST_F(DeclensionSql, ConcurrentAddsLoseNoRule)
{
    // Sessions adding rules to the pad `target` of the extension's directory
    // `dir` at once, and a reader declining by it meanwhile.
    const auto addConcurrently = [&](const fs::path& dir, const fs::path& target, const char* what) {
        Connection adders[] = {connect(dir), connect(dir)};
        Connection reader = connect(dir);
        const char* prefixes[] = {"p", "q"};
        for (int i = 0; i < 2; ++i) {
            const std::string sql = std::string("select sum(xp_sklonadd('") + prefixes[i] +
                                    "' || n || '|f')) from generate_series(1, 200) n";
            ASSERT_EQ(PQsendQuery(adders[i].get(), sql.c_str()), 1);
        }
        auto busy = [&] {
            bool any = false;
            for (Connection& a : adders) {
                PQconsumeInput(a.get());
                any = any || PQisBusy(a.get());
            }
            return any;
        };
        int rounds = 0;
        while (busy()) {
            EXPECT_EQ(scalar(reader.get(), "select count(*) from generate_series(1, 20) "
                                           "where xp_sklonstr('слово', 2) is distinct from 'слова'"),
                      "0")
                << what;
            ++rounds;
        }
        for (Connection& a : adders) {
            Result r(PQgetResult(a.get()));
            ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
            EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "0");
            while (Result more{PQgetResult(a.get())}) {
            }
        }
        EXPECT_GT(rounds, 0);

        std::istringstream lines(read_file(target));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "");
        std::set<std::string> rules;
        size_t previous = std::string::npos;
        while (std::getline(lines, line)) {
            const size_t bar = line.find('|');
            EXPECT_LE(bar, previous) << line;
            previous = bar;
            rules.insert(line);
        }
        std::set<std::string> expected = {"во|ва|ву"};
        for (const char* prefix : prefixes)
            for (int n = 1; n <= 200; ++n)
                expected.insert(prefix + std::to_string(n) + "|f");
        EXPECT_EQ(rules, expected) << what;
    };

    // A pad reached through a link, its target replaced whole.
    const fs::path dir = libdir("busy");
    const fs::path store = cluster.serverDir("busy/store");
    const fs::path target = store / "pad.txt";
    write_file(target, "\nво|ва|ву\n");
    toPostgres(target);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    fs::create_symlink("../store/pad.txt", dir / "zvlib/userreplacepad.txt");
    addConcurrently(dir, target, "linked");
    EXPECT_TRUE(fs::is_symlink(dir / "zvlib/userreplacepad.txt"));
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(store), 1u);

    // The server's pad in a root-owned directory, rewritten in place: the
    // reader never meets it half written.
    const fs::path rootDir = libdir("busy-root", true);
    const fs::path own = rootDir / "zvlib/userreplacepad.txt";
    write_file(own, "\nво|ва|ву\n");
    toPostgres(own);
    addConcurrently(rootDir, own, "in place");
    EXPECT_EQ(entries(rootDir / "zvlib"), 1u);
}

} // namespace
