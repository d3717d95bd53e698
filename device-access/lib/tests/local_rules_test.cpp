// The local device rules file and the legacy per-device rule file, at their
// fixed paths inside the namespace runner.
#include <sys/mount.h>

#include <filesystem>
#include <sstream>

#include "fixed_paths.h"
#include "test_support.h"
#include "zolk/classification.h"
#include "zolk/devices_file.h"
#include "zolk/legacy_stores.h"
#include "zolk/local_rules.h"
#include "zolk/rule_set.h"

namespace zolk {
namespace {

using testing::data_path;
using testing::legacy_error_text;
using testing::logic_error_text;
using testing::path_exists;
using testing::read_file;
using testing::write_text;

// The file that generate_local_rules and generate_rules with source "local" write, and that the
// tests read back.
constexpr char local_rules_file[] = "/etc/udev/rules.d/99velto-zolk-10-local.rules";

class LocalRules : public ::testing::Test {
 protected:
  // Every test starts from empty fixed directories, with the local-devices data as devices.cfg, an
  // empty rules.cfg and the metadata from local.conf.
  void SetUp() override {
    testing::reset_fixed_paths();
    write_text(testing::devices_cfg, read_file(data_path("local-devices.cfg")));
    write_text(testing::rules_cfg, "");
    metadata_ = metadata::load(data_path("local.conf").c_str());
  }
  metadata::metadata_t metadata_;
};

// The rules follow the classification of their own set in the file.
bool ends_with(std::string const& text, std::string const& end) {
  // The size check comes first so that compare never starts before the beginning of text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(LocalRules, MatchTheGoldenFilesForBothSwitchSets) {
  device_list_t devices = load_devices();
  generate_local_rules(metadata_, devices, true, false, true);
  // The written file only has to end with the golden text, because it carries more before the
  // rules, while local_rules_text yields just the rules part.
  EXPECT_TRUE(ends_with(read_file(local_rules_file), read_file(data_path("local-protect-audit.rules"))));
  EXPECT_EQ(local_rules_text(metadata_, devices, true, false, true), read_file(data_path("local-protect-audit.rules")));
  // With source "local", the second string ("ignored") does not change the output, and the three
  // flags give the same text as local_rules_text called with them in the same order.
  generate_rules(metadata_, devices, "local", "ignored", false, true, false);
  EXPECT_TRUE(ends_with(read_file(local_rules_file), read_file(data_path("local-forced.rules"))));
  EXPECT_EQ(local_rules_text(metadata_, devices, false, true, false), read_file(data_path("local-forced.rules")));
}

// The older writers of the rule files write them as the one installer of a
// rule set does: the local rules file with the classification of its own
// set before the rules, the classification file with the line that records
// its set. So udev judges every device by one whole set whichever of the
// two files a caller last wrote with them.
TEST_F(LocalRules, TheOlderWritersWriteWhatTheRuleSetInstallerWrites) {
  std::string const classification_file = "/etc/udev/rules.d/99-zolk-classification.rules";
  device_list_t const devices = load_devices();
  // Installs a whole set as the rule-set installer does and returns both resulting files, so that
  // each older writer's output can be compared to them.
  auto const installed = [&](metadata::metadata_t const& metadata, bool force_deny) {
    rule_set::install(classification_file, classification::text(metadata, force_deny),
                      local_rules_text(metadata, devices, true, force_deny, true));
    return std::pair{read_file(local_rules_file), read_file(classification_file)};
  };
  metadata::metadata_t const other = metadata::load(data_path("classification.conf").c_str());
  for (bool force_deny : {false, true}) {
    SCOPED_TRACE(force_deny);
    auto const [local, classification_text] = installed(metadata_, force_deny);
    // Putting another set in place first means that a match proves the writer rewrote the file,
    // rather than leaving the earlier install untouched.
    installed(other, !force_deny);  // another set in place
    generate_local_rules(metadata_, devices, true, force_deny, true);
    EXPECT_EQ(read_file(local_rules_file), local);
    installed(other, !force_deny);
    generate_rules(metadata_, devices, "local", "", true, force_deny, true);
    EXPECT_EQ(read_file(local_rules_file), local);
    // The classification file is checked separately, since this writer does not touch the local
    // rules file.
    classification::generate(metadata_, force_deny, false, classification_file.c_str());
    EXPECT_EQ(read_file(classification_file), classification_text);
  }
}

TEST_F(LocalRules, NoEnabledRuleLeavesTheFrame) {
  device_list_t devices = load_devices();
  for (auto& device : devices)
    device.enabled = false;
  generate_local_rules(metadata_, devices, true, true, false);
  std::string text = read_file(local_rules_file);
  // Each rule starts with a comment "# " plus its name, so no "# flash" means that no rule was
  // written.
  EXPECT_EQ(text.find("# flash"), std::string::npos);
  // The frame is the processed check, a bare GOTO to END and then the CMD_ALLOW label, with
  // nothing between them when every device is disabled.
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
  // Saving and reloading through devices.cfg proves that the quotes survive the file round trip
  // before generation.
  save_device("stick", device, false);
  generate_local_rules(metadata_, load_devices(), false, false, false);
  std::string const text = read_file(local_rules_file);
  std::string const rest = ", ATTRS{product}==\"USB Flash\", ENV{ZOLK_TARGET}=\"device\", ENV{ZOLK_PROCESSED}=\"1\", "
                           "GOTO=\"CMD_ALLOW\"\n";
  // Here the short serial is the text between "_" and the following "-": "Generic Flash_0123
  // AB-0:0" gives "0123 AB", which the first line matches against ID_SERIAL_SHORT.
  EXPECT_NE(text.find("\nENV{ID_SERIAL_SHORT}==\"0123 AB\"" + rest), std::string::npos) << text;
  // The fallback line applies only when ID_SERIAL_SHORT is empty. It matches ID_SERIAL as the bare
  // value or as *_value-*, minus *_value-*_*, with every pattern inside a single pair of quotes.
  EXPECT_NE(text.find("\nENV{ID_SERIAL_SHORT}==\"\", ENV{ID_SERIAL}==\"0123 AB|*_0123 AB-*\", "
                      "ENV{ID_SERIAL}!=\"*_0123 AB-*_*\"" +
                      rest),
            std::string::npos)
      << text;
}

// One failure case: a label, a change to the loaded devices, the rules source to pass, and the
// exact logic_error text expected.
struct untouched_case_t {
  char const* what;
  std::function<void(device_list_t&)> change;
  char const* source;
  std::string error;
};

TEST_F(LocalRules, FailuresBeforeTheWriteLeaveTheFile) {
  // Seeds the file so that each case can show that the failed call left it byte for byte.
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
      // udev reads a backslash before the closing quote as an escaped quote.
      {"value ending in a backslash", [](device_list_t& d) { d[0].expressions.push_back("ATTRS{product}==a\\"); },
       "local", "value udev cannot read back: flash: ATTRS{product}==a\\"},
      // udev drops a file with a line of 16 KiB or more.
      {"line of 16 KiB", [](device_list_t& d) { d[0].description = std::string(16384 - 10, 'd'); }, "local",
       "line too long for udev: flash: 16384 bytes, at most 16383"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // rules.cfg is rewritten every round because the first case deletes it, and devices are
    // reloaded so that one case's change never reaches the next.
    write_text(testing::rules_cfg, "");
    device_list_t devices = load_devices();
    // The cases pick devices by index; the error texts show that index 0 is the rule named flash.
    ASSERT_EQ(devices[2].name, "usbdisks");
    c.change(devices);
    // Every case must throw before anything is written; the expected text shows which check caught
    // it.
    EXPECT_EQ(logic_error_text([&] { generate_rules(metadata_, devices, c.source, "", true, false, false); }),
              c.error);
    EXPECT_EQ(read_file(local_rules_file), "previous\n");
  }
}

// One rule's type, expressions and the two switches, with the exact lines it must produce.
struct lines_case_t {
  char const* what;
  metadata::rule_action_type_t type;
  std::vector<std::string> expressions;
  bool protect;
  bool force_deny;
  std::vector<std::string> lines;  // the rule's lines after its comment
};

// How the pieces of a rule's lines are written for udev to read them as
// meant: a serial wrapped for the full-serial pattern keeps its backslashes
// literal, and with the protection on every block line keeps the critical
// types out, whatever it matches on.
TEST_F(LocalRules, RuleLinesAreWrittenAsUdevReadsThem) {
  // Tails shared by the expected lines: target, processed mark and jump. guard is the
  // critical-type exclusion that protection adds to block lines.
  std::string const block = ", ENV{ZOLK_TARGET}=\"device\", ENV{ZOLK_PROCESSED}=\"1\", GOTO=\"CMD_BLOCK\"";
  std::string const allow = ", ENV{ZOLK_TARGET}=\"device\", ENV{ZOLK_PROCESSED}=\"1\", GOTO=\"CMD_ALLOW\"";
  std::string const guard = ", ENV{ZOLK_TYPE}!=\"hid|hub\"";
  std::string const no_short = "ENV{ID_SERIAL_SHORT}==\"\", ";
  lines_case_t const cases[] = {
      {"backslash in a serial", metadata::allow, {"serial==A\\B"}, false, false,
       {"ENV{ID_SERIAL_SHORT}==\"A\\B\"" + allow,
        no_short + "ENV{ID_SERIAL}==\"A\\\\B|*_A\\\\B-*\", ENV{ID_SERIAL}!=\"*_A\\\\B-*_*\"" + allow}},
      // The cut leaves a serial with "_" or "-" whole only when it is the
      // whole full serial.
      {"serial with a dash", metadata::allow, {"serial==A-B"}, false, false,
       {"ENV{ID_SERIAL_SHORT}==\"A-B\"" + allow, no_short + "ENV{ID_SERIAL}==\"A-B\"" + allow}},
      // What is no single serial keeps the full serial that holds it.
      {"saved empty serial", metadata::allow, {"serial=="}, false, false,
       {"ENV{ID_SERIAL_SHORT}==\"\"" + allow, "ENV{ID_SERIAL}==\"**\"" + allow}},
      {"serial that is not", metadata::allow, {"serial!=A"}, false, false,
       {"ENV{ID_SERIAL_SHORT}!=\"A\"" + allow, "ENV{ID_SERIAL}!=\"*A*\"" + allow}},
      {"a serial that is a pattern stays one", metadata::allow, {"serial==A\\*"}, false, false,
       {"ENV{ID_SERIAL_SHORT}==\"A\\*\"" + allow, "ENV{ID_SERIAL}==\"*A\\**\"" + allow}},
      {"forced type with a backslash", metadata::block, {"type==a\\b"}, false, true,
       {"ENV{ZOLK_TYPES}==\"*:a\\\\b:*\"" + std::string(", ENV{ZOLK_TARGET}=\"type\", ENV{ZOLK_PROCESSED}=\"1\", "
                                                           "GOTO=\"CMD_BLOCK\"")}},
      {"protected serial block", metadata::block, {"serial==_"}, true, false,
       {"ENV{ID_SERIAL_SHORT}==\"_\"" + guard + block, no_short + "ENV{ID_SERIAL}==\"_\"" + guard + block}},
      {"protected vendor block", metadata::block, {"vendor==2b3a"}, true, true,
       {"ENV{ID_VENDOR_ID}==\"2b3a\"" + guard + block}},
      {"protected block without pieces", metadata::block, {}, true, false, {guard.substr(2) + block}},
      {"unprotected block without pieces", metadata::block, {}, false, false, {block}},
      {"protected allow", metadata::allow, {"vendor==2b3a"}, true, false, {"ENV{ID_VENDOR_ID}==\"2b3a\"" + allow}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    device_t device;
    device.name = "r";
    device.enabled = true;
    device.type = c.type;
    device.expressions = c.expressions;
    // A single rule named r with no description yields the comment "# r ()"; the expected lines
    // must follow it directly and end at GOTO END.
    generate_local_rules(metadata_, {device}, c.protect, c.force_deny, false);
    std::string const text = read_file(local_rules_file);
    std::string expected = "\n# r ()\n";
    for (auto const& line : c.lines)
      expected += line + "\n";
    EXPECT_NE(text.find(expected + "GOTO=\"END\"\n"), std::string::npos) << text;
  }
}

// What save_device checks: every line of the rule under any switches.
TEST_F(LocalRules, CheckOfOneRuleCoversEverySwitch) {
  device_t device;
  device.name = "r";
  device.type = metadata::block;
  device.expressions = {"type==hid"};
  // "# r (" is 5 bytes and ")" is 1, so 16378 d's make a 16384-byte line, one over the limit;
  // after pop_back it is exactly 16383 and accepted.
  device.description = std::string(16384 - 6, 'd');  // "# r (...)": unwritten while hid is protected
  EXPECT_EQ(logic_error_text([&] { check_local_rule(device); }),
            "line too long for udev: r: 16384 bytes, at most 16383");
  device.description.pop_back();
  EXPECT_NO_THROW(check_local_rule(device));
  // The skipped rule's own comment names the rule.
  device.name = std::string(16384 - 50, 'n');
  device.description.clear();
  // Only the tail of the message is checked, since the exact byte count depends on which line is
  // longest.
  EXPECT_NE(logic_error_text([&] { check_local_rule(device); }).find("bytes, at most 16383"), std::string::npos);
}

TEST_F(LocalRules, AFailedWriteKeepsTheOldFile) {
  device_list_t devices;
  // 200 rules with two expressions each are far more than a 4 KiB tmpfs holds, while an empty list
  // fits.
  for (int i = 0; i < 200; ++i) {
    device_t device;
    device.name = "r" + std::to_string(i);
    device.enabled = true;
    device.type = metadata::allow;
    device.expressions = {"serial==" + std::to_string(i), "vendor==0781"};
    devices.push_back(device);
  }
  // Mounting needs the runner's privileges; the tmpfs hides whatever the directory held until the
  // umount.
  ASSERT_EQ(::mount("tiny", testing::local_rules_dir, "tmpfs", 0, "size=4k"), 0);
  // Writes a small file first, so there is an old version for the failed write to keep.
  generate_local_rules(metadata_, {}, false, false, false);
  std::string const old = testing::read_file(local_rules_file);
  EXPECT_EQ(logic_error_text([&] { generate_local_rules(metadata_, devices, false, false, false); }),
            std::string("Unable to write file ") + local_rules_file + ": No space left on device");
  EXPECT_EQ(testing::read_file(local_rules_file), old);
  ::umount(testing::local_rules_dir);
}

TEST(LocalRuleHelpers, TargetAndSubstitution) {
  device_heuristics_t h;
  // The target follows the most specific heuristic set: device with none, bus with has_bus, and
  // type once has_type is set as well.
  EXPECT_EQ(rule_target_type(h), "device");
  h.has_bus = true;
  EXPECT_EQ(rule_target_type(h), "bus");
  h.has_type = true;
  EXPECT_EQ(rule_target_type(h), "type");
  // Wraps the name as a udev %E{} environment substitution.
  EXPECT_EQ(udev_env_substitution("ZOLK_MODE"), "%E{ZOLK_MODE}");
}

// Tests of the legacy per-device rule file, reusing LocalRules' setup of the fixed directories and
// data.
class LegacyRuleFile : public LocalRules {
 protected:
  ZOLK::Dev device() {
    ZOLK::Dev dev;
    dev.setName("disk");
    // The empty expression in the middle must be skipped, not written.
    dev.expressions() = {"e1", "", "e2"};
    dev.setUser("user1");
    dev.setGroup("disk");
    dev.setSuccAudit(16);
    return dev;
  }
  // Two named rules, X with e3 and Y with e4, that a device refers to by name.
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
  // The file name is built from the device name "disk".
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
  // The CR and the LF each become a space, so "two\r\nlines" prints as "two  lines" in the first
  // line.
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "#Torvik DodAV udev rule for device \"two  lines\"");
  EXPECT_NE(text.str().find("MODE=\"660\""), std::string::npos);
  // Mode 0660 is written as octal 660, both as MODE and inside the shell text.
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
  // Neither failure creates the file, whichever check fails.
  EXPECT_FALSE(path_exists(path));
}

TEST_F(LegacyRuleFile, OnlyPlainAccountNamesReachTheShellCommand) {
  struct account_case_t {
    char const* name;
    bool accepted;
  };
  // Plain names pass, including "", a trailing "$" and "@". Quotes, ";", "$(", blanks, a leading
  // "-" and a "$" inside are refused.
  account_case_t const cases[] = {{"user1", true}, {"svc-x", true},  {"host$", true}, {"u@dom", true},
                                  {"", true},      {"a'b", false},   {"a;b", false},  {"$(id)", false},
                                  {"a b", false},  {"-x", false},    {"a$b", false}};
  for (auto const& c : cases) {
    for (bool as_group : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_group ? " as group" : " as user"));
      // Removed every round so that path_exists reflects only the current case.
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

    // The same check applies to expressions pulled in through a named rule, not only to the
    // device's own.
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
