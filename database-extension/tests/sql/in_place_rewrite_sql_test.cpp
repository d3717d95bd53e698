// Files the server rewrites in place (its own file in a directory it may not
// add to): the ini file and the user pad. A backend killed at any step of a
// change leaves every reader, in its cluster or another, the old content or
// the new one, never an empty or cut file, and the next change, made by
// either cluster, finishes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto_test/files.h>

#include "pg_cluster.h"

extern char** environ;

using namespace qarn_test;
using velto_test::read_file;
using velto_test::write_file;
namespace fs = std::filesystem;

namespace {

void giveToServer(const fs::path& path)
{
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
}

// What the file holds before its redo record (if it carries one) when its
// change is killed; the changes here make the file longer.
enum class Holds { Old, New };

// A step of a change at which its backend is killed: the n-th call of a
// system call, killed as it is entered; what the kill leaves.
struct KillStep {
    const char* what;
    const char* call;
    int nth;
    bool recorded; // the file carries a whole redo record
    Holds text;
};

// The steps of a change in place: the redo record put after the file's end
// and synced, the new content written over the file's beginning and synced,
// the file cut to it and synced.
const KillStep kSteps[] = {
    {"making room for the record", "ftruncate", 1, false, Holds::Old},
    {"putting the record in place", "pwrite64", 1, false, Holds::Old},
    {"syncing the record", "fsync", 1, true, Holds::Old},
    {"writing the file", "pwrite64", 2, true, Holds::Old},
    {"syncing the file", "fsync", 2, true, Holds::New},
    {"cutting the record off", "ftruncate", 2, true, Holds::New},
    {"syncing the cut file", "fsync", 3, false, Holds::New},
};

const KillStep& stepOf(const std::string& what)
{
    for (const KillStep& step : kSteps)
        if (step.what == what)
            return step;
    throw std::invalid_argument(what);
}

// The file's bytes before its redo record or the room made for it (which
// begin with a NUL, as no text here holds), and whether it carries a whole
// record.
std::string textOf(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}
// No NUL at all: no record nor any room made for one.
bool holdsNoNul(const std::string& bytes)
{
    return bytes.find('\0') == std::string::npos;
}
bool carriesRecord(const std::string& bytes)
{
    return bytes.find(std::string_view("\0qarn-redo 4 end ", 17)) != std::string::npos;
}

// What readers take the file for after the kill at `step`, when it held
// `old` and was to hold `changed`: a whole record is the new content.
std::string readAfter(const KillStep& step, const std::string& old, const std::string& changed)
{
    return step.recorded || step.text == Holds::New ? changed : old;
}

// strace attached to a backend, killing it at a step. Ends with the
// backend; stopped (detaching) when the step never comes.
class KillAtStep {
public:
    KillAtStep(const std::string& pid, const KillStep& step)
        : KillAtStep(pid, {"trace=" + std::string(step.call),
                           "inject=" + std::string(step.call) + ":signal=SIGKILL:when=" + std::to_string(step.nth)})
    {
    }
    // strace's -e expressions of the caller's own.
    KillAtStep(const std::string& pid, const std::vector<std::string>& expressions)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<const char*> argv = {"strace", "-o", "/dev/null"};
        for (const std::string& expression : expressions) {
            argv.push_back("-e");
            argv.push_back(expression.c_str());
        }
        argv.insert(argv.end(), {"-p", pid.c_str(), nullptr});
        if (posix_spawnp(&pid_, "strace", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        // Attached once it says so.
        std::string said;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pid_ > 0 && said.find("attached") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            pollfd p{err[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char block[256];
                const ssize_t n = read(err[0], block, sizeof block);
                if (n <= 0)
                    break;
                said.append(block, static_cast<size_t>(n));
            }
        }
        attached_ = said.find("attached") != std::string::npos;
        close(err[0]);
    }
    ~KillAtStep()
    {
        if (pid_ <= 0)
            return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                kill(pid_, SIGTERM);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool attached() const { return attached_; }
    // After the change answered: the step never came, strace detaches.
    void stop()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
    bool attached_ = false;
};

class InPlaceRewriteSql : public ::testing::Test {
protected:
    PgCluster& cluster = PgCluster::instance();

    // <cluster>/<name>/zvlib kept by root, `file` in it owned by the server.
    fs::path inPlaceLibdir(const std::string& name, const std::string& file, const std::string& content)
    {
        const fs::path dir = cluster.serverDir(name);
        fs::create_directory(dir / "zvlib");
        write_file(dir / "zvlib" / file, content);
        giveToServer(dir / "zvlib" / file);
        return dir;
    }

    Connection connect(const fs::path& libdir) { return connectTo(cluster, libdir); }

    // A session of `server` on `libdir`, retried while the server restarts
    // its sessions after a backend was killed.
    static Connection connectTo(const PgCluster& server, const fs::path& libdir)
    {
        const std::string set = "set zv.libdir = '" + libdir.string() + "'";
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            try {
                Connection c = server.connect();
                Result r(PQexec(c.get(), set.c_str()));
                if (PQresultStatus(r.get()) == PGRES_COMMAND_OK)
                    return c;
            } catch (const std::exception&) {
            }
            if (std::chrono::steady_clock::now() >= giveUp)
                throw std::runtime_error("no session of the cluster");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Runs `change` in a backend killed at `step`; whether it was killed.
    bool changeKilledAt(const fs::path& libdir, const std::string& change, const KillStep& step)
    {
        Connection c = connect(libdir);
        const std::string pid = scalar(c.get(), "select pg_backend_pid()").value_or("");
        KillAtStep killer(pid, step);
        EXPECT_TRUE(killer.attached()) << step.what;
        Result r(PQexec(c.get(), change.c_str()));
        const bool answered = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
        if (answered)
            killer.stop();
        return !answered && PQstatus(c.get()) == CONNECTION_BAD;
    }

    // Makes `change` on the file `name` of a new folder holding `before`,
    // with the write of its record cut short after `written` of the record's
    // `tail` bytes, as a kill can cut it: strace holds the backend once it
    // has made room for the record, its file size limit is then set to end
    // the write there, and it is killed as it writes the rest. Only the hold
    // is timed: where the limit came after it, the record went whole, which
    // the bytes left tell, and the cut is made again with a longer hold.
    // The folder, and whether the cut was made.
    std::pair<fs::path, bool> changeCutShort(const std::string& name, const std::string& before,
                                             const char* change, const std::string& tail, size_t written)
    {
        fs::path libdir;
        for (const int seconds : {2, 8, 30}) {
            libdir = inPlaceLibdir("cut", name, before);
            const fs::path file = libdir / "zvlib" / name;
            Connection c = connect(libdir);
            const std::string pid = scalar(c.get(), "select pg_backend_pid()").value_or("0");
            {
                KillAtStep killer(pid, {"trace=ftruncate,pwrite64",
                                        "inject=ftruncate:delay_exit=" + std::to_string(seconds) + "000000:when=1",
                                        "inject=pwrite64:signal=SIGKILL:when=2"});
                EXPECT_TRUE(killer.attached());
                if (!killer.attached() || PQsendQuery(c.get(), change) != 1)
                    return {libdir, false};
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while (fs::file_size(file) <= before.size() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const std::string limit = "runuser -u postgres -- prlimit --pid " + pid +
                                          " --fsize=" + std::to_string(before.size() + written) + ":";
                EXPECT_EQ(std::system(limit.c_str()), 0) << limit;
                while (PGresult* r = PQgetResult(c.get()))
                    PQclear(r);
                EXPECT_EQ(PQstatus(c.get()), CONNECTION_BAD) << "not killed";
            }
            if (read_file(file) != before + tail)
                return {libdir, true};
            fs::remove_all(libdir);
        }
        return {libdir, false};
    }
};

// The bytes a record cut short after `written` of its `tail` bytes leaves
// after the file's: that beginning, then NULs up to where it would end.
std::string cutTail(const std::string& tail, size_t written)
{
    return tail.substr(0, written) + std::string(tail.size() - written, '\0');
}

TEST_F(InPlaceRewriteSql, TheIniFileKeepsEveryKeyWhereverItsChangeIsKilled)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nEncKeyPiece=k1\n";
    const std::string changed = old + "Added=new\n";
    for (const KillStep& step : kSteps) {
        const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", step)) << step.what;
        const std::string left = read_file(ini);
        EXPECT_EQ(textOf(left), step.text == Holds::Old ? old : changed) << step.what;
        EXPECT_EQ(carriesRecord(left), step.recorded) << step.what;

        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('VerifyPeer') || '|' || "
                                      "qarn_t_read_config('MultiLogin') || '|' || qarn_t_read_config('EncKeyPiece')"),
                  "0|1|k1")
            << step.what << ", the file held: " << left;
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('Added')"),
                  readAfter(step, old, changed) == changed ? "new" : "")
            << step.what;
        // The next change keeps every key; running the killed one again
        // finishes it.
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << step.what;
        const std::string next = read_file(ini);
        EXPECT_EQ(next, readAfter(step, old, changed) + "Next=n\n") << step.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Added', 'new')"), "0") << step.what;
        EXPECT_EQ(read_file(ini), next == old + "Next=n\n" ? old + "Next=n\nAdded=new\n" : changed + "Next=n\n")
            << step.what;
        fs::remove_all(libdir);
    }
}

// A record is taken only when it is whole: one cut short (a kill while it
// was put in place) or torn (a crash) leaves the file's own text, and the
// next change writes the file without it.
TEST_F(InPlaceRewriteSql, ARecordCutShortOrTornIsNotTheFiles)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\n";
    const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
    const fs::path ini = libdir / "zvlib" / "qarn.ini";
    ASSERT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", stepOf("writing the file")));
    const std::string whole = read_file(ini);
    ASSERT_TRUE(carriesRecord(whole));
    const size_t head = whole.find("qarn-redo");
    const size_t added = whole.rfind("Added=new");
    ASSERT_NE(added, std::string::npos);
    std::string torn = whole;
    torn[added + 8] = 'W';
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut after a NUL", whole.substr(0, old.size() + 1)},
        {"cut in its head", whole.substr(0, head + 4)},
        {"cut in its content", whole.substr(0, added + 3)},
        {"cut before its last line feed", whole.substr(0, whole.size() - 1)},
        {"torn", torn},
    };
    for (const auto& c : cases) {
        write_file(ini, c.bytes);
        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('Added')"),
                  "0|")
            << c.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << c.what;
        EXPECT_EQ(read_file(ini), old + "Next=n\n") << c.what;
    }
}

