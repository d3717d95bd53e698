// Files the server rewrites in place (its own file in a directory it may not
// add to): the ini file and the user pad. A backend killed at any step of a
// change leaves every reader the old content or the new one, never an empty
// or cut file, and running the change again finishes it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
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

// What the file holds when its change is killed.
enum class Holds { Old, Nothing, New };

// A step of a change at which its backend is killed: the n-th call of a
// system call, killed as it is entered; what the kill leaves.
struct KillStep {
    const char* what;
    const char* call;
    int nth;
    bool recorded; // a redo record is in place
    Holds file;
};

// The steps of a change in place: the redo record written to a temporary
// file and put in place by rename, the file truncated and written, the
// record removed.
const KillStep kSteps[] = {
    {"writing the record", "write", 1, false, Holds::Old},
    {"putting the record in place", "rename", 1, false, Holds::Old},
    {"truncating the file", "ftruncate", 1, true, Holds::Old},
    {"writing the file", "write", 2, true, Holds::Nothing},
    {"removing the record", "unlink", 1, true, Holds::New},
};

// What the kill at `step` leaves in `file`, which held `old` and was to hold
// `changed`.
std::string leftBy(const KillStep& step, const std::string& old, const std::string& changed)
{
    return step.file == Holds::Old ? old : step.file == Holds::New ? changed : "";
}

// strace attached to a backend, killing it at a step. Ends with the
// backend; stopped (detaching) when the step never comes.
class KillAtStep {
public:
    KillAtStep(const std::string& pid, const KillStep& step)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const std::string call = step.call;
        const std::string inject = "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(step.nth);
        const std::string trace = "trace=" + call;
        const char* argv[] = {"strace", "-o", "/dev/null", "-e", trace.c_str(), "-e", inject.c_str(), "-p",
                              pid.c_str(), nullptr};
        if (posix_spawnp(&pid_, "strace", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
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

    Connection connect(const fs::path& libdir)
    {
        // The server restarts every session after a backend was killed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            try {
                Connection c = cluster.connect();
                exec(c.get(), "set zv.libdir = '" + libdir.string() + "'");
                return c;
            } catch (const std::exception&) {
                if (std::chrono::steady_clock::now() >= giveUp)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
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

    // The entries of the server's redo folder that are records (the
    // temporary files a killed writer leaves are swept later).
    std::vector<std::string> records() const
    {
        std::vector<std::string> names;
        const fs::path folder = fs::path(cluster.dataDir()) / "qarn_redo";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind(".velto-tmp-", 0) != 0)
                    names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(InPlaceRewriteSql, TheIniFileKeepsEveryKeyWhereverItsChangeIsKilled)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nEncKeyPiece=k1\n";
    const std::string changed = old + "Added=new\n";
    for (const KillStep& step : kSteps) {
        const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", step)) << step.what;
        EXPECT_EQ(read_file(ini), leftBy(step, old, changed)) << step.what;
        EXPECT_EQ(records().size(), step.recorded ? 1u : 0u) << step.what;

        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('VerifyPeer') || '|' || "
                                      "qarn_t_read_config('MultiLogin') || '|' || qarn_t_read_config('EncKeyPiece')"),
                  "0|1|k1")
            << step.what << ", the file held: " << read_file(ini);
        const std::string added = scalar(after.get(), "select qarn_t_read_config('Added')").value_or("?");
        EXPECT_TRUE(added == "" || added == "new") << step.what << ": " << added;
        // The next change keeps every key; running the killed one again
        // finishes it.
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << step.what;
        const std::string next = read_file(ini);
        EXPECT_TRUE(next == old + "Next=n\n" || next == changed + "Next=n\n") << step.what << ": " << next;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Added', 'new')"), "0") << step.what;
        EXPECT_EQ(read_file(ini), next == old + "Next=n\n" ? old + "Next=n\nAdded=new\n" : changed + "Next=n\n")
            << step.what;
        EXPECT_EQ(records(), std::vector<std::string>{}) << step.what;
        fs::remove_all(libdir);
    }
}

// A record under the file's record name is taken only when it names that
// file and is whole.
TEST_F(InPlaceRewriteSql, ARecordOfAnotherFileOrCutShortIsNotTheFiles)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\n";
    const std::string content = "[Configuration]\nVerifyPeer=1\n";
    const KillStep& recorded = kSteps[2];
    ASSERT_TRUE(recorded.recorded);
    const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
    const fs::path ini = libdir / "zvlib" / "qarn.ini";
    const struct {
        const char* what;
        std::string path;
        std::string lengths; // as the record states them
    } records_[] = {
        {"another file's", "/elsewhere/qarn.ini", "19 " + std::to_string(content.size())},
        {"cut short", fs::canonical(ini).string(),
         std::to_string(fs::canonical(ini).string().size()) + " " + std::to_string(content.size() + 1)},
    };
    for (const auto& r : records_) {
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", recorded)) << r.what;
        ASSERT_EQ(records().size(), 1u) << r.what;
        const fs::path record = fs::path(cluster.dataDir()) / "qarn_redo" / records().front();
        // The record's own account of the file as the change found it, kept.
        const std::string left = read_file(record);
        const size_t lengthsStart = left.find('\n') + 1;
        const size_t stateStart = left.find(' ', left.find(' ', lengthsStart) + 1);
        const std::string state = left.substr(stateStart, left.find('\n', lengthsStart) - stateStart);
        write_file(record, left.substr(0, lengthsStart) + r.lengths + state + "\n" + r.path + content);
        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('Added')"),
                  "0|")
            << r.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << r.what;
        EXPECT_EQ(read_file(ini), old + "Next=n\n") << r.what;
        fs::remove(record);
        write_file(ini, old);
    }
}

