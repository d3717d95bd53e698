// The extension's configuration, its SQL functions and the rights on them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto_test/files.h>

#include "pg_cluster.h"

using namespace qarn_test;
namespace fs = std::filesystem;

namespace {

using velto_test::read_file;
using velto_test::write_file;

// Declared here so posix_spawnp below can pass the test process's own environment on to the strace
// it starts.
extern "C" char** environ;

// Hands PgCluster::serverDir the path relative to the cluster folder, so folder/busy/zvlib goes in
// as "busy/zvlib". Several tests discard the result and then write into that same path, so they
// depend on the call itself and not only on its answer.
fs::path serverDir(const fs::path& path)
{
    return PgCluster::instance().serverDir(fs::relative(path, PgCluster::instance().folder()).string());
}

// A file the server (running as postgres) owns and so may rewrite.
void giveToServer(const fs::path& path)
{
    // The test fails at once if no "postgres" account exists; ASSERT in a void function returns
    // from it, so the chown below never runs with a null entry.
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    // Changing the owner needs the right to chown; the later tests that chown to uid 0 make the
    // same demand. On failure the path is printed.
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
}

// Whether any of the sessions still runs the statement it was sent.
bool anyBusy(std::vector<Connection>& sessions)
{
    bool any = false;
    for (Connection& s : sessions) {
        // PQconsumeInput pulls in whatever the server has sent since the last look. Without it
        // PQisBusy would keep answering from stale state and the wait loops that call this would
        // never end.
        PQconsumeInput(s.get());
        // `any` sits first, so once one session is busy the rest skip PQisBusy, but each of them
        // still had its input consumed on the line above.
        any = any || PQisBusy(s.get());
    }
    return any;
}

// Whether a tracer is attached to the process.
bool traced(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    // When the process is gone the file does not open, the loop reads nothing and the answer is
    // false.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stoi(line.substr(10)) != 0;
    return false;
}

// The bytes the session's backend reads from `file` while it runs `sql`
// (strace on the backend, only the calls on that file); -1 when it could
// not be traced.
long bytesReadFrom(PGconn* c, const fs::path& file, const std::string& sql)
{
    // When the pid query yields nothing, "0" is used; /proc/0/status does not exist, so the wait
    // below times out and the function answers -1 without running the statement.
    const std::string pid = scalar(c, "select pg_backend_pid()").value_or("0");
    const std::string log = file.string() + ".trace";
    // -P limits the log to reads on this one path, -qq suppresses attach and exit messages, and -o
    // writes the calls to the .trace file beside it.
    const char* argv[] = {"strace", "-qq", "-e", "trace=read,pread64", "-P", file.c_str(), "-o", log.c_str(),
                          "-p", pid.c_str(), nullptr};
    pid_t tracer = -1;
    if (posix_spawnp(&tracer, "strace", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    // The statement must start only after strace has attached, or its reads would go unlogged; the
    // loop polls every 20 ms for up to two minutes.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!traced(pid) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool attached = traced(pid);
    if (attached)
        exec(c, sql);
    // SIGINT makes strace detach and exit. waitpid reaps it, so the log is complete before it is
    // parsed.
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    // When strace never attached, the statement was never sent, so the caller sees -1 and nothing
    // changed on the server.
    if (!attached)
        return -1;
    long bytes = 0;
    std::ifstream calls(log);
    for (std::string line; std::getline(calls, line);) {
        // Each logged call ends in " = N", N being the bytes returned. For example "read(7, ...,
        // 8192) = 8192" adds 8192. A failed call shows " = -1 ..." and is skipped by the '-'
        // check.
        const size_t result = line.rfind(" = ");
        if (result != std::string::npos && line[result + 3] != '-')
            bytes += std::stol(line.substr(result + 3));
    }
    fs::remove(log);
    return bytes;
}

// Fixture shared by the tests: the process-wide cluster, its working folder, and the qarn.ini path
// inside the cluster's data directory that the extension falls back to.
class ConfigSql : public ::testing::Test {
protected:
    PgCluster& cluster = PgCluster::instance();
    fs::path folder = cluster.folder();
    fs::path dataIni = fs::path(cluster.dataDir()) / "qarn.ini";

    // With nullopt the session keeps the server's zv.libdir. Otherwise the setting is made as the
    // session's first statement, before any extension call. The tests rely on that order, since
    // the ini name is fixed at first use.
    Connection connectWithLibDir(const std::optional<std::string>& libdir)
    {
        Connection c = cluster.connect();
        // PQescapeLiteral quotes the value, so backslashes, CR and LF in the cases below reach the
        // server unchanged.
        if (libdir)
            exec(c.get(), "set zv.libdir = " + std::string(PQescapeLiteral(c.get(), libdir->c_str(), libdir->size())));
        return c;
    }
};

// An ini already in libdir/zvlib wins: the call answers its path and its VerifyPeer of 0, and the
// data-directory copy holding "old" is neither used nor touched.
TEST_F(ConfigSql, IniFileInTheExtensionDirectoryIsUsedAsItIs)
{
    serverDir(folder / "a" / "zvlib");
    write_file(folder / "a" / "zvlib" / "qarn.ini", "[Configuration]\nVerifyPeer=0\n");
    write_file(dataIni, "[Configuration]\nVerifyPeer=old\n");
    Connection c = connectWithLibDir((folder / "a").string());
    EXPECT_EQ(scalar(c.get(), "select qarn_t_ini_name()"), (folder / "a" / "zvlib" / "qarn.ini").string());
    EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('VerifyPeer')"), "0");
    EXPECT_EQ(read_file(dataIni), "[Configuration]\nVerifyPeer=old\n");
}

// With only the data-directory file present, the first use moves it byte for byte, comment line
// included, into the extension directory.
TEST_F(ConfigSql, OldIniFileMovesIntoTheExtensionDirectory)
{
    serverDir(folder / "b" / "zvlib");
    const std::string old = "; moved\n[Configuration]\nVerifyPeer=old\n";
    write_file(dataIni, old);
    Connection c = connectWithLibDir((folder / "b").string());
    EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('VerifyPeer')"), "old");
    EXPECT_EQ(read_file(folder / "b" / "zvlib" / "qarn.ini"), old);
    EXPECT_FALSE(fs::exists(dataIni));
    // Exactly one entry in zvlib means the move left no temporary or second copy behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "b" / "zvlib"), {}), 1);
    // The name stays fixed for the backend's life.
    exec(c.get(), "set zv.libdir = '/elsewhere'");
    EXPECT_EQ(scalar(c.get(), "select qarn_t_ini_name()"), (folder / "b" / "zvlib" / "qarn.ini").string());
}

TEST_F(ConfigSql, ExtensionDirectoryFromTheSetting)
{
    // Expected mappings: unset or empty gives "". A trailing "/" is kept, so "/opt/x/" becomes
    // "/opt/x//zvlib". A trailing CR LF is dropped. A trailing backslash is not doubled, so
    // "C:\dir\" becomes "C:\dir\zvlib".
    const struct {
        std::optional<std::string> libdir;
        const char* dir;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"/opt/x", "/opt/x/zvlib"},
        {"/opt/x/", "/opt/x//zvlib"},
        {"/opt/y\r\n", "/opt/y/zvlib"},
        {"C:\\dir\\", "C:\\dir\\zvlib"},
    };
    for (const auto& c : cases) {
        // A new connection per case, because the directory is fixed once a session has used it.
        Connection conn = connectWithLibDir(c.libdir);
        EXPECT_EQ(scalar(conn.get(), "select qarn_t_zvlibdir()"), c.dir);
    }
}

TEST_F(ConfigSql, SetConfParamWritesTheDataDirectoryIniWhenUnset)
{
    const std::string before = "; comment\n[Configuration]\nMultiLogin=1\n";
    write_file(dataIni, before);
    giveToServer(dataIni);
    // Without zv.libdir the name is the bare relative "qarn.ini", and the writes below land in the
    // data-directory file.
    Connection c = connectWithLibDir(std::nullopt);
    EXPECT_EQ(scalar(c.get(), "select qarn_t_ini_name()"), "qarn.ini");
    // Null, empty and whitespace-only keys answer 1, and the file must stay byte-identical after
    // each one.
    const struct {
        const char* call;
        const char* result;
    } refused[] = {
        {"select xp_setconfparam(null, 'x')", "1"},
        {"select xp_setconfparam('', 'x')", "1"},
        {"select xp_setconfparam(E' \\t', 'x')", "1"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(scalar(c.get(), r.call), r.result) << r.call;
        EXPECT_EQ(read_file(dataIni), before) << r.call;
    }
    EXPECT_EQ(scalar(c.get(), "select xp_setconfparam('VerifyPeer', '0')"), "0");
    EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('VerifyPeer')"), "0");
    // A null value is accepted and stored as an empty one, "K=".
    EXPECT_EQ(scalar(c.get(), "select xp_setconfparam('K', null)"), "0");
    // The rewrite keeps sections and pairs in order and appends new keys at the end, but drops the
    // "; comment" line. That differs from the move in the test above, which kept its comment. A
    // missing key then reads as "".
    EXPECT_EQ(read_file(dataIni), "[Configuration]\nMultiLogin=1\nVerifyPeer=0\nK=\n");
    EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('Missing')"), "");
}

// A key is stored only where the file reads it back as that key with that
// value: a line "[a=b]" is a section header to the reader, so a key holding
// "[" with a value holding "]" after it is refused and the file left as it
// was; brackets that leave the line a pair are kept.
TEST_F(ConfigSql, SetConfParamStoresOnlyKeysTheFileReadsBack)
{
    const std::string before = "[Configuration]\nMultiLogin=1\n";
    write_file(dataIni, before);
    giveToServer(dataIni);
    Connection c = connectWithLibDir(std::nullopt);
    const struct {
        const char* key;
        const char* value;
        bool stored;
    } cases[] = {
        {"[a", "b]", false}, {"x[a", "b]c", false}, {"[a", "]", false},
        {"[a]", "b", true},  {"[a", "b", true},     {"a]", "[b]", true},
        {"a", "[b]", true},  {"a[", "b", true},
    };
    // The expected text grows only when a pair is stored, in case order. For example "[a=b]" is
    // refused and adds nothing, while "a]=[b]" is appended as that whole line. MultiLogin must
    // still read 1 after every step.
    std::string expected = before;
    for (const auto& k : cases) {
        const std::string what = std::string(k.key) + "=" + k.value;
        // Key and value go as bound parameters, so no SQL quoting applies to the brackets.
        EXPECT_EQ(scalar(c.get(), "select xp_setconfparam($1, $2)", {std::string(k.key), std::string(k.value)}),
                  std::string(k.stored ? "0" : "1"))
            << what;
        if (k.stored)
            expected += what + "\n";
        EXPECT_EQ(read_file(dataIni), expected) << what;
        EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config($1)", {std::string(k.key)}), k.stored ? k.value : "")
            << what;
        EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('MultiLogin')"), "1") << what;
    }
}

// A value with line breaks would add keys of its own (the encryption key
// piece among them); a file the server may not write stays as it is, though
// its directory would let a new file take its place.
TEST_F(ConfigSql, SetConfParamRefusesLineBreaksAndFilesTheServerCannotWrite)
{
    // The file is owned by root with mode 0644, inside a directory the server may write. The call
    // must answer 1, keep the content, and leave uid 0, which shows no new file was put in its
    // place.
    const fs::path dir = serverDir(folder / "guarded" / "zvlib");
    const fs::path ini = dir / "qarn.ini";
    const std::string before = "[Configuration]\nMultiLogin=1\n";
    write_file(ini, before);
    ASSERT_EQ(chown(ini.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    Connection c = connectWithLibDir((folder / "guarded").string());

    EXPECT_EQ(scalar(c.get(), "select xp_setconfparam('VerifyPeer', '0')"), "1");
    EXPECT_EQ(read_file(ini), before);
    struct stat st{};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "not replaced";

    // Now the server may write the file, so the refusals below come only from the line breaks: LF
    // in the value, CR LF in the value, and LF in the key.
    ASSERT_EQ(chmod(ini.c_str(), 0666), 0);
    for (const char* call : {"select xp_setconfparam('VerifyPeer', E'0\\n[Configuration]\\nEncKeyPiece=00000000')",
                             "select xp_setconfparam('VerifyPeer', E'0\\r\\nEncKeyPiece=00000000')",
                             "select xp_setconfparam(E'EncKeyPiece=00000000\\nVerifyPeer', '0')"}) {
        EXPECT_EQ(scalar(c.get(), call), "1") << call;
        EXPECT_EQ(read_file(ini), before) << call;
    }
    EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('EncKeyPiece')"), "");
    // A plain pair still succeeds afterwards and is appended to the unchanged content.
    EXPECT_EQ(scalar(c.get(), "select xp_setconfparam('VerifyPeer', '0')"), "0");
    EXPECT_EQ(read_file(ini), before + "VerifyPeer=0\n");
}

// A change reads the file once, whether it replaces the file or rewrites it
// in place (in a folder the server may not add to).
TEST_F(ConfigSql, SetConfParamReadsTheFileOnce)
{
    // The 20000-character padding line makes a second read of the file visible in the byte count.
    // Passing means exactly start.size() bytes were read, and the rewrite drops that padding line.
    const std::string start = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\n" + std::string(20000, ';') + "\n";
    const fs::path replaced = folder / "read-once";
    // "read-once" gets a server directory, where the file may be replaced. "read-once-in-place" is
    // created by the test process itself, so the server may not add files there and has to rewrite
    // in place.
    serverDir(replaced / "zvlib");
    const fs::path inPlace = folder / "read-once-in-place";
    fs::create_directories(inPlace / "zvlib");
    for (const fs::path& libdir : {replaced, inPlace}) {
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        write_file(ini, start);
        giveToServer(ini);
        Connection c = connectWithLibDir(libdir.string());
        // This read happens before tracing starts, so whatever the first use in the session reads
        // is not counted against the change.
        EXPECT_EQ(scalar(c.get(), "select qarn_t_read_config('VerifyPeer')"), "0");
        EXPECT_EQ(bytesReadFrom(c.get(), ini, "select xp_setconfparam('Added', '1')"),
                  static_cast<long>(start.size()))
            << libdir;
        EXPECT_EQ(read_file(ini), "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nAdded=1\n") << libdir;
    }
}

// Sessions storing keys at once lose none of them: each change is made on
// the file as it is when the change holds the lock, and a reader beside
// them always finds the keys it needs. A session killed while it stores
// leaves a whole file holding every key that was answered, and later
// changes go on.
TEST_F(ConfigSql, ConcurrentSettingsLoseNoKey)
{
    const fs::path dir = serverDir(folder / "busy" / "zvlib");
    const fs::path ini = dir / "qarn.ini";
    write_file(ini, "[Configuration]\nVerifyPeer=0\nMultiLogin=1\n");
    giveToServer(ini);
    const std::string libdir = (folder / "busy").string();
    // Four sessions storing 100 keys each, so 400 distinct lines are expected in the end.
    constexpr int kSessions = 4;
    constexpr int kKeys = 100;
    std::vector<Connection> writers;
    for (int s = 0; s < kSessions; ++s) {
        writers.push_back(connectWithLibDir(libdir));
        // Each DO block raises an exception on any answer other than 0, which turns the command's
        // status into a failure checked below.
        const std::string sql = "do $$ begin for n in 1.." + std::to_string(kKeys) +
                                " loop if xp_setconfparam('S" + std::to_string(s) +
                                "K' || n, 'v' || n) <> 0 then raise exception 'not stored'; end if; "
                                "raise notice 'stored %', n; end loop; end $$";
        // PQsendQuery returns at once, so all four blocks run at the same time.
        ASSERT_EQ(PQsendQuery(writers.back().get(), sql.c_str()), 1);
    }
    Connection reader = connectWithLibDir(libdir);
    // While any writer runs, the reader must always see VerifyPeer 0 and MultiLogin 1,
    // concatenated to "01".
    while (anyBusy(writers))
        EXPECT_EQ(scalar(reader.get(), "select qarn_t_read_config('VerifyPeer') || qarn_t_read_config('MultiLogin')"),
                  "01");
    for (Connection& w : writers) {
        Result r(PQgetResult(w.get()));
        EXPECT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(r.get());
        // libpq needs PQgetResult drained to null before the connection is used again.
        while (Result more{PQgetResult(w.get())}) {
        }
    }
    std::string expected = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\n";
    std::set<std::string> lines;
    for (int s = 0; s < kSessions; ++s)
        for (int n = 1; n <= kKeys; ++n)
            lines.insert("S" + std::to_string(s) + "K" + std::to_string(n) + "=v" + std::to_string(n));
    const std::string text = read_file(ini);
    // After the fixed header, lines are compared as a set, because the sessions may interleave in
    // any order.
    std::istringstream in(text.substr(std::min(text.size(), expected.size())));
    std::set<std::string> found;
    for (std::string line; std::getline(in, line);)
        found.insert(line);
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(found.size(), lines.size());
    EXPECT_EQ(found, lines);

    // Killed while storing: every key its notices announced is in a whole file.
    write_file(ini, "[Configuration]\nVerifyPeer=0\n");
    giveToServer(ini);
    std::vector<Connection> victims;
    for (int s = 0; s < 2; ++s) {
        victims.push_back(connectWithLibDir(libdir));
        // The notice is raised only after xp_setconfparam has returned, so each announced key was
        // already answered. 100000 rounds keep the session running until it is killed.
        const std::string sql = "do $$ begin for n in 1..100000 loop perform xp_setconfparam('V" + std::to_string(s) +
                                "K' || n, 'v'); raise notice 'stored V" + std::to_string(s) + "K%', n; end loop; end $$";
        ASSERT_EQ(PQsendQuery(victims.back().get(), sql.c_str()), 1);
    }
    std::set<std::string> answered;
    for (Connection& v : victims)
        PQsetNoticeReceiver(
            v.get(),
            [](void* arg, const PGresult* notice) {
                // "stored " is 7 characters, so message + 7 leaves the key, e.g. "V0K17".
                const char* message = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
                if (message != nullptr && std::string(message).rfind("stored ", 0) == 0)
                    static_cast<std::set<std::string>*>(arg)->insert(message + 7);
            },
            &answered);
    // The call order puts PQconsumeInput before `|| any`, so every victim's input is read on each
    // pump and its notices reach the receiver.
    const auto pump = [&] {
        bool any = false;
        for (Connection& v : victims)
            any = (PQconsumeInput(v.get()) == 1 && PQisBusy(v.get())) || any;
        return any;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until at least 100 keys are announced, both sessions end, or 60 seconds pass.
    while (answered.size() < 100 && pump() && std::chrono::steady_clock::now() < giveUp)
        usleep(10000);
    Connection admin = cluster.connect();
    // The admin's own query text also contains V0K, hence the pid exclusion.
    const std::string victim = scalar(admin.get(), "select pid from pg_stat_activity where query like '%V0K%' "
                                                   "and pid <> pg_backend_pid()")
                                   .value_or("");
    ASSERT_GT(victim.empty() ? 0 : std::stoi(victim), 0);
    // SIGKILL ends the backend without any cleanup, which is the case being checked.
    ASSERT_EQ(kill(std::stoi(victim), SIGKILL), 0);
    while (pump())
        usleep(10000);
    for (Connection& v : victims)
        while (Result r{PQgetResult(v.get())}) {
        }
    ASSERT_FALSE(answered.empty());
    const std::string afterKill = read_file(ini);
    // The file must still begin with the header, and every announced key must sit on a whole line
    // "KEY=v", so a partly written file cannot pass.
    EXPECT_EQ(afterKill.rfind("[Configuration]\nVerifyPeer=0\n", 0), 0u) << afterKill.substr(0, 200);
    for (const std::string& key : answered)
        EXPECT_NE(afterKill.find("\n" + key + "=v\n"), std::string::npos) << key;
    // The server restarts every session after a backend was killed; the
    // next change waits for nobody.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Connecting can throw while the server restarts its sessions; up to 100 tries 100 ms
        // apart. A stored 'After' shows that no lock left by the killed backend blocks the change.
        try {
            Connection again = connectWithLibDir(libdir);
            EXPECT_EQ(scalar(again.get(), "select xp_setconfparam('After', 'kill')"), "0");
            break;
        } catch (const std::exception&) {
            usleep(100000);
        }
    }
    EXPECT_NE(read_file(ini).find("\nAfter=kill\n"), std::string::npos);
}

// Every session that changes or reads the file takes the lock of the
// directory the file lies in: a reader never meets a rewrite in place half
// done (in a directory the server may not add to), and sessions that reach
// one file through links from two extension directories lose none of each
// other's keys.
TEST_F(ConfigSql, ReadersAndLinksTakeTheLockOfTheFilesDirectory)
{
    const std::string start = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\n";
    // Root keeps the directory, the server owns the file.
    const fs::path inPlace = folder / "in-place";
    // Created by the test process, so the server cannot add to this directory; only the file is
    // handed to it.
    fs::create_directories(inPlace / "zvlib");
    write_file(inPlace / "zvlib" / "qarn.ini", start);
    giveToServer(inPlace / "zvlib" / "qarn.ini");
    const fs::path shared = serverDir(folder / "shared");
    write_file(shared / "qarn.ini", start);
    giveToServer(shared / "qarn.ini");
    for (const char* side : {"a", "b"})
        fs::create_symlink(shared / "qarn.ini", serverDir(folder / side / "zvlib") / "qarn.ini");
    const struct {
        const char* what;
        std::vector<fs::path> libdirs; // one per writing session
        fs::path file;
    } layouts[] = {
        {"in place", {inPlace, inPlace, inPlace}, inPlace / "zvlib" / "qarn.ini"},
        {"linked", {folder / "a", folder / "b", folder / "a", folder / "b"}, shared / "qarn.ini"},
    };
    constexpr int kKeys = 100;
    for (const auto& layout : layouts) {
        std::vector<Connection> writers;
        for (size_t s = 0; s < layout.libdirs.size(); ++s) {
            writers.push_back(connectWithLibDir(layout.libdirs[s].string()));
            // count(*) counts the calls that answered 0, so each session should return kKeys.
            const std::string sql = "select count(*) from generate_series(1, " + std::to_string(kKeys) +
                                    ") n where xp_setconfparam('S" + std::to_string(s) + "K' || n, 'v') = 0";
            ASSERT_EQ(PQsendQuery(writers.back().get(), sql.c_str()), 1);
        }
        // The reader uses the first libdir; in "linked" that is the "a" side.
        Connection reader = connectWithLibDir(layout.libdirs.front().string());
        int reads = 0;
        int others = 0;
        while (anyBusy(writers)) {
            ++reads;
            // Mismatches are counted rather than asserted one by one, so a failure reports how
            // many of the reads went wrong.
            others += scalar(reader.get(), "select qarn_t_read_config('VerifyPeer') || "
                                           "qarn_t_read_config('MultiLogin')") == "01" ? 0 : 1;
        }
        EXPECT_EQ(others, 0) << layout.what << ": reads that found other values, of " << reads;
        for (Connection& w : writers) {
            Result r(PQgetResult(w.get()));
            ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
            EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), std::to_string(kKeys)) << layout.what;
            while (Result more{PQgetResult(w.get())}) {
            }
        }
        const std::string text = read_file(layout.file);
        std::istringstream lines(text);
        std::set<std::string> keys;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("S", 0) == 0)
                keys.insert(line);
        // The original three lines must stay a prefix. Every "S..." line from all writers must be
        // present: 300 in place, 400 linked.
        EXPECT_EQ(text.rfind(start, 0), 0u) << layout.what;
        EXPECT_EQ(keys.size(), layout.libdirs.size() * kKeys) << layout.what;
    }
    // The link is still a link, so the changes went to the target and did not replace the link
    // itself.
    EXPECT_TRUE(fs::is_symlink(folder / "a" / "zvlib" / "qarn.ini"));
}

TEST_F(ConfigSql, OrdinaryRolesCannotMoveTheConfiguration)
{
    Connection admin = cluster.connect();
    exec(admin.get(), "create role plain login");
    // A role with no special rights sets zv.libdir before the extension has loaded in its session.
    Connection plain = cluster.connect("plain");
    exec(plain.get(), "set zv.libdir = '/tmp/chosen'");
    // The warning surfaces on the first extension call, yet the call still succeeds, and the
    // setting reads back as empty.
    const Outcome load = run(plain.get(), "select xp_getversion()");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_NE(load.notices.find("WARNING: permission denied to set parameter \"zv.libdir\""), std::string::npos)
        << load.notices;
    EXPECT_EQ(scalar(plain.get(), "select current_setting('zv.libdir')"), "");
    EXPECT_EQ(scalar(plain.get(), "select qarn_t_zvlibdir()"), "");
    for (const std::string setting : {"zv.libdir", "zv.ca_certs_file"}) {
        // Once the extension is loaded, setting either parameter is an error instead of a warning,
        // and the value stays empty.
        const Outcome later = run(plain.get(), "set " + setting + " = '/tmp/chosen'");
        EXPECT_FALSE(later.ok) << setting;
        EXPECT_EQ(later.error, "permission denied to set parameter \"" + setting + "\"");
        EXPECT_EQ(scalar(plain.get(), "select current_setting('" + setting + "')"), "") << setting;
    }

    // EXECUTE on these two functions is denied to the role; the error text must begin as shown.
    for (const char* call : {"select xp_setconfparam('VerifyPeer', '0')", "select xp_chunkfile('/tmp/x')"}) {
        const Outcome denied = run(plain.get(), call);
        EXPECT_FALSE(denied.ok) << call;
        EXPECT_EQ(denied.error.rfind("permission denied for function", 0), 0u) << denied.error;
    }

    // A value set on the database by the admin does apply to the plain role's new sessions.
    exec(admin.get(), "alter database postgres set zv.libdir = '/srv/qarn'");
    Connection plainAgain = cluster.connect("plain");
    EXPECT_EQ(scalar(plainAgain.get(), "select xp_getversion()"), "2.1.0.0");
    EXPECT_EQ(scalar(plainAgain.get(), "select current_setting('zv.libdir')"), "/srv/qarn");
    EXPECT_EQ(scalar(plainAgain.get(), "select qarn_t_zvlibdir()"), "/srv/qarn/zvlib");
}

TEST_F(ConfigSql, UtilityFunctions)
{
    // A 3-byte file is chunked into small.bin.qarnchunk_0 holding the same bytes and answers 0. A
    // missing path or null answers 1 and creates nothing.
    const fs::path dir = serverDir(folder / "chunks");
    write_file(dir / "small.bin", "abc");
    Connection c = cluster.connect();
    const struct {
        std::string call;
        std::optional<std::string> result;
    } cases[] = {
        {"select xp_chunkfile('" + (dir / "small.bin").string() + "')", "0"},
        {"select xp_chunkfile('" + (dir / "missing.bin").string() + "')", "1"},
        {"select xp_chunkfile(null)", "1"},
        {"select xp_download(null)", ""},
        {"select xp_download('')", ""},
        {"select xp_download('x')", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(scalar(c.get(), k.call), k.result) << k.call;
    EXPECT_EQ(read_file(dir / "small.bin.qarnchunk_0"), "abc");
    EXPECT_FALSE(fs::exists(dir / "missing.bin.qarnchunk_0"));

    // The singular messages end with a space and the plural one does not. Each error must also
    // name its reporting function and the source file xp_utils.cpp.
    const struct {
        const char* call;
        const char* message;
        const char* function;
    } arity[] = {
        {"select xp_chunkfile_wrong_arity('a', 'b')", "Error: function expects 1 argument ", "xp_chunkfile"},
        {"select xp_setconfparam_wrong_arity('a')", "Error: function expects 2 arguments", "xp_setconfparam"},
        {"select xp_download_wrong_arity()", "Error: function expects 1 argument ", "xp_download"},
    };
    for (const auto& a : arity) {
        const Outcome o = run(c.get(), a.call);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, a.message);
        EXPECT_EQ(o.sourceFunction, a.function);
        EXPECT_EQ(o.sourceFile, "xp_utils.cpp");
    }
}

// Every function the install script declares describes itself in a comment
// (what it does, its arguments in order, what it answers) and stands in the
// README with its full signature.
TEST_F(ConfigSql, EveryFunctionIsDescribedInItsCommentAndTheReadme)
{
    Connection admin = cluster.connect();
    // A fresh database, so the install script runs with none of its objects present.
    exec(admin.get(), "create database plain_install");
    Connection c = cluster.connect("postgres", false, "plain_install");
    std::string script = read_file(QARN_INSTALL_SQL);
    const std::string module = cluster.folder() + "/libqarn";
    // Every MODULE_PATHNAME is replaced with the cluster's libqarn path. That same path later
    // selects the functions through pg_proc.probin.
    for (size_t at = script.find("MODULE_PATHNAME"); at != std::string::npos; at = script.find("MODULE_PATHNAME", at))
        script.replace(at, std::string("MODULE_PATHNAME").size(), module);
    // The whole script at once, as psql sends it.
    const Result loaded(PQexec(c.get(), script.c_str()));
    // A multi-statement PQexec returns only the last result and stops at the first error, so
    // COMMAND_OK means every statement ran.
    ASSERT_EQ(PQresultStatus(loaded.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(loaded.get());

    // One row per function from the module, formatted as "name(args) returns type|comment". An
    // absent comment becomes "" so the checks below fail instead of skipping.
    const Outcome functions =
        run(c.get(), "select p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ') returns ' || "
                     "pg_get_function_result(p.oid) || '|' || coalesce(obj_description(p.oid, 'pg_proc'), '') "
                     "from pg_proc p where p.probin = $1 order by 1",
            {module});
    ASSERT_TRUE(functions.ok) << functions.error;
    size_t declared = 0;
    for (size_t at = script.find("CREATE OR REPLACE FUNCTION"); at != std::string::npos;
         at = script.find("CREATE OR REPLACE FUNCTION", at + 1))
        ++declared;
    // The function count must equal the number of CREATE OR REPLACE FUNCTION statements in the
    // script, so no declared function goes unchecked.
    EXPECT_EQ(functions.values.size(), declared);
    EXPECT_GT(declared, 0u);
    const std::string readme = read_file(QARN_README);
    for (const auto& row : functions.values) {
        const std::string signature = row->substr(0, row->find('|'));
        const std::string comment = row->substr(row->find('|') + 1);
        // The README must hold the exact signature inside backticks.
        EXPECT_NE(readme.find("`" + signature + "`"), std::string::npos) << signature;
        // "Arguments: ..." or "No arguments."
        EXPECT_NE(comment.find("rguments"), std::string::npos) << signature << ": " << comment;
        EXPECT_NE(comment.find("Answers"), std::string::npos) << signature << ": " << comment;
    }
    // The connection is closed first, because PostgreSQL refuses to drop a database that has open
    // sessions.
    c.reset();
    exec(admin.get(), "drop database plain_install");
}

} // namespace