// An administrator who mends the file by hand after a kill (or puts a copy
// of it in its place) keeps what they wrote: the record stands only for a
// file as the killed change left it, even where their editor kept it.
TEST_F(InPlaceRewriteSql, AFileChangedByHandAfterAKillIsNotUndoneByItsRecord)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nEncKeyPiece=k1\n";
    const std::string changed = old + "Added=new\n";
    const std::string hand = "[Configuration]\nVerifyPeer=1\nMultiLogin=1\nEncKeyPiece=hand\n";
    enum class Edit {
        Whole,       // written over whole
        Replaced,    // a new file put in the old one's place
        BeforeRecord // the text before the record written, the record kept
    };
    const struct {
        const char* what;
        const KillStep& step;
        std::string written; // by hand after the kill
        Edit edit;
    } cases[] = {
        {"the old file edited", stepOf("writing the file"), hand, Edit::Whole},
        {"the half-written file written", stepOf("syncing the file"), hand, Edit::Whole},
        {"the new file edited", stepOf("cutting the record off"), changed + "Hand=1\n", Edit::Whole},
        {"a copy of the old file put in place", stepOf("writing the file"), old, Edit::Replaced},
        {"the old text edited before the record", stepOf("writing the file"), hand, Edit::BeforeRecord},
        {"the new text edited before the record", stepOf("syncing the file"), hand, Edit::BeforeRecord},
        {"the old text edited to the same length", stepOf("writing the file"),
         "[Configuration]\nVerifyPeer=1\nMultiLogin=1\nEncKeyPiece=k2\n", Edit::BeforeRecord},
    };
    for (const auto& c : cases) {
        const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", c.step)) << c.what;
        const std::string left = read_file(ini);
        ASSERT_TRUE(carriesRecord(left)) << c.what;
        if (c.edit == Edit::Replaced) {
            write_file(libdir / "zvlib" / "copy", c.written);
            giveToServer(libdir / "zvlib" / "copy");
            fs::rename(libdir / "zvlib" / "copy", ini);
        } else {
            write_file(ini, c.edit == Edit::Whole ? c.written : c.written + left.substr(textOf(left).size()));
        }
        Connection after = connect(libdir);
        const std::string key = c.written.substr(c.written.find("EncKeyPiece=") + 12);
        const std::string added = c.written == old || c.written.find("Added") == std::string::npos ? "" : "new";
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('EncKeyPiece') || '|' || qarn_t_read_config('Added')"),
                  key.substr(0, key.find('\n')) + "|" + added)
            << c.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << c.what;
        EXPECT_EQ(read_file(ini), c.written + "Next=n\n") << c.what;
        fs::remove_all(libdir);
    }
}

