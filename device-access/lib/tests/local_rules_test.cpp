// The local device rules file and the legacy per-device rule file, at their
// fixed paths inside the namespace runner.
#include <sys/mount.h>

#include <filesystem>
#include <sstream>

#include "fixed_paths.h"
#include "test_support.h"
#include "zolk/devices_file.h"
#include "zolk/legacy_stores.h"
#include "zolk/local_rules.h"

namespace zolk {
namespace {

using testing::data_path;
using testing::legacy_error_text;
using testing::logic_error_text;
using testing::path_exists;
using testing::read_file;
using testing::write_text;

constexpr char local_rules_file[] = "/etc/udev/rules.d/99velto-zolk-10-local.rules";

class LocalRules : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_fixed_paths();
    write_text(testing::devices_cfg, read_file(data_path("local-devices.cfg")));
    write_text(testing::rules_cfg, "");
    metadata_ = metadata::load(data_path("local.conf").c_str());
  }
  metadata::metadata_t metadata_;
};

TEST_F(LocalRules, MatchTheGoldenFilesForBothSwitchSets) {
  device_list_t devices = load_devices();
  generate_local_rules(metadata_, devices, true, false, true);
  EXPECT_EQ(read_file(local_rules_file), read_file(data_path("local-protect-audit.rules")));
  generate_rules(metadata_, devices, "local", "ignored", false, true, false);
  EXPECT_EQ(read_file(local_rules_file), read_file(data_path("local-forced.rules")));
}

TEST_F(LocalRules, NoEnabledRuleLeavesTheFrame) {
  device_list_t devices = load_devices();
  for (auto& device : devices)
    device.enabled = false;
  generate_local_rules(metadata_, devices, true, true, false);
  std::string text = read_file(local_rules_file);
  EXPECT_EQ(text.find("# flash"), std::string::npos);
  EXPECT_NE(text.find("ENV{ZOLK_PROCESSED}==\"1\", GOTO=\"END\"\n\nGOTO=\"END\"\n\nLABEL=\"CMD_ALLOW\"\n"),
            std::string::npos);
  std::string const tail = "GOTO=\"END\"\n\nLABEL=\"END\"\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "no audit lines";
}

// A value with a blank keeps its quotes through saving, reading, the short
// serial and generation, and is written between quotes exactly once.
TEST_F(LocalRules, ValuesWithBlanksAreQuotedOnce) {
  device_t device;
  device.name = "stick";
  device.enabled = true;
  device.type = metadata::allow;
  device.expressions = {"ENV{ID_SERIAL}==\"Generic Flash_0123 AB-0:0\"", "ATTRS{product}==\"USB Flash\""};
  write_text(testing::devices_cfg, "");
  save_device("stick", device, false);
  generate_local_rules(metadata_, load_devices(), false, false, false);
  std::string const text = read_file(local_rules_file);
  std::string const rest = ", ATTRS{product}==\"USB Flash\", ENV{ZOLK_TARGET}=\"device\", ENV{ZOLK_PROCESSED}=\"1\", "
                           "GOTO=\"CMD_ALLOW\"\n";
  EXPECT_NE(text.find("\nENV{ID_SERIAL_SHORT}==\"0123 AB\"" + rest), std::string::npos) << text;
  EXPECT_NE(text.find("\nENV{ID_SERIAL}==\"*0123 AB*\"" + rest), std::string::npos) << text;
}

struct untouched_case_t {
  char const* what;
  std::function<void(device_list_t&)> change;
  char const* source;
  std::string error;
};

