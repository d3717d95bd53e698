// The switches file and the udev rule files at their fixed places. Runs in
// the namespace runner: /etc/torvik, /etc/udev/rules.d and /run are private
// tmpfs mounts.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <libconfig.h++>

#include "fake_veltoevents.h"
#include "fixed_paths.h"
#include "runner_guard.h"
#include "test_support.h"
#include "zolk/classification.h"
#include "zolk/metadata.h"
#include "zolk/rule_files.h"
#include "zolk/switches.h"

namespace zolk {

// Lets gtest print a configuration in failure messages, naming each switch.
void PrintTo(configuration_t const& c, std::ostream* out) {
  *out << "state=" << c.state << " force_deny=" << c.force_deny << " audit=" << c.audit
       << " protect=" << c.protect_critical_devices << " resolved=" << c.state_resolved;
}

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing::logic_error_text;
using testing::names_in;
using testing::path_exists;
using testing::read_file;

// Folder of the local source's per-rule files.
constexpr char local_dir[] = "/etc/udev/rules.d";
// Folder of the sss source's files; SetUp leaves it absent, so the writers must create it.
constexpr char sss_dir[] = "/run/udev/rules.d";

// Empties a folder but keeps it, since the fixed folders are the runner's mounts; a missing folder
// is left alone.
void clear_directory(std::string const& dir) {
  if (!fs::exists(dir))
    return;
  for (auto const& entry : fs::directory_iterator(dir))
    fs::remove_all(entry.path());
}

// Creates or overwrites a file holding one line of text.
void touch(std::string const& path) { std::ofstream(path) << "x\n"; }

class FixedPaths : public ::testing::Test {
 protected:
  // Each test starts with empty configuration and local folders and a /run/udev that has no
  // rules.d. The fake event log is cleared, so each test counts only its own events.
  void SetUp() override {
    char const* const fixed[] = {"/etc/torvik", local_dir, "/run"};
    zolk_test_require_runner(fixed, std::size(fixed));
    clear_directory("/etc/torvik");
    clear_directory(local_dir);
    fs::remove_all("/run/udev");
    fs::create_directories("/run/udev");  // as on a machine running udev
    fake_vlev::calls().clear();
  }
};

struct switches_case_t {
  char const* what;
  char const* file;  // null: no file
  configuration_t expected;
};

// With no file, every switch is off except protect_critical_devices. A dac group, even an empty
// one or a scalar, turns audit on by default. A present switch counts only when it reads enabled,
// so yes and on turn protect off. state_resolved is set when state reads enabled or disabled; an
// empty or non-string state counts as absent.
TEST_F(FixedPaths, SwitchesReadWithTheirDefaults) {
  // fields: state, force_deny, audit, protect_critical_devices, state_resolved
  switches_case_t const cases[] = {
      {"no file", nullptr, {false, false, false, true, false}},
      {"empty group", "dac : { };", {false, false, true, true, false}},
      {"all enabled", "dac : { state = \"enabled\"; force-deny = \"enabled\"; audit = \"enabled\";"
                      " protect-critical-devices = \"enabled\"; };",
       {true, true, true, true, true}},
      {"only enabled counts", "dac : { audit = \"yes\"; protect-critical-devices = \"on\"; };",
       {false, false, false, false, false}},
      {"empty state is absent", "dac : { state = \"\"; };", {false, false, true, true, false}},
      {"disabled state is settled", "dac : { state = \"disabled\"; };", {false, false, true, true, true}},
      {"state of the wrong type", "dac : { state = true; };", {false, false, true, true, false}},
      {"scalar group", "dac = 5;", {false, false, true, true, false}},
  };
  std::string const path = "/etc/torvik/zolk-adm.conf";
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (c.file)
      std::ofstream(path) << c.file;
    EXPECT_EQ(load(path), c.expected);
  }
  // A file without a dac group throws libconfig's own exception, while a syntax error becomes a
  // logic error naming the file and line.
  std::ofstream(path) << "other : { };";
  EXPECT_THROW(load(path), libconfig::SettingNotFoundException);
  std::ofstream(path) << "dac : {";
  EXPECT_EQ(logic_error_text([&] { load(path); }), "Can't parse file " + path + ": line 1: syntax error");
}