// Lines an administrator appends (`echo ... >>`) to a file that still
// carries the record of a killed change are the file's as much as the text
// before the record: readers take them after what the file read as, and
// the next change keeps them.
TEST_F(InPlaceRewriteSql, LinesAppendedAfterAKilledChangeAreKept)
{
    const struct {
        const char* file;
        std::string old, changed;
        const char* killed;
        std::string appended;
        const char* read; // the appended line, then the killed change
        std::string readOld, readChanged;
        const char* next;
        std::string nextLine;
    } files[] = {
        {"qarn.ini", "[Configuration]\nVerifyPeer=0\nEncKeyPiece=k1\n",
         "[Configuration]\nVerifyPeer=0\nEncKeyPiece=k1\nAdded=new\n", "select xp_setconfparam('Added', 'new')",
         "CheckRevoked=0\n",
         "select qarn_t_read_config('CheckRevoked') || '|' || qarn_t_read_config('EncKeyPiece') || '|' || "
         "qarn_t_read_config('Added')",
         "0|k1|", "0|k1|new", "select xp_setconfparam('Next', 'n')", "Next=n\n"},
        {"userreplacepad.txt", "\nab|x\n", "\nab|x\ncd|y\n", "select xp_sklonadd('cd|y')", "gh|w\n",
         "select xp_sklonstr('cgh', 2) || '|' || xp_sklonstr('cab', 2) || '|' || xp_sklonstr('ccd', 2)", "cw|cx|ccd",
         "cw|cx|cy", "select xp_sklonadd('e|z')", "e|z\n"},
    };
    for (const auto& f : files) {
        for (const KillStep& step : kSteps) {
            if (!step.recorded)
                continue;
            const std::string what = std::string(f.file) + ", " + step.what;
            const fs::path libdir = inPlaceLibdir("append", f.file, f.old);
            const fs::path file = libdir / "zvlib" / f.file;
            EXPECT_TRUE(changeKilledAt(libdir, f.killed, step)) << what;
            const std::string left = read_file(file);
            ASSERT_TRUE(carriesRecord(left)) << what;
            write_file(file, left + f.appended);

            Connection after = connect(libdir);
            const bool tookChange = readAfter(step, f.old, f.changed) == f.changed;
            EXPECT_EQ(scalar(after.get(), f.read), tookChange ? f.readChanged : f.readOld) << what;
            EXPECT_EQ(scalar(after.get(), f.next), "0") << what;
            EXPECT_EQ(read_file(file), (tookChange ? f.changed : f.old) + f.appended + f.nextLine) << what;
            fs::remove_all(libdir);
        }
    }
}

