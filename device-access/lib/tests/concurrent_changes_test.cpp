// Processes that change the devices file or the legacy rules file at the same
// moment: every change that answers success is in the file afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixed_paths.h"
#include "store_lock.h"
#include "test_support.h"
#include "zolk/devices_file.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"
#include "zolk/switches.h"

namespace zolk {
namespace {

using testing::devices_cfg;
using testing::rules_cfg;
using testing::write_text;

constexpr int writers = 12;  // three of each kind of change below
constexpr int rounds = 5;

// Forks one child per writer, releases them together and answers their exit
// statuses: 0 when the change returned, 99 when it raised.
std::vector<int> change_together(std::function<void(int)> const& change) {
  int gate[2];
  if (::pipe(gate) != 0)
    return {};
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < writers; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // end of file once the parent closes its end
      int status = 0;
      try {
        change(i);
      } catch (...) {
        status = 99;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

std::string name_of(char const* prefix, int i) { return prefix + std::to_string(i); }

std::string rule_group(std::string const& name, std::string const& expression) {
  return name + " : { type = \"allow\"; enabled = true; expressions = ( \"" + expression + "\" ); };\n";
}

std::set<std::string> saved_rule_names() {
  std::set<std::string> names;
  for (auto const& device : load_devices())
    names.insert(device.name);
  return names;
}

std::set<std::string> legacy_rule_names() {
  auto& store = ZOLK::RulesFile::instance();
  store.load();
  std::set<std::string> names;
  for (auto const& [name, rule] : store.items)
    names.insert(name);
  return names;
}

class ConcurrentChanges : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_fixed_paths(); }
};

// Writer i adds, renames, converts or removes a rule of its own.
TEST_F(ConcurrentChanges, DevicesFileKeepsEveryChange) {
  std::set<std::string> expected;
  std::string seeded;
  for (int i = 0; i < writers; ++i) {
    switch (i % 4) {
      case 0:
        expected.insert(name_of("added", i));
        break;
      case 1:
        seeded += rule_group(name_of("old", i), "serial==" + std::to_string(i));
        expected.insert(name_of("renamed", i));
        break;
      case 2:
        seeded += rule_group(name_of("legacy", i), "ENV{ID_SERIAL}==\\\"" + std::to_string(i) + "\\\"");
        expected.insert(name_of("legacy", i));
        break;
      case 3:
        seeded += rule_group(name_of("gone", i), "serial==" + std::to_string(i));
        break;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    write_text(devices_cfg, seeded);
    auto const statuses = change_together([](int i) {
      switch (i % 4) {
        case 0: {
          device_t added;
          added.name = name_of("added", i);
          added.expressions = {"serial==a" + std::to_string(i)};
          save_device(added.name, added, false);
          break;
        }
        case 1: {
          device_t renamed = load_device(name_of("old", i));
          renamed.name = name_of("renamed", i);
          save_device(name_of("old", i), renamed, true);
          break;
        }
        case 2: {
          device_t const converted = convert_to_new_format(load_device(name_of("legacy", i)));
          save_device(converted.name, converted, true);
          break;
        }
        case 3:
          remove_device(name_of("gone", i));
          break;
      }
    });
    ASSERT_EQ(statuses, std::vector<int>(writers, 0)) << "round " << round;
    ASSERT_EQ(saved_rule_names(), expected) << "round " << round;
    for (auto const& device : load_devices())
      EXPECT_FALSE(device.old_format) << device.name;
  }
  struct stat lock {};
  ASSERT_EQ(::stat("/etc/torvik/ZOLK/devices.cfg.lock", &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
}

// Each writer decides on the rules its store read: it names its rule after
// how many it saw. Only a store that holds the lock from its read to its
// save gives every writer a count of its own.
TEST_F(ConcurrentChanges, StoreDecidesOnTheFileItWrites) {
  for (int round = 0; round < rounds; ++round) {
    write_text(devices_cfg, "");
    auto const statuses = change_together([](int) {
      devices_store_t store;
      device_t added;
      added.name = name_of("n", static_cast<int>(store.devices().size()));
      added.expressions = {"serial==" + added.name};
      store.save_device(added.name, added, false);
    });
    ASSERT_EQ(statuses, std::vector<int>(writers, 0)) << "round " << round;
    std::set<std::string> expected;
    for (int i = 0; i < writers; ++i)
      expected.insert(name_of("n", i));
    ASSERT_EQ(saved_rule_names(), expected) << "round " << round;
  }
}

// Writer i creates, renames or removes a legacy rule of its own.
TEST_F(ConcurrentChanges, LegacyRulesFileKeepsEveryChange) {
  std::set<std::string> expected;
  std::string seeded;
  for (int i = 0; i < writers; ++i) {
    switch (i % 3) {
      case 0:
        expected.insert(name_of("created", i));
        break;
      case 1:
        seeded += name_of("old", i) + " : { enabled = true; expressions = ( \"serial==1\" ); };\n";
        expected.insert(name_of("renamed", i));
        break;
      case 2:
        seeded += name_of("gone", i) + " : { enabled = true; expressions = ( \"serial==1\" ); };\n";
        break;
    }
  }
  write_text(devices_cfg, "");
  for (int round = 0; round < rounds; ++round) {
    write_text(rules_cfg, seeded);
    auto const statuses = change_together([](int i) {
      ZOLK::Rule rule;
      rule.setEnabled(true);
      rule.expressions() = {"serial==" + std::to_string(i)};
      auto& store = ZOLK::RulesFile::instance();
      switch (i % 3) {
        case 0:
          rule.setName(name_of("created", i));
          store.create(rule);
          break;
        case 1:
          rule.setName(name_of("renamed", i));
          store.update(name_of("old", i), rule);
          break;
        case 2:
          store.remove(name_of("gone", i));
          break;
      }
    });
    ASSERT_EQ(statuses, std::vector<int>(writers, 0)) << "round " << round;
    ASSERT_EQ(legacy_rule_names(), expected) << "round " << round;
  }
}

// A caller holding the lock across its read, checks and save saves through
// save_device and remove_device without waiting for itself, while a second
// process's save waits for the whole change and then keeps both.
TEST_F(ConcurrentChanges, HeldLockMakesOneChangeOfReadCheckAndWrite) {
  write_text(devices_cfg, rule_group("shared", "serial==1"));
  pid_t child = -1;
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  with_devices_file_locked([&] {
    device_t const read = load_device("shared");
    std::fflush(nullptr);
    child = ::fork();
    if (child == 0) {
      (void)!::write(started[1], "x", 1);
      int status = 0;
      try {
        device_t added;
        added.name = "other";
        added.expressions = {"serial==2"};
        save_device(added.name, added, false);
      } catch (...) {
        status = 99;
      }
      ::_exit(status);
    }
    // The other process is on its way to the lock; whenever it gets there
    // it waits (the lock's wait polls, so no waiter shows in /proc/locks).
    char byte;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::usleep(200 * 1000);
    device_t changed = read;
    changed.description = "changed";
    save_device("shared", changed, true);
    remove_device("shared");
    save_device("shared", changed, false);
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(saved_rule_names(), (std::set<std::string>{"shared", "other"}));
  EXPECT_EQ(load_device("shared").description, "changed");
}

// The admin configuration's lock: beside the file, taken again by its
// holder's save, and none where no change could be saved.
TEST_F(ConcurrentChanges, AdminConfigurationLock) {
  std::string const path = "/etc/torvik/zolk-adm.conf";
  configuration_t configuration;
  configuration.state = true;
  with_configuration_locked(path, [&] { save(configuration, path); });
  EXPECT_TRUE(load(path).state);
  struct stat lock {};
  ASSERT_EQ(::stat((path + ".lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  bool ran = false;
  with_configuration_locked("/etc/torvik/missing/zolk-adm.conf", [&] { ran = true; });
  EXPECT_TRUE(ran);
  std::filesystem::remove(path + ".lock");
  std::filesystem::create_directory(path + ".lock");
  EXPECT_EQ(testing::logic_error_text([&] { with_configuration_locked(path, [] {}); }),
            "Can't write file " + path + ".lock: Is a directory");
}

// A lock that cannot be taken refuses the change, naming the lock file (or
// the store, when its folder is missing), and leaves the store as it was.
TEST_F(ConcurrentChanges, UntakableLockRefusesTheChange) {
  struct case_t {
    char const* what;
    std::function<void()> spoil;  // makes the lock of both stores untakable
    std::string devices_error;
    std::string rules_error;
  };
  auto lock_of = [](char const* store) { return std::string(store) + ".lock"; };
  case_t const cases[] = {
      {"a folder in the lock's place",
       [&] {
         std::filesystem::create_directory(lock_of(devices_cfg));
         std::filesystem::create_directory(lock_of(rules_cfg));
       },
       "Can't write file " + lock_of(devices_cfg) + ": Is a directory",
       "Can't write file " + lock_of(rules_cfg) + ": Is a directory"},
      {"a link in the lock's place",
       [&] {
         std::filesystem::create_symlink("/etc/torvik/elsewhere", lock_of(devices_cfg));
         std::filesystem::create_symlink("/etc/torvik/elsewhere", lock_of(rules_cfg));
       },
       "Can't write file " + lock_of(devices_cfg) + ": Too many levels of symbolic links",
       "Can't write file " + lock_of(rules_cfg) + ": Too many levels of symbolic links"},
      {"no store folder", [] { std::filesystem::remove_all("/etc/torvik/ZOLK"); },
       std::string("Can't read from file ") + devices_cfg, std::string("Can't read from file ") + rules_cfg},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    testing::reset_fixed_paths();
    std::string const devices_text = rule_group("kept", "serial==1");
    std::string const rules_text = "kept : { enabled = true; expressions = ( \"serial==1\" ); };\n";
    write_text(devices_cfg, devices_text);
    write_text(rules_cfg, rules_text);
    c.spoil();
    device_t added;
    added.name = "added";
    added.expressions = {"serial==2"};
    EXPECT_EQ(testing::logic_error_text([&] { save_device(added.name, added, false); }), c.devices_error);
    EXPECT_EQ(testing::logic_error_text([&] { remove_device("kept"); }), c.devices_error);
    ZOLK::Rule rule;
    rule.setName("added");
    EXPECT_EQ(testing::logic_error_text([&] { ZOLK::RulesFile::instance().create(rule); }), c.rules_error);
    EXPECT_EQ(testing::logic_error_text([&] { ZOLK::RulesFile::instance().remove("kept"); }), c.rules_error);
    if (std::filesystem::exists("/etc/torvik/ZOLK")) {
      EXPECT_EQ(testing::read_file(devices_cfg), devices_text);
      EXPECT_EQ(testing::read_file(rules_cfg), rules_text);
    }
    for (auto const& line : testing::sent_events())
      EXPECT_NE(line.find("success=0"), std::string::npos) << line;
    EXPECT_EQ(testing::sent_events().size(), 4u);
  }
}

// A holder that keeps the lock past the wait: the change gives up, saying
// which lock and which process holds it.
TEST_F(ConcurrentChanges, LockWaitEndsNamingTheHolder) {
  std::string const lock_path = std::string(devices_cfg) + ".lock";
  write_text(lock_path, "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  pid_t const holder = ::fork();
  if (holder == 0) {
    int const fd = ::open(lock_path.c_str(), O_RDWR);
    (void)!::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(holder) + "/comm"), name);
  std::string const error = testing::logic_error_text(
      [&] { store_lock_t const lock(devices_cfg, lock_without_folder::fails, std::chrono::milliseconds(300)); });
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(error, "Can't lock file " + lock_path + ": still locked by pid " + std::to_string(holder) + " (" + name +
                       ") after 0.3 s");
}

// Reports wait until the change's locks are let go: sending one may wait on
// another program (a restart of the log daemon), which no change may hold a
// lock across. A change cut short by an exception still reports.
TEST_F(ConcurrentChanges, ReportsAreSentOnceTheLocksAreLetGo) {
  write_text(devices_cfg, "");
  device_t added;
  added.name = "added";
  added.expressions = {"serial==2"};
  std::size_t sent_inside = 99;
  with_configuration_locked("/etc/torvik/zolk-adm.conf", [&] {
    with_devices_file_locked([&] { save_device(added.name, added, false); });
    sent_inside = testing::sent_events().size();
  });
  EXPECT_EQ(sent_inside, 0u);
  EXPECT_EQ(testing::sent_events().size(), 1u);
  EXPECT_THROW(with_devices_file_locked([&] {
                 remove_device("added");
                 throw std::runtime_error("cut short");
               }),
               std::runtime_error);
  auto const events = testing::sent_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("zolk-device-deleted"), std::string::npos) << events[1];
}

}  // namespace
}  // namespace zolk
