/*
 * Tests IniEdit, which reads, writes and deletes keys of an INI file and rewrites the whole file
 * on each change. A table of cases pins down the parsing and the output format. Other tests cover
 * the error texts, the ORACLE_HOME path prefix, and that a rewrite keeps the file's mode, symlink
 * and owners. Further tests check that concurrent processes never see a partial file and that
 * changes wait on the directory's lock, which DirectoryLock takes with a timeout and StopPollScope
 * can interrupt.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include <cstdlib>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto_test/files.h>
#include <velto_test/needs_root.h>
#include <velto_test/temp_dir.h>

#include "files/directory_lock.h"
#include "pool/stop_check.h"
#include "settings/ini_edit.h"

using namespace velto_test;

namespace {

// The fixture gives each test a fresh directory and clears ORACLE_HOME, which IniEdit otherwise
// puts in front of every path.
class IniEditTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ORACLE_HOME"); }
    TempDir dir;
};

// One operation on a file: the file before, what is done, the file after and
// the operation's answer.
struct IniCase {
    const char* name;
    const char* before; // nullptr: no file
    std::function<std::string(IniEdit&)> operation;
    // nullptr means the file must keep its "before" text, or must still not exist when before is
    // nullptr as well.
    const char* after;
    // The value read, or the integer answer of a write or delete written as text: "0" for success
    // and "1" for refusal.
    std::string result;
};

TEST_F(IniEditTest, OperationsAndFileFormat)
{
    // These helpers bind the arguments into an operation on an editor, and integer answers become
    // strings so that every case compares as text.
    auto read = [](const char* s, const char* k) { return [=](IniEdit& e) { return e.ReadValue(s, k); }; };
    auto write = [](const char* s, const char* k, const char* v) {
        return [=](IniEdit& e) { return std::to_string(e.WriteValue(s, k, v)); };
    };
    auto delKey = [](const char* s, const char* k) {
        return [=](IniEdit& e) { return std::to_string(e.DeleteKey(s, k)); };
    };
    auto delSection = [](const char* s) { return [=](IniEdit& e) { return std::to_string(e.DeleteSection(s)); }; };

    // Keys are trimmed of blanks and tabs, values are not, and lookups are not trimmed. A
    // bracketed line is a header only if it does not form a pair. A write rewrites the file,
    // dropping comments, merging repeated sections and moving pairs from before the first header
    // into it. A refused write, or a delete that finds nothing, leaves the file byte for byte.
    const IniCase cases[] = {
        {"header and pair", "[Configuration]\nVerifyPeer=0\n", read("Configuration", "VerifyPeer"),
         "[Configuration]\nVerifyPeer=0\n", "0"},
        {"key trimmed, value untrimmed", "[S]\n key = value\n", read("S", "key"), nullptr, " value"},
        {"tab-trimmed key", "[S]\n\tk\t=v\n", read("S", "k"), nullptr, "v"},
        {"untrimmed lookup misses", "[S]\nkey=v\n", read("S", "key "), nullptr, ""},
        {"a=[b] is a pair", "[S]\na=[b]\n", read("S", "a"), nullptr, "[b]"},
        {"[x=y] is a header", "[x=y]\nk=1\n", read("x=y", "k"), nullptr, "1"},
        {"[x]=y is a pair", "[S]\n[x]=y\n", read("S", "[x]"), nullptr, "y"},
        {"[x]=y is no header", "[S]\n[x]=y\nk=1\n", read("x", "k"), nullptr, ""},
        {"CR LF lines", "[S]\r\nk=v\r\nj=w\r\n", read("S", "j"), nullptr, "w"},
        {"CR only lines", "[S]\rk=v\r", read("S", "k"), nullptr, "v"},
        {"names are case-sensitive", "[S]\nKey=v\n", read("s", "Key"), nullptr, ""},
        {"first of repeated keys", "[S]\nk=1\nk=2\n", read("S", "k"), nullptr, "1"},
        {"repeated section merged", "[S]\na=1\n[T]\nx=0\n[S]\nb=2\n", read("S", "b"), nullptr, "2"},
        {"missing file reads empty", nullptr, read("S", "k"), "", ""},
        {"value after first =", "[S]\nk=a=b\n", read("S", "k"), nullptr, "a=b"},
        {"write creates file", nullptr, write("Configuration", "VerifyPeer", "0"),
         "[Configuration]\nVerifyPeer=0\n", "0"},
        {"write replaces first, keeps repeats, drops comments", "; note\n[S]\nk=1\n# c\nk=2\n", write("S", "k", "9"),
         "[S]\nk=9\nk=2\n", "0"},
        {"write appends key", "[S]\na=1\n", write("S", " b\t", "2"), "[S]\na=1\nb=2\n", "0"},
        {"write appends section", "[S]\na=1\n", write("T", "b", ""), "[S]\na=1\n[T]\nb=\n", "0"},
        {"write merges repeated sections", "[S]\na=1\n[T]\n[S]\nb=2\n", write("T", "x", "y"),
         "[S]\na=1\nb=2\n[T]\nx=y\n", "0"},
        {"pairs before first header join it", "top=1\n[S]\na=2\n", write("S", "c", "3"), "[S]\ntop=1\na=2\nc=3\n",
         "0"},
        {"pairs without any header dropped", "top=1\n", write("S", "c", "3"), "[S]\nc=3\n", "0"},
        {"blank key not written", "; keep\n[S]\na=1\n", write("S", " \t", "v"), "; keep\n[S]\na=1\n", "1"},
        {"empty key not written", "[S]\na=1\n", write("S", "", "v"), "[S]\na=1\n", "1"},
        // A line break or a key's "=" would add pairs or sections of their own.
        {"line feed in value refused", "; keep\n[Configuration]\nA=1\n",
         write("Configuration", "A", "0\n[Configuration]\nEncKeyPiece=00000000"),
         "; keep\n[Configuration]\nA=1\n", "1"},
        {"carriage return in value refused", "[S]\na=1\n", write("S", "a", "1\rb=2"), "[S]\na=1\n", "1"},
        {"line feed in key refused", "[S]\na=1\n", write("S", "b\n[T]\nc", "2"), "[S]\na=1\n", "1"},
        {"= in key refused", "[S]\na=1\n", write("S", "EncKeyPiece=0\nx", "2"), "[S]\na=1\n", "1"},
        {"= in key alone refused", "[S]\na=1\n", write("S", "a=b", "2"), "[S]\na=1\n", "1"},
        {"refusal creates no file", nullptr, write("S", "a", "\n"), nullptr, "1"},
        {"= in value kept", "[S]\n", write("S", "a", "b=c"), "[S]\na=b=c\n", "0"},
        {"delete missing key leaves file", "; keep\n[S]\na=1\n", delKey("S", "b"), "; keep\n[S]\na=1\n", "0"},
        {"delete missing section key", "; keep\n[S]\na=1\n", delKey("T", "a"), "; keep\n[S]\na=1\n", "0"},
        {"delete key keeps order", "[S]\na=1\nb=2\nc=3\n", delKey("S", "b"), "[S]\na=1\nc=3\n", "0"},
        {"delete key untrimmed lookup", "[S]\na=1\n", delKey("S", "a "), "[S]\na=1\n", "0"},
        {"delete section", "[S]\na=1\n[T]\nb=2\n", delSection("S"), "[T]\nb=2\n", "0"},
        {"delete missing section", "; keep\n[S]\n", delSection("T"), "; keep\n[S]\n", "0"},
    };
    // SCOPED_TRACE labels each failure with its case, and the case's index in the table names its
    // own file.
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("case-") + std::to_string(&c - cases) + ".ini");
        if (c.before)
            write_file(path, c.before);
        IniEdit editor(path);
        EXPECT_EQ(c.operation(editor), c.result);
        // When neither before nor after is given, the operation must not have created the file.
        if (c.before || c.after)
            EXPECT_EQ(read_file(path), c.after ? c.after : c.before);
        else
            EXPECT_FALSE(path_exists(path));
    }
}

TEST_F(IniEditTest, ErrorTexts)
{
    const std::string path = dir.file("e.ini");
    write_file(path, "[S]\na=1\n");
    IniEdit editor(path);
    // A successful read clears the error that the failed one before it had set.
    EXPECT_EQ(editor.ReadValue("S", "x"), "");
    EXPECT_EQ(editor.LastError(), "Section or key not found");
    EXPECT_EQ(editor.ReadValue("S", "a"), "1");
    EXPECT_EQ(editor.LastError(), "");

    // A value holding a line break, or a key and value that together make "[a=b]", would not read
    // back as one pair; both are refused with this text, and the file stays as it was.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"a", "1\nb=2"}, {"[a", "b]"}}) {
        EXPECT_EQ(editor.WriteValue("S", key, value), 1) << key;
        EXPECT_EQ(editor.LastError(), "Key or value not read back as written") << key;
    }
    EXPECT_EQ(read_file(path), "[S]\na=1\n");

    // A path inside a directory that does not exist fails to open for reading and for writing
    // alike.
    const std::string missingDir = dir.file("no/such/dir.ini");
    IniEdit missing(missingDir);
    EXPECT_EQ(missing.ReadValue("S", "a"), "");
    EXPECT_EQ(missing.LastError(), "Can not open file '" + missingDir + "'");
    EXPECT_EQ(missing.WriteValue("S", "a", "1"), 1);
    EXPECT_EQ(missing.LastError(), "Can not open file '" + missingDir + "'");
}

TEST_F(IniEditTest, OracleHomePrefixesEveryPath)
{
    std::filesystem::create_directories(dir.file("dbs/sub"));
    // With ORACLE_HOME set, the relative path "sub/q.ini" resolves to ORACLE_HOME/dbs/sub/q.ini.
    setenv("ORACLE_HOME", dir.path().c_str(), 1);
    IniEdit relative("sub/q.ini");
    EXPECT_EQ(relative.WriteValue("S", "k", "v"), 0);
    EXPECT_EQ(read_file(dir.file("dbs/sub/q.ini")), "[S]\nk=v\n");

    // An absolute path is appended unchanged.
    std::filesystem::create_directories(dir.path() + "/dbs" + dir.path());
    IniEdit absolute(dir.file("abs.ini"));
    EXPECT_EQ(absolute.WriteValue("S", "k", "v"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/dbs" + dir.file("abs.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("abs.ini")));
    // The fixture clears it again before the next test, but unsetting here keeps the rest of this
    // process free of it.
    unsetenv("ORACLE_HOME");
}

// Writing through a symlink changes the target's text, leaves the link a symlink and keeps the
// target's mode of 0640.
TEST_F(IniEditTest, RewriteKeepsModeAndSymlink)
{
    const std::string target = dir.file("target.ini");
    const std::string link = dir.file("link.ini");
    write_file(target, "[S]\na=1\n");
    chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, link);

    IniEdit editor(link);
    EXPECT_EQ(editor.WriteValue("S", "b", "2"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "[S]\na=1\nb=2\n");
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the readers its administrator gave it kept";
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The rewrite puts a new file in place: it keeps the owners of the old one
// (the test runs as root, which may give them away).
TEST_F(IniEditTest, RewriteKeepsOwners)
{
    // Handing the file to another owner needs root, so without it the test is skipped.
    VELTO_NEEDS_ROOT();
    const std::string path = dir.file("owned.ini");
    write_file(path, "[S]\na=1\n");
    // The owner is set to a non-root uid and gid to show that the new file takes them over, not
    // the root owner of the writer.
    ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
    EXPECT_EQ(IniEdit(path).WriteValue("S", "a", "2"), 0);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(read_file(path), "[S]\na=2\n");
}

TEST_F(IniEditTest, ConcurrentWritersNeverShowAPartialFile)
{
    const std::string path = dir.file("shared.ini");
    write_file(path, "[Configuration]\nKeep=yes\n");
    // Runs body in a forked child that reports success through its exit status. _exit skips atexit
    // handlers and stdio flushing, so the child does not run the parent's shutdown code.
    auto child = [&](const std::function<bool()>& body) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body() ? 0 : 1);
        return pid;
    };
    // Two writers change different keys 500 times each, so every rewrite has to keep the other
    // writer's key and the Keep line.
    const pid_t writers[] = {
        child([&] {
            for (int i = 0; i < 500; ++i)
                if (IniEdit(path).WriteValue("Configuration", "A", std::to_string(i)) != 0)
                    return false;
            return true;
        }),
        child([&] {
            for (int i = 0; i < 500; ++i)
                if (IniEdit(path).WriteValue("Configuration", "B", std::to_string(i)) != 0)
                    return false;
            return true;
        }),
    };
    const pid_t reader = child([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string text = read_file(path);
            // rfind with position 0 tests for a prefix, so a truncated or half-written file fails
            // this check.
            if (text.rfind("[Configuration]\nKeep=yes\n", 0) != 0 || text.back() != '\n')
                return false;
            if (IniEdit(path).ReadValue("Configuration", "Keep") != "yes")
                return false;
        }
        return true;
    });
    // Every child must exit normally with status 0, which means no writer was refused and the
    // reader never saw a broken file.
    for (pid_t pid : {writers[0], writers[1], reader}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
}

// A change waits for the directory's lock that another process holds, gives
// up at the wait's end, and answers a stop request while it waits.
TEST_F(IniEditTest, ChangesWaitForTheDirectorysLock)
{
    const std::string path = dir.file("locked.ini");
    write_file(path, "[S]\na=1\n");
    // Opening the directory and taking an exclusive flock stands for another process holding the
    // lock.
    const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // flock locks belong to the open file: another open of the directory in
    // this process contends as another process would.
    const auto start = std::chrono::steady_clock::now();
    // With a 200 ms limit the lock is not taken, timedOut reports why, and at least the full wait
    // has passed.
    const DirectoryLock waited(dir.path(), std::chrono::milliseconds(200));
    EXPECT_FALSE(waited.held());
    EXPECT_TRUE(waited.timedOut());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // With the stop flag already set, StopPollScope makes the wait throw WorkStopped instead of
    // blocking.
    std::atomic<bool> stop{true};
    {
        const StopPollScope poll(stop);
        EXPECT_THROW(DirectoryLock stopped(dir.path()), WorkStopped);
    }
    // A directory that does not exist can never be locked.
    EXPECT_FALSE(DirectoryLock(dir.file("missing")).held());

    // A change that waits decides on the file as the holder left it.
    int answer = -1;
    // This writer blocks on the lock that the test holds.
    std::thread change([&] {
        IniEdit editor(path);
        answer = editor.WriteValue("S", "b", "3");
    });
    // While the writer is still waiting, the holder rewrites the file and only then releases the
    // lock; the result "a=2" with "b=3" shows that the writer read the file after it got the lock.
    usleep(100000);
    write_file(path, "[S]\na=2\n");
    close(held);
    change.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(read_file(path), "[S]\na=2\nb=3\n");
}

} // namespace