// A change that finds no room for its record (a full file system: here the
// backend's file size limit, which the server takes for one) is not made:
// it answers 1 and leaves the file as it was, for every reader.
TEST_F(InPlaceRewriteSql, AChangeWithoutRoomForItsRecordLeavesTheFile)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\n";
    const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
    const fs::path ini = libdir / "zvlib" / "qarn.ini";
    Connection full = connect(libdir);
    const std::string pid = scalar(full.get(), "select pg_backend_pid()").value_or("0");
    // Room for a part of the record only; set as the server's user, who may
    // lower the soft limit of its own processes.
    const std::string limit = "runuser -u postgres -- prlimit --pid " + pid +
                              " --fsize=" + std::to_string(old.size() + 20) + ":";
    ASSERT_EQ(std::system(limit.c_str()), 0) << limit;
    EXPECT_EQ(scalar(full.get(), "select xp_setconfparam('Added', 'new')"), "1");
    EXPECT_EQ(read_file(ini), old);
    EXPECT_EQ(scalar(full.get(), "select qarn_t_read_config('VerifyPeer') || qarn_t_read_config('Added')"), "0");

    Connection roomy = connect(libdir);
    EXPECT_EQ(scalar(roomy.get(), "select xp_setconfparam('Added', 'new')"), "0");
    EXPECT_EQ(read_file(ini), old + "Added=new\n");
    EXPECT_EQ(cluster.signalledBackends(), "");
}