struct resolve_case_t {
  char const* what;
  std::vector<std::string> files;
  bool state_disabled;  // the file settles the state as off
  bool expected;
};

// Unless the state is already settled, any of the three local rule file kinds turns the state on
// and marks it settled. A settled state stays off whatever files exist. Names match whole, so a
// .bak copy, a .conf file and other rules do not count.
TEST_F(FixedPaths, ResolveStateLooksForLocalRuleFiles) {
  resolve_case_t const cases[] = {
      {"no files", {}, false, false},
      {"old local file", {"99zz_ZOLK_LOCAL_x.rules"}, false, true},
      {"per-rule file", {"99velto-zolk-00-local-a.rules"}, false, true},
      {"local rules file", {"99velto-zolk-10-local.rules"}, false, true},
      {"near misses", {"99velto-zolk-10-local.rules.bak", "99zz_ZOLK_LOCAL_x.conf", "70-other.rules"}, false, false},
      {"settled off", {"99zz_ZOLK_LOCAL_x.rules"}, true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    clear_directory(local_dir);
    for (auto const& name : c.files)
      touch(std::string(local_dir) + "/" + name);
    configuration_t configuration;
    configuration.state_resolved = c.state_disabled;
    resolve_state(configuration);
    EXPECT_EQ(configuration.state, c.expected);
    EXPECT_EQ(configuration.state_resolved, c.expected || c.state_disabled);
  }
}

// save writes every switch, including those left off, and rereading the written state marks it
// settled. protect_critical_devices reads back off because the default-constructed configuration
// held it off.
TEST_F(FixedPaths, SaveWritesAllSwitchesAndReportsOnlyAGoodWrite) {
  std::string const path = "/etc/torvik/zolk-adm.conf";
  configuration_t configuration;
  configuration.state = true;
  configuration.audit = true;
  save(configuration, path);
  EXPECT_EQ(read_file(path),
            "dac : \n{\n  state = \"enabled\";\n  force-deny = \"disabled\";\n  audit = \"enabled\";\n"
            "  protect-critical-devices = \"disabled\";\n};\n");
  configuration_t reread = load(path);
  EXPECT_TRUE(reread.state_resolved);
  EXPECT_TRUE(reread.state);
  EXPECT_FALSE(reread.protect_critical_devices);
  auto sends = [] {
    long n = 0;
    for (auto const& call : fake_vlev::calls())
      n += call.rfind("vlev_register_event_ex zolk-state-changed ", 0) == 0;
    return n;
  };
  // Each good write sends one zolk-state-changed event; a write into a missing folder fails with
  // the system error and sends none.
  EXPECT_EQ(sends(), 1);
  std::string const unwritable = "/etc/torvik/missing/zolk-adm.conf";
  EXPECT_EQ(logic_error_text([&] { save(configuration, unwritable); }),
            "Can't write file " + unwritable + ": No such file or directory");
  EXPECT_EQ(sends(), 1) << "a failed write is not reported";
}

// udev runs as root what a rule file says: the per-rule files of both
// sources are root's to change, whatever the umask or a wider file before.
TEST_F(FixedPaths, PerRuleFilesAreRootsToChangeWhateverTheUmask) {
  std::string const local = std::string(local_dir) + "/99velto-zolk-00-local-n.rules";
  std::string const sss = std::string(sss_dir) + "/99velto-zolk-01-sss-u-n.rules";
  mode_t const umask_before = ::umask(0);
  // This first sss write creates /run/udev/rules.d, so the wide file can then be laid there.
  write_udev_rule_file("sss", "u", "n", "new\n");
  for (auto const& path : {local, sss}) {
    touch(path);
    // Umask 0 and setuid with write for all mean the later mode of 0644 can only come from the
    // writer setting it.
    ASSERT_EQ(::chmod(path.c_str(), 04777), 0);
  }
  write_udev_rule_file("local", "", "n", "text\n");
  write_udev_rule_file("sss", "u", "n", "text\n");
  ::umask(umask_before);
  // Modes are read after the umask is restored; setuid and all group and other write bits must be
  // gone.
  for (auto const& path : {local, sss}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
  }
}

TEST_F(FixedPaths, PerRuleFilesGoToTheirSourceDirectory) {
  // The local source ignores the qualifier, so both writes go to one file and the second replaces
  // the first.
  write_udev_rule_file("local", "q1", "n", "first\n");
  write_udev_rule_file("local", "q2", "n", "second\n");
  EXPECT_EQ(names_in(local_dir), (std::set<std::string>{"99velto-zolk-00-local-n.rules"}));
  EXPECT_EQ(read_file(std::string(local_dir) + "/99velto-zolk-00-local-n.rules"), "second\n");

  // The sss source puts the qualifier into the name and creates its folder with mode 0755.
  write_udev_rule_file("sss", "user", "n", "text\n");
  struct stat st {};
  ASSERT_EQ(::stat(sss_dir, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(names_in(sss_dir), (std::set<std::string>{"99velto-zolk-01-sss-user-n.rules"}));

  EXPECT_EQ(logic_error_text([] { write_udev_rule_file("ldap", "", "n", "x"); }), "Unknown rules source type ldap");
  // A slash in the name, or in an sss qualifier, is rejected and quoted in the message.
  for (auto const& [source, qualifier, name, shown] :
       {std::tuple{"local", "", "a/b", "a/b"}, std::tuple{"sss", "u", "a/b", "a/b"},
        std::tuple{"sss", "../x", "n", "../x"}})
    EXPECT_EQ(logic_error_text([&] { write_udev_rule_file(source, qualifier, name, "x"); }),
              std::string("invalid rule name: ") + shown);
  // The local qualifier is not checked, and a name of two dots has no slash, so it is accepted and
  // joined as local-.. followed by .rules.
  write_udev_rule_file("local", "../ignored", "..", "dots\n");
  EXPECT_TRUE(path_exists(std::string(local_dir) + "/99velto-zolk-00-local-...rules"));
  // Nothing landed outside the source folders: sss still holds one file, and /run/udev holds only
  // rules.d.
  EXPECT_EQ(names_in(sss_dir).size(), 1u);
  EXPECT_EQ(names_in("/run/udev"), (std::set<std::string>{"rules.d"}));
  EXPECT_EQ(names_in("/run").count("x-n.rules"), 0u);
}

// On a system without udev's package its rule folders are missing: each
// writer makes the folders above its file, 0755 whatever the umask. A tmpfs
// over the folder's ancestor (or a removed /run/udev) stands for the missing
// package inside the namespace.
TEST_F(FixedPaths, MissingRuleFoldersAreMadeAsUdevsPackageMakesThem) {
  struct case_t {
    char const* what;
    char const* hidden;  // a tmpfs over it, or null: /run/udev removed
    std::vector<std::string> made;
    std::string file;
    std::function<void()> write;
  };
  // Generating the classification rules needs metadata, loaded here from the test's data file.
  auto const metadata = metadata::load(testing::data_path("classification.conf").c_str());
  std::string const classification = "/lib/udev/rules.d/99-zolk-classification.rules";
  case_t const cases[] = {
      {"local per-rule file", "/etc", {"/etc/udev", local_dir}, std::string(local_dir) + "/99velto-zolk-00-local-n.rules",
       [] { write_udev_rule_file("local", "", "n", "x\n"); }},
      {"sss per-rule file", nullptr, {"/run/udev", sss_dir}, std::string(sss_dir) + "/99velto-zolk-01-sss-u-n.rules",
       [] { write_udev_rule_file("sss", "u", "n", "x\n"); }},
      {"classification file", "/usr/lib/udev", {"/usr/lib/udev/rules.d"}, classification,
       [&] { classification::generate(metadata, false, false, classification.c_str()); }},
  };
  // Umask 077 would make new folders 0700, so finding 0755 shows that the writers set the mode.
  mode_t const umask_before = ::umask(077);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty tmpfs over /etc or /usr/lib/udev hides the rule folders below it; for the sss case
    // /run/udev is removed instead.
    if (c.hidden)
      ASSERT_EQ(::mount("no-udev", c.hidden, "tmpfs", 0, "mode=755"), 0);
    else
      fs::remove_all("/run/udev");
    c.write();
    EXPECT_TRUE(path_exists(c.file));
    for (auto const& folder : c.made) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    // A lazy detach brings back the real folder for the next case even if something still refers
    // to the tmpfs.
    if (c.hidden)
      ::umount2(c.hidden, MNT_DETACH);
  }
  ::umask(umask_before);
}

// A file is replaced whole or not at all: udev reads the old one until the
// new one is complete, and never a part.
TEST_F(FixedPaths, AFailedWriteKeepsTheOldFile) {
  // A 4 KiB tmpfs over the local folder leaves no room for 64 KiB of text.
  ASSERT_EQ(::mount("tiny", local_dir, "tmpfs", 0, "size=4k"), 0);
  std::string const path = std::string(local_dir) + "/99velto-zolk-00-local-big.rules";
  write_udev_rule_file("local", "", "big", "# old\n");
  EXPECT_EQ(logic_error_text([] { write_udev_rule_file("local", "", "big", std::string(64 * 1024, 'x')); }),
            "Unable to write file " + path + ": No space left on device");
  EXPECT_EQ(testing::read_file(path), "# old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_dir), fs::directory_iterator()), 1);
  ::umount(local_dir);
}

struct removal_case_t {
  char const* what;
  char const* source;
  char const* qualifier;
  std::set<std::string> local_left;
  std::set<std::string> sss_left;
};

// Per-rule, old-format and local rules files, plus three near misses that no local removal may
// touch.
std::set<std::string> const local_files{"99velto-zolk-00-local-a.rules", "99velto-zolk-00-local-b c.rules",
                                        "99zz_ZOLK_LOCAL_x.rules",       "99velto-zolk-10-local.rules",
                                        "99velto-zolk-10-local.rules.bak", "99zz_ZOLK_LOCAL_x.conf",
                                        "70-other.rules"};
std::set<std::string> const local_near_misses{"99velto-zolk-10-local.rules.bak", "99zz_ZOLK_LOCAL_x.conf",
                                              "70-other.rules"};
// sss files whose qualifiers share a prefix (u100 and u1000) or contain blanks and pattern
// characters, to test how a qualifier matches.
std::set<std::string> const sss_files{"99velto-zolk-01-sss-u100-r.rules", "99velto-zolk-01-sss-u1000-r.rules",
                                      "99velto-zolk-01-sss-a b-r.rules", "99velto-zolk-01-sss-a(b-r.rules",
                                      "99velto-zolk-01-sss-u1+-r.rules"};

// Lays the same files out again for each case, creating the sss folder first because SetUp removes
// it.
void lay_out_files() {
  clear_directory(local_dir);
  fs::create_directories(sss_dir);
  clear_directory(sss_dir);
  for (auto const& name : local_files)
    touch(std::string(local_dir) + "/" + name);
  for (auto const& name : sss_files)
    touch(std::string(sss_dir) + "/" + name);
}

// Takes the set by value and returns it without the gone names.
std::set<std::string> without(std::set<std::string> all, std::set<std::string> const& gone) {
  for (auto const& name : gone)
    all.erase(name);
  return all;
}

// Local removal takes its three patterns whatever the qualifier. An sss qualifier stands as the
// middle of the name, so u100 leaves u1000, and a(b or u1+ take only their own file. A qualifier
// holding shell text runs nothing, and a path through .. removes nothing in either folder. A bare
// * takes every sss file.
TEST_F(FixedPaths, RemovalTakesOnlyTheFilesOfItsPatterns) {
  removal_case_t const cases[] = {
      {"local", "local", "anything", local_near_misses, sss_files},
      {"sss u100", "sss", "u100", local_files, without(sss_files, {"99velto-zolk-01-sss-u100-r.rules"})},
      {"sss blank", "sss", "a b", local_files, without(sss_files, {"99velto-zolk-01-sss-a b-r.rules"})},
      {"sss metacharacters", "sss", "a(b", local_files, without(sss_files, {"99velto-zolk-01-sss-a(b-r.rules"})},
      {"sss plus", "sss", "u1+", local_files, without(sss_files, {"99velto-zolk-01-sss-u1+-r.rules"})},
      {"sss shell", "sss", "x; touch /run/injected; $(touch /run/injected2)", local_files, sss_files},
      {"sss path", "sss", "../../../etc/udev/rules.d/99zz_ZOLK_LOCAL_x.rules", local_files, sss_files},
      {"sss star", "sss", "*", local_files, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out_files();
    remove_udev_rules(c.source, c.qualifier);
    EXPECT_EQ(names_in(local_dir), c.local_left);
    EXPECT_EQ(names_in(sss_dir), c.sss_left);
    EXPECT_FALSE(path_exists("/run/injected") || path_exists("/run/injected2"));
  }
  // An unknown source is reported on standard error and removes nothing. A missing sss folder is
  // no error, and remove_local_udev_rules does what the local source does.
  lay_out_files();
  CaptureStderr();
  remove_udev_rules("ldap", "");
  EXPECT_EQ(GetCapturedStderr(), "Unknown rules source type ldap\n");
  EXPECT_EQ(names_in(local_dir), local_files);
  fs::remove_all(sss_dir);
  remove_udev_rules("sss", "u100");
  remove_local_udev_rules();
  EXPECT_EQ(names_in(local_dir), local_near_misses);
}

TEST_F(FixedPaths, AFailedRemovalStopsAtItsPattern) {
  // A folder named like a per-rule file, holding a read-only bind mount, makes rm fail. The error
  // quotes the per-rule command and the old-format file survives, so the patterns run one after
  // another and a failure stops the later ones.
  std::string const dir = std::string(local_dir) + "/99velto-zolk-00-local-d.rules";
  std::string const held = dir + "/held";
  fs::create_directories(held);
  touch(held + "/file");
  ASSERT_EQ(::mount(held.c_str(), held.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, held.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  touch(std::string(local_dir) + "/99zz_ZOLK_LOCAL_a.rules");
  EXPECT_EQ(logic_error_text([] { remove_local_udev_rules(); }),
            "Failed to execute: /bin/rm -rf /etc/udev/rules.d/99velto-zolk-00-local-*.rules");
  EXPECT_TRUE(path_exists(std::string(local_dir) + "/99zz_ZOLK_LOCAL_a.rules"));
  ::umount(held.c_str());
}

struct existence_case_t {
  char const* source;
  char const* qualifier;
  bool expected;
};

// A qualifier must match the whole middle of an sss name: u10 and u1 find nothing although u100
// and u1+ exist. Pattern characters match only themselves.
TEST_F(FixedPaths, ExistenceMatchesWholeNamesLiterally) {
  lay_out_files();
  existence_case_t const cases[] = {
      {"local", "", true},       {"sss", "u100", true},  {"sss", "u10", false},      {"sss", "a(b", true},
      {"sss", "u1+", true},      {"sss", "u1", false},   {"sss", "a b", true},       {"sss", "../rules.d/x", false},
      {"sss", "nobody", false},
  };
  for (auto const& c : cases)
    EXPECT_EQ(check_any_rule_existance(c.source, c.qualifier), c.expected) << c.source << " " << c.qualifier;

  // Removing every local file except the near misses leaves none that counts as a rule.
  for (auto const& name : local_files)
    if (!local_near_misses.count(name))
      fs::remove(std::string(local_dir) + "/" + name);
  EXPECT_FALSE(check_any_local_rule_existance()) << "near misses do not count";

  // An unknown source counts as no rule and is reported on standard error.
  CaptureStderr();
  EXPECT_FALSE(check_any_rule_existance("ldap", ""));
  EXPECT_EQ(GetCapturedStderr(), "Unknown rules source type ldap\n");
  // A missing folder holds no file and is no problem; any other is told.
  fs::remove_all(sss_dir);
  CaptureStderr();
  EXPECT_FALSE(check_any_rule_existance("sss", "u100"));
  EXPECT_EQ(GetCapturedStderr(), "");
  // A plain file where the folder should be is reported with both the enumeration and the open
  // error, and counts as no rule.
  touch(sss_dir);
  CaptureStderr();
  EXPECT_FALSE(check_any_rule_existance("sss", "u100"));
  EXPECT_EQ(GetCapturedStderr(), "Unable to enumerate directory /run/udev/rules.d: Unable to open folder "
                                 "/run/udev/rules.d: Not a directory\n");
}

}  // namespace
}  // namespace zolk