TEST_F(LocalRules, FailuresBeforeTheWriteLeaveTheFile) {
  write_text(local_rules_file, "previous\n");
  // The legacy rules file is read once per process: its case comes first.
  untouched_case_t const cases[] = {
      {"missing rules.cfg", [](device_list_t&) { std::filesystem::remove(testing::rules_cfg); }, "local",
       "Can't read from file /etc/torvik/ZOLK/rules.cfg"},
      {"sss", [](device_list_t&) {}, "sss", "Not supported now"},
      {"unknown", [](device_list_t&) {}, "ldap", "Unknown rules source type ldap"},
      {"bad expression", [](device_list_t& d) { d[0].expressions.push_back("not an expression"); }, "local",
       "Invalid expression format: not an expression"},
      // A line break in a quoted value splits the block rule: udev would skip it.
      {"line break in a value", [](device_list_t& d) { d[1].expressions.push_back("ATTRS{product}==\"a\nb\""); },
       "local", "Invalid expression format: ATTRS{product}==\"a\nb\""},
      {"escape in a value", [](device_list_t& d) { d[1].expressions.push_back("ATTRS{product}==a\x1b"); },
       "local", "Invalid expression format: ATTRS{product}==a\x1b"},
      {"injected owner", [](device_list_t& d) { d[2].settings.owner = "root\", RUN+=\"/bin/evil"; }, "local",
       "Invalid user name: root\", RUN+=\"/bin/evil"},
      {"injected group", [](device_list_t& d) { d[2].settings.group = "disk\nRUN+=\"/bin/evil\""; }, "local",
       "Invalid group name: disk\nRUN+=\"/bin/evil\""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(testing::rules_cfg, "");
    device_list_t devices = load_devices();
    ASSERT_EQ(devices[2].name, "usbdisks");
    c.change(devices);
    EXPECT_EQ(logic_error_text([&] { generate_rules(metadata_, devices, c.source, "", true, false, false); }),
              c.error);
    EXPECT_EQ(read_file(local_rules_file), "previous\n");
  }
}

TEST_F(LocalRules, AFailedWriteLeavesNoFile) {
  device_list_t devices;
  for (int i = 0; i < 200; ++i) {
    device_t device;
    device.name = "r" + std::to_string(i);
    device.enabled = true;
    device.type = metadata::allow;
    device.expressions = {"serial==" + std::to_string(i), "vendor==0781"};
    devices.push_back(device);
  }
  ASSERT_EQ(::mount("tiny", testing::local_rules_dir, "tmpfs", 0, "size=4k"), 0);
  EXPECT_EQ(logic_error_text([&] { generate_local_rules(metadata_, devices, false, false, false); }),
            std::string("Unable to write file ") + local_rules_file + ": No space left on device");
  EXPECT_FALSE(path_exists(local_rules_file));
  ::umount(testing::local_rules_dir);
}

TEST(LocalRuleHelpers, TargetAndSubstitution) {
  device_heuristics_t h;
  EXPECT_EQ(rule_target_type(h), "device");
  h.has_bus = true;
  EXPECT_EQ(rule_target_type(h), "bus");
  h.has_type = true;
  EXPECT_EQ(rule_target_type(h), "type");
  EXPECT_EQ(udev_env_substitution("ZOLK_MODE"), "%E{ZOLK_MODE}");
}

class LegacyRuleFile : public LocalRules {
 protected:
  ZOLK::Dev device() {
    ZOLK::Dev dev;
    dev.setName("disk");
    dev.expressions() = {"e1", "", "e2"};
    dev.setUser("user1");
    dev.setGroup("disk");
    dev.setSuccAudit(16);
    return dev;
  }
  ZOLK::rules_map_t rules() {
    ZOLK::rules_map_t map;
    for (auto const& [name, expression] : {std::pair{"X", "e3"}, std::pair{"Y", "e4"}}) {
      auto rule = std::make_unique<ZOLK::Rule>();
      rule->setName(name);
      rule->expressions() = {expression};
      map[name] = std::move(rule);
    }
    return map;
  }
  std::string const path = "/etc/udev/rules.d/99velto-zolk-00-local-disk.rules";
};

TEST_F(LegacyRuleFile, WritesTheThirteenLines) {
  ZOLK::Dev dev = device();
  dev.rules() = {"X", "Y"};
  ZOLK::details::generateUdevRule(&dev, rules(), "local", "q");
  EXPECT_EQ(read_file(path), read_file(data_path("legacy-device.rules")));

  dev.setDescription("two\r\nlines");
  dev.setMode(0660);
  std::ostringstream text;
  dev.writeUdevRule({}, text);
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "#Torvik DodAV udev rule for device \"two  lines\"");
  EXPECT_NE(text.str().find("MODE=\"660\""), std::string::npos);
  EXPECT_NE(text.str().find("mode=660\\\\n"), std::string::npos);
}

TEST_F(LegacyRuleFile, FailuresWriteNothing) {
  ZOLK::Dev missing_rule = device();
  missing_rule.rules() = {"X", "Z"};
  EXPECT_EQ(legacy_error_text([&] { ZOLK::details::generateUdevRule(&missing_rule, rules(), "local", ""); }),
            "Rule Z for device disk not found");
  ZOLK::Dev empty_only = device();
  empty_only.expressions() = {"", ""};
  EXPECT_EQ(legacy_error_text([&] { ZOLK::details::generateUdevRule(&empty_only, rules(), "local", ""); }),
            "NO nonempty expressions");
  EXPECT_FALSE(path_exists(path));
}

TEST_F(LegacyRuleFile, OnlyPlainAccountNamesReachTheShellCommand) {
  struct account_case_t {
    char const* name;
    bool accepted;
  };
  account_case_t const cases[] = {{"user1", true}, {"svc-x", true},  {"host$", true}, {"u@dom", true},
                                  {"", true},      {"a'b", false},   {"a;b", false},  {"$(id)", false},
                                  {"a b", false},  {"-x", false},    {"a$b", false}};
  for (auto const& c : cases) {
    for (bool as_group : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_group ? " as group" : " as user"));
      std::filesystem::remove(path);
      ZOLK::Dev dev = device();
      as_group ? dev.setGroup(c.name) : dev.setUser(c.name);
      if (c.accepted) {
        ZOLK::details::generateUdevRule(&dev, rules(), "local", "");
        EXPECT_TRUE(path_exists(path));
      } else {
        EXPECT_EQ(legacy_error_text([&] { ZOLK::details::generateUdevRule(&dev, rules(), "local", ""); }),
                  std::string(as_group ? "Invalid group name: " : "Invalid user name: ") + c.name);
        EXPECT_FALSE(path_exists(path));
      }
    }
  }
}

// Legacy expressions go into the rule line as they stand: a control
// character (a line break above all) is refused and nothing is written.
TEST_F(LegacyRuleFile, ControlCharactersInExpressionsWriteNothing) {
  std::string const injected = "KERNEL==\"sda\"\nRUN+=\"/bin/evil\"";
  for (std::string const& expression :
       {injected, std::string("e1\r"), std::string("e1\t"), std::string("a==\"\x01\""), std::string("a==\x7f")}) {
    SCOPED_TRACE(expression);
    ZOLK::Dev dev = device();
    dev.expressions() = {"e1", expression};
    EXPECT_EQ(legacy_error_text([&] { ZOLK::details::generateUdevRule(&dev, rules(), "local", ""); }),
              "Invalid expression format: " + expression);
    EXPECT_FALSE(path_exists(path));

    ZOLK::Dev with_rule = device();
    with_rule.rules() = {"X"};
    ZOLK::rules_map_t map = rules();
    map["X"]->expressions() = {expression};
    EXPECT_EQ(legacy_error_text([&] { ZOLK::details::generateUdevRule(&with_rule, map, "local", ""); }),
              "Invalid expression format: " + expression);
    EXPECT_FALSE(path_exists(path));
  }
}

}  // namespace
}  // namespace zolk