// A kill that cuts the write of a change's record part-way (a signal stops
// a long write at a page boundary; here the backend's file size limit ends
// the write where the case asks, and the kill comes as it writes the rest)
// leaves the file reading as it did before that change: a plain file, or one
// still carrying the record of an earlier killed change with a line appended
// by hand after it. The next change keeps all of it.
TEST_F(InPlaceRewriteSql, AChangeWhoseRecordIsCutShortLeavesTheFileAsItRead)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nEncKeyPiece=k1\n";
    const std::string appended = "AddedByHand=1\n";
    const char* const read = "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('Added') || '|' || "
                             "qarn_t_read_config('AddedByHand') || '|' || qarn_t_read_config('Second')";
    const char* const second = "select xp_setconfparam('Second', '2')";
    for (const bool earlier : {false, true}) {
        const std::string scenario = earlier ? "after an earlier killed change and a line added by hand" : "plain file";
        // The file before the change cut short, made by real kills.
        const fs::path made = inPlaceLibdir("cut-made", "qarn.ini", old);
        const fs::path madeIni = made / "zvlib" / "qarn.ini";
        if (earlier) {
            ASSERT_TRUE(changeKilledAt(made, "select xp_setconfparam('Added', '1')", stepOf("syncing the record")));
            std::ofstream(madeIni, std::ios::app) << appended;
        }
        const std::string before = read_file(madeIni);
        const std::string readsBefore = earlier ? "0|1|1|" : "0|||";
        const std::string textBefore = earlier ? old + "Added=1\n" + appended : old;
        {
            Connection c = connect(made);
            ASSERT_EQ(scalar(c.get(), read), readsBefore) << scenario;
        }
        // The whole record the change puts after it, which makes the change.
        ASSERT_TRUE(changeKilledAt(made, second, stepOf("writing the file"))) << scenario;
        const std::string tail = read_file(madeIni).substr(before.size());
        {
            Connection c = connect(made);
            EXPECT_EQ(scalar(c.get(), read), readsBefore + "2") << scenario;
        }
        const size_t head = tail.find("qarn-redo 4 ") - 1;
        const size_t copied = tail.find('\n', head) + 1; // where the copy of the file found begins
        ASSERT_EQ(tail.compare(copied, before.size(), before), 0) << scenario;
        fs::remove_all(made);

        struct Cut {
            const char* what;
            size_t written; // bytes of the record on disk when the kill comes
        };
        std::vector<Cut> cuts = {
            {"in the NULs before its head", 1},
            {"in its head", head + 5},
            {"in the copy of the file found", copied + 20},
            {"after the copy of the file found", copied + before.size()},
            {"in the new content", copied + before.size() + 10},
            {"in its foot", tail.size() - 10},
            {"before its last line feed", tail.size() - 1},
        };
        if (earlier)
            cuts.push_back({"after the copy of the earlier record", copied + before.size() - appended.size()});
        for (const Cut& cut : cuts) {
            const std::string what = scenario + ", cut " + cut.what;
            const auto [libdir, made] = changeCutShort("qarn.ini", before, second, tail, cut.written);
            ASSERT_TRUE(made) << what;
            const fs::path ini = libdir / "zvlib" / "qarn.ini";
            EXPECT_EQ(read_file(ini), before + cutTail(tail, cut.written)) << what;

            Connection after = connect(libdir);
            EXPECT_EQ(scalar(after.get(), read), readsBefore) << what;
            EXPECT_EQ(scalar(after.get(), second), "0") << what;
            EXPECT_EQ(read_file(ini), textBefore + "Second=2\n") << what;
            fs::remove_all(libdir);
        }
    }
}

