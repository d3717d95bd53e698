// Settings files that clusters of two OS users share: a change made by one
// cluster (running as postgres) leaves the file as readable to the other
// (running as the uid-1000 account) as its administrator made it, and a file
// the server makes gets the server's own mode.
#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velto_test/files.h>

#include "pg_cluster.h"

using namespace qarn_test;
using velto_test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kIni = "[Configuration]\nVerifyPeer=0\nMultiLogin=1\nEncKeyPiece=0a1b2c3d\n";
const char* const kReadKeys = "select qarn_t_read_config('VerifyPeer') || '|' || qarn_t_read_config('MultiLogin') || "
                              "'|' || qarn_t_read_config('EncKeyPiece')";

std::string userOf(uid_t uid)
{
    const passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : "";
}

void giveToServer(const fs::path& path)
{
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
}

mode_t modeOf(const fs::path& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SharedFileModesSql : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        PgCluster::instance();
        other = new PgCluster(userOf(1000));
        other->start();
    }
    static void TearDownTestSuite()
    {
        other->stop();
        delete other;
        other = nullptr;
    }

    // The second OS user's cluster.
    static PgCluster* other;
    PgCluster& cluster = PgCluster::instance();

    // <cluster folder>/<name>, its zvlib/ the server's (0755), as a folder
    // every cluster of the host takes for zv.libdir.
    fs::path sharedLibdir(const std::string& name)
    {
        return fs::path(cluster.serverDir(name + "/zvlib")).parent_path();
    }

    static Connection connectTo(const PgCluster& server, const fs::path& libdir)
    {
        Connection c = server.connect();
        exec(c.get(), "set zv.libdir = '" + libdir.string() + "'");
        return c;
    }
};

PgCluster* SharedFileModesSql::other = nullptr;

TEST_F(SharedFileModesSql, TheSecondUserStillReadsTheIniFileTheFirstChanged)
{
    const struct {
        const char* what;
        mode_t before;
        mode_t after;
        const char* otherReads;
    } cases[] = {
        {"readable to all", 0644, 0644, "0|1|0a1b2c3d"},
        {"readable to others only", 0604, 0604, "0|1|0a1b2c3d"},
        {"writable by all: no write bit for others kept", 0666, 0644, "0|1|0a1b2c3d"},
        {"set-id bits: none kept", 06644, 0644, "0|1|0a1b2c3d"},
        {"the server's alone: kept so", 0600, 0600, "||"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path libdir = sharedLibdir("ini" + std::to_string(n++));
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        write_file(ini, kIni);
        giveToServer(ini);
        ASSERT_EQ(chmod(ini.c_str(), c.before), 0);

        Connection a = connectTo(cluster, libdir);
        EXPECT_EQ(scalar(a.get(), "select xp_setconfparam('NewKey', '1')"), "0") << c.what;
        EXPECT_EQ(modeOf(ini), c.after) << c.what;
        EXPECT_EQ(scalar(a.get(), std::string(kReadKeys) + " || '|' || qarn_t_read_config('NewKey')"),
                  "0|1|0a1b2c3d|1")
            << c.what;
        Connection b = connectTo(*other, libdir);
        EXPECT_EQ(scalar(b.get(), kReadKeys), c.otherReads) << c.what;
    }
}

// A file the server makes gets its own mode, whatever the server's umask
// (0077): the ini file holds the encryption key piece, the user pad only
// declension rules.
TEST_F(SharedFileModesSql, AFileTheServerMakesGetsItsOwnMode)
{
    const fs::path libdir = sharedLibdir("new");
    Connection a = connectTo(cluster, libdir);
    EXPECT_EQ(scalar(a.get(), "select xp_setconfparam('VerifyPeer', '0')"), "0");
    EXPECT_EQ(scalar(a.get(), "select xp_sklonadd('ab|x')"), "0");
    EXPECT_EQ(modeOf(libdir / "zvlib" / "qarn.ini"), 0600u);
    EXPECT_EQ(modeOf(libdir / "zvlib" / "userreplacepad.txt"), 0644u);
    Connection b = connectTo(*other, libdir);
    EXPECT_EQ(scalar(b.get(), "select qarn_t_read_config('VerifyPeer')"), "");
    EXPECT_EQ(scalar(b.get(), "select xp_sklonstr('cab', 2)"), "cx");
}

// The first use moves an old qarn.ini of the data folder into the shared
// folder: the file moved is as readable as the old one was.
TEST_F(SharedFileModesSql, TheIniFileMovedAtFirstUseKeepsItsReadBits)
{
    const fs::path libdir = sharedLibdir("moved");
    const fs::path old = fs::path(cluster.dataDir()) / "qarn.ini";
    write_file(old, kIni);
    giveToServer(old);
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);
    Connection a = connectTo(cluster, libdir);
    EXPECT_EQ(scalar(a.get(), kReadKeys), "0|1|0a1b2c3d");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(modeOf(libdir / "zvlib" / "qarn.ini"), 0644u);
    Connection b = connectTo(*other, libdir);
    EXPECT_EQ(scalar(b.get(), kReadKeys), "0|1|0a1b2c3d");
}