// An administrator who mends the file by hand after a kill (or puts a copy
// of it in its place) keeps what they wrote: the record stands only for a
// file as the killed change left it.
TEST_F(InPlaceRewriteSql, AFileChangedByHandAfterAKillIsNotUndoneByItsRecord)
{
    const std::string old = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nEncKeyPiece=k1\n";
    const std::string changed = old + "Added=new\n";
    const std::string hand = "[Configuration]\nVerifyPeer=1\nMultiLogin=1\nEncKeyPiece=hand\n";
    const struct {
        const char* what;
        const KillStep& step;
        std::string written; // by hand after the kill
        bool replaced;       // a new file put in the old one's place, else written over it
    } cases[] = {
        {"the old file edited", kSteps[2], hand, false},
        {"the emptied file written", kSteps[3], hand, false},
        {"the new file edited", kSteps[4], changed + "Hand=1\n", false},
        {"a copy of the old file put in place", kSteps[3], old, true},
    };
    for (const auto& c : cases) {
        const fs::path libdir = inPlaceLibdir("ini", "qarn.ini", old);
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_setconfparam('Added', 'new')", c.step)) << c.what;
        ASSERT_EQ(records().size(), 1u) << c.what;
        if (c.replaced) {
            write_file(libdir / "zvlib" / "copy", c.written);
            giveToServer(libdir / "zvlib" / "copy");
            fs::rename(libdir / "zvlib" / "copy", ini);
        } else {
            write_file(ini, c.written);
        }
        Connection after = connect(libdir);
        const std::string key = c.written == hand ? "hand" : "k1";
        const std::string added = c.written == old ? "" : "new";
        EXPECT_EQ(scalar(after.get(), "select qarn_t_read_config('EncKeyPiece') || '|' || qarn_t_read_config('Added')"),
                  key + "|" + (c.written == hand ? "" : added))
            << c.what;
        EXPECT_EQ(scalar(after.get(), "select xp_setconfparam('Next', 'n')"), "0") << c.what;
        EXPECT_EQ(read_file(ini), c.written + "Next=n\n") << c.what;
        EXPECT_EQ(records(), std::vector<std::string>{}) << c.what;
        fs::remove_all(libdir);
    }
}

TEST_F(InPlaceRewriteSql, TheUserPadKeepsEveryRuleWhereverItsAddIsKilled)
{
    const std::string old = "\nab|x\n";
    for (const KillStep& step : kSteps) {
        const fs::path libdir = inPlaceLibdir("pad", "userreplacepad.txt", old);
        const fs::path pad = libdir / "zvlib" / "userreplacepad.txt";
        EXPECT_TRUE(changeKilledAt(libdir, "select xp_sklonadd('cd|y')", step)) << step.what;
        EXPECT_EQ(read_file(pad), leftBy(step, old, "\nab|x\ncd|y\n")) << step.what;
        EXPECT_EQ(records().size(), step.recorded ? 1u : 0u) << step.what;

        Connection after = connect(libdir);
        EXPECT_EQ(scalar(after.get(), "select xp_sklonstr('cab', 2)"), "cx")
            << step.what << ", the pad held: " << read_file(pad);
        const std::string added = scalar(after.get(), "select xp_sklonstr('ccd', 2)").value_or("?");
        EXPECT_TRUE(added == "ccd" || added == "cy") << step.what << ": " << added;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonadd('ef|z')"), "0") << step.what;
        const std::string next = read_file(pad);
        // Rules of one ending's length keep the order they were added in.
        EXPECT_TRUE(next == "\nab|x\nef|z\n" || next == "\nab|x\ncd|y\nef|z\n") << step.what << ": " << next;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonadd('cd|y')"), "0") << step.what;
        EXPECT_EQ(scalar(after.get(), "select xp_sklonstr('ccd', 2) || xp_sklonstr('cab', 2) || "
                                      "xp_sklonstr('eef', 2)"),
                  "cycxez")
            << step.what << ": " << read_file(pad);
        EXPECT_EQ(records(), std::vector<std::string>{}) << step.what;
        fs::remove_all(libdir);
    }
}

} // namespace