// A change whose record a kill cut short, then a line appended by hand
// (`echo AddedByHand=1 >> qarn.ini`) before any other change: the file reads
// as it did before the killed change with the line after it, wherever the
// cut fell, and the next change keeps the line.
TEST_F(InPlaceRewriteSql, ALineAddedByHandAfterACutRecordIsKept)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nEncKeyPiece=k1\n";
    const std::string appended = "AddedByHand=1\n";
    const char* const read = "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('AddedByHand') || "
                             "'|' || qarn_t_read_config('Second')";
    const char* const second = "select xp_setconfparam('Second', '2')";
    // The record, from a change killed once it is whole.
    const fs::path made = inPlaceLibdir("cut-made", "qarn.ini", old);
    ASSERT_TRUE(changeKilledAt(made, second, stepOf("writing the file")));
    const std::string tail = read_file(made / "zvlib" / "qarn.ini").substr(old.size());
    const size_t record = tail.size();
    fs::remove_all(made);
    for (const size_t written : {size_t{1}, size_t{5}, size_t{20}, size_t{40}, record / 2, record - 10, record - 1}) {
        const std::string what = "cut after " + std::to_string(written) + " of " + std::to_string(record) + " bytes";
        const auto [libdir, cut] = changeCutShort("qarn.ini", old, second, tail, written);
        ASSERT_TRUE(cut) << what;
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        ASSERT_EQ(read_file(ini), old + cutTail(tail, written)) << what;
        std::ofstream(ini, std::ios::app) << appended;

        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), read), "0|1|") << what;
        EXPECT_EQ(scalar(after.get(), second), "0") << what;
        EXPECT_EQ(scalar(after.get(), read), "0|1|2") << what;
        fs::remove_all(libdir);
    }
}

// A file left with a record of the earlier version (head "\0qarn-redo 3\n",
// written without room made first) reads as it did: a whole record is the
// file's new content, one cut short ends the file and is no part of it; the
// next change writes the file from that.
TEST_F(InPlaceRewriteSql, AFileLeftWithAnEarlierVersionRecordReadsAsBefore)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\n";
    const std::string text = old + "Second=2\n";
    const auto fnv = [](const std::string& bytes) {
        uint64_t hash = 14695981039346656037ull;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return hash;
    };
    const size_t at = std::max(old.size() + 1, text.size());
    char foot[128];
    std::snprintf(foot, sizeof foot, "qarn-redo 3 end %zu %zu %zu %016llx\n", at, old.size(), text.size(),
                  static_cast<unsigned long long>(fnv(old + text)));
    const std::string tail = std::string(at - old.size(), '\0') + std::string("\0qarn-redo 3\n", 13) + old + text +
                             '\0' + foot;
    const char* const read = "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('Second')";
    const struct {
        const char* what;
        size_t written;
        const char* reads;
        std::string after;
    } cases[] = {
        {"whole", tail.size(), "0|2", text + "Third=3\n"},
        {"cut in its NULs", 1, "0|", old + "Third=3\n"},
        {"cut in its head", at - old.size() + 6, "0|", old + "Third=3\n"},
        {"cut in its copy of the file", at - old.size() + 13 + 10, "0|", old + "Third=3\n"},
        {"cut before its last line feed", tail.size() - 1, "0|", old + "Third=3\n"},
    };
    for (const auto& c : cases) {
        const fs::path libdir = inPlaceLibdir("v3", "qarn.ini", old + tail.substr(0, c.written));
        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), read), c.reads) << c.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Third', '3')"), "0") << c.what;
        EXPECT_EQ(read_file(libdir / "zvlib" / "qarn.ini"), c.after) << c.what;
        fs::remove_all(libdir);
    }
}