// A file shared through its group: the server's, its group the second
// user's own (1000, of which postgres is no member), 0640. Changed by the
// server's cluster, or moved at first use, it is read by the second user's
// cluster as before.
TEST_F(SharedFileModesSql, TheSecondUserStillReadsTheIniFileItsGroupReads)
{
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    const auto sharedByGroup = [&](const fs::path& file) {
        write_file(file, kIni);
        ASSERT_EQ(chown(file.c_str(), pw->pw_uid, 1000), 0) << file;
        ASSERT_EQ(chmod(file.c_str(), 0640), 0) << file;
    };
    const auto groupOf = [](const fs::path& file) {
        struct stat st{};
        return stat(file.c_str(), &st) == 0 ? st.st_gid : gid_t(-1);
    };
    {
        const fs::path libdir = sharedLibdir("group-changed");
        const fs::path ini = libdir / "zvlib" / "qarn.ini";
        sharedByGroup(ini);
        {
            Connection before = connectTo(*other, libdir);
            ASSERT_EQ(scalar(before.get(), kReadKeys), "0|1|0a1b2c3d") << "read through the group";
        }
        Connection a = connectTo(cluster, libdir);
        EXPECT_EQ(scalar(a.get(), "select xp_setconfparam('NewKey', '1')"), "0");
        EXPECT_EQ(groupOf(ini), 1000u) << "changed";
        Connection b = connectTo(*other, libdir);
        EXPECT_EQ(scalar(b.get(), kReadKeys), "0|1|0a1b2c3d") << "changed";
    }
    {
        const fs::path libdir = sharedLibdir("group-moved");
        const fs::path old = fs::path(cluster.dataDir()) / "qarn.ini";
        sharedByGroup(old);
        Connection a = connectTo(cluster, libdir);
        EXPECT_EQ(scalar(a.get(), kReadKeys), "0|1|0a1b2c3d");
        EXPECT_EQ(groupOf(libdir / "zvlib" / "qarn.ini"), 1000u) << "moved";
        Connection b = connectTo(*other, libdir);
        EXPECT_EQ(scalar(b.get(), kReadKeys), "0|1|0a1b2c3d") << "moved";
    }
}

// The user pad replaced by one cluster's add keeps what the other reads.
TEST_F(SharedFileModesSql, TheSecondUserStillReadsTheUserPadTheFirstChanged)
{
    const fs::path libdir = sharedLibdir("pad");
    const fs::path pad = libdir / "zvlib" / "userreplacepad.txt";
    write_file(pad, "\nab|x\n");
    giveToServer(pad);
    ASSERT_EQ(chmod(pad.c_str(), 0604), 0);
    Connection a = connectTo(cluster, libdir);
    EXPECT_EQ(scalar(a.get(), "select xp_sklonadd('cd|y')"), "0");
    EXPECT_EQ(modeOf(pad), 0604u);
    Connection b = connectTo(*other, libdir);
    EXPECT_EQ(scalar(b.get(), "select xp_sklonstr('cab', 2) || xp_sklonstr('ccd', 2)"), "cxcy");
}

} // namespace