TEST_F(InPlaceRewriteSql, TheUserPadKeepsEveryRuleWhereverItsAddIsKilled)
{
    const std::string old = "\nab|x\n";
    const std::string changed = "\nab|x\ncd|y\n";
    for (const KillStep& step : kSteps) {
        const fs::path libdir = inPlaceLibdir("pad", "userreplacepad.txt", old);
        const fs::path pad = libdir / "zvlib" / "userreplacepad.txt";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_sklonadd('cd|y')", step)) << step.what;
        const std::string left = read_file(pad);
        EXPECT_EQ(textOf(left), step.text == Holds::Old ? old : changed) << step.what;
        EXPECT_EQ(carriesRecord(left), step.recorded) << step.what;

        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select xp_sklonstr('cab', 2)"), "cx") << step.what << ", the pad held: " << left;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonstr('ccd', 2)"),
                  readAfter(step, old, changed) == changed ? "cy" : "ccd")
            << step.what;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonadd('ef|z')"), "0") << step.what;
        const std::string next = read_file(pad);
        // Rules of one ending's length keep the order they were added in.
        EXPECT_EQ(next, readAfter(step, old, changed) + "ef|z\n") << step.what;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonadd('cd|y')"), "0") << step.what;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonstr('ccd', 2) || xp_sklonstr('cab', 2) || "
                                      "xp_sklonstr('eef', 2)"),
                  "cycxez")
            << step.what << ": " << read_file(pad);
        EXPECT_TRUE(holdsNoNul(read_file(pad))) << step.what;
        fs::remove_all(libdir);
    }
}

// Clusters of one host share a settings folder kept by root: a change of
// one cluster killed at any step leaves every cluster reading the file as
// the killed change left it, and the next change of any cluster keeps every
// key and rule that was there, whichever cluster makes it.
TEST_F(InPlaceRewriteSql, AChangeKilledInOneClusterIsFinishedByAnother)
{
    PgCluster other;
    other.start();
    const std::string ini = "[Configuration]\nVerifyPeer=0\nVerifyHost=0\nMultiLogin=1\nEncKeyPiece=secret\n";
    const std::string pad = "\nab|x\n";
    const struct {
        const char* file;
        std::string old;
        const char* killed; // the change of the cluster killed
        std::string read;   // a read of the old content by any cluster
        std::string readBack;
        const char* change; // the other cluster's change
        // What the file holds after it: the old content or the killed
        // change's, each with the other's change; and after the killed
        // change made again on the first.
        std::string withOld, withKilled, withOldThenKilled;
    } files[] = {
        {"qarn.ini", ini, "select xp_setconfparam('AddedByA', '1')",
         "select qarn_t_read_config('VerifyPeer') || qarn_t_read_config('VerifyHost') || "
         "qarn_t_read_config('MultiLogin') || qarn_t_read_config('EncKeyPiece')",
         "001secret", "select xp_setconfparam('SetByB', '1')", ini + "SetByB=1\n", ini + "AddedByA=1\nSetByB=1\n",
         ini + "SetByB=1\nAddedByA=1\n"},
        {"userreplacepad.txt", pad, "select xp_sklonadd('cd|y')", "select xp_sklonstr('cab', 2)", "cx",
         "select xp_sklonadd('ef|z')", "\nab|x\nef|z\n", "\nab|x\ncd|y\nef|z\n", "\nab|x\nef|z\ncd|y\n"},
    };
    for (const auto& f : files) {
        for (const KillStep& step : kSteps) {
            const std::string what = std::string(f.file) + ", " + step.what;
            const fs::path libdir = inPlaceLibdir("shared", f.file, f.old);
            const fs::path file = libdir / "zvlib" / f.file;
            EXPECT_TRUE(changeKilledAt(libdir, f.killed, step)) << what;

            Connection b = connectTo(other, libdir);
            EXPECT_EQ(scalar(b.get(), f.read), f.readBack) << what << ", the file held: " << read_file(file);
            EXPECT_EQ(scalar(b.get(), f.change), "0") << what;
            const std::string changed = read_file(file);
            EXPECT_TRUE(changed == f.withOld || changed == f.withKilled) << what << ": " << changed;

            Connection a = connect(libdir);
            EXPECT_EQ(scalar(a.get(), f.read), f.readBack) << what;
            EXPECT_EQ(scalar(a.get(), f.killed), "0") << what;
            EXPECT_EQ(read_file(file), changed == f.withOld ? f.withOldThenKilled : f.withKilled) << what;
            fs::remove_all(libdir);
        }
    }
    other.stop();
}

// Sessions of three clusters change one shared file at once while their
// backends are killed at random: every change answered is in the file
// afterwards, with every key that was there before, and no record is left
// once the last change is through.
TEST_F(InPlaceRewriteSql, ClustersChangingOneFileUnderKillsKeepEveryAnsweredChange)
{
    PgCluster second;
    PgCluster third;
    second.start();
    third.start();
    const std::string old = "[Configuration]\nVerifyPeer=0\nVerifyHost=0\nEncKeyPiece=secret\n";
    const fs::path libdir = inPlaceLibdir("crowd", "qarn.ini", old);
    const fs::path ini = libdir / "zvlib" / "qarn.ini";
    const PgCluster* clusters[] = {&cluster, &second, &third};
    constexpr int kWriters = 6;
    constexpr int kChanges = 20;
    std::atomic<int> pids[kWriters];
    std::atomic<int> running{kWriters};
    std::vector<std::string> answered[kWriters];
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = 0;
        writers.emplace_back([&, w] {
            for (int i = 0; i < kChanges; ++i) {
                Connection c = connectTo(*clusters[w % 3], libdir);
                Result pid(PQexec(c.get(), "select pg_backend_pid()"));
                if (PQresultStatus(pid.get()) != PGRES_TUPLES_OK)
                    continue;
                pids[w] = std::stoi(PQgetvalue(pid.get(), 0, 0));
                const std::string key = "W" + std::to_string(w) + "C" + std::to_string(i);
                Result r(PQexec(c.get(), ("select xp_setconfparam('" + key + "', 'v')").c_str()));
                pids[w] = 0;
                if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && std::string(PQgetvalue(r.get(), 0, 0)) == "0")
                    answered[w].push_back(key);
            }
            --running;
        });
    }
    // The killer picks a writer's backend now and then, while they run.
    std::mt19937 random(7);
    int kills = 0;
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        std::atomic<int>& slot = pids[random() % kWriters];
        const int pid = slot;
        if (pid <= 0)
            continue;
        // Killed only while its session is still open: the pid is then
        // that backend's, never one reused since.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            continue;
        if (slot == pid && syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0)
            ++kills;
        close(pidfd);
    }
    for (std::thread& t : writers)
        t.join();
    Connection last = connect(libdir);
    EXPECT_EQ(scalar(last.get(), "select xp_setconfparam('Last', '1')"), "0");
    const std::string file = read_file(ini);
    EXPECT_TRUE(holdsNoNul(file));
    EXPECT_EQ(file.rfind(old, 0), 0u) << file;
    size_t count = 0;
    for (const auto& keys : answered)
        for (const std::string& key : keys) {
            ++count;
            EXPECT_NE(file.find("\n" + key + "=v\n"), std::string::npos) << key;
        }
    EXPECT_GT(kills, 0);
    EXPECT_GT(count, 0u);
    std::cout << kills << " backends killed, " << count << " changes answered\n";
    fs::remove_all(libdir);
    second.stop();
    third.stop();
}

} // namespace
