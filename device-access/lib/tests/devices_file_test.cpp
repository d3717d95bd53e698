// The devices file, rule heuristics, the legacy rules file and the legacy
// devices adapter, at their fixed paths inside the namespace runner.
#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <libconfig.h++>

#include "fixed_paths.h"
#include "test_support.h"
#include "zolk/devices_file.h"
#include "zolk/heuristics.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"

namespace zolk {
namespace {

using testing::devices_cfg;
using testing::legacy_error_text;
using testing::logic_error_text;
using testing::read_file;
using testing::rules_cfg;
using testing::sent_events;
using testing::write_text;

// Fixture shared by these tests: each test starts with the devices file and the legacy rules file
// both present and empty. A test that writes neither sees no rules and gets no read error from a
// missing file.
class DevicesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_fixed_paths();
    write_text(devices_cfg, "");
    write_text(rules_cfg, "");
  }
};

// Builds a rule from only a name, type, enabled flag and expressions, leaving every other field at
// its default. Enabled defaults to true here, whereas a rule read from a file without an enabled
// setting comes back disabled.
device_t rule(std::string name, metadata::rule_action_type_t type, std::vector<std::string> expressions,
              bool enabled = true) {
  device_t device;
  device.name = std::move(name);
  device.type = type;
  device.enabled = enabled;
  device.expressions = std::move(expressions);
  return device;
}

// Reduces each sent event line to its first word plus " 1" if the line holds "success=1", else "
// 0". For example, "zolk-device-added ... success=1" becomes "zolk-device-added 1". A line with no
// blank keeps its whole text as the first word, since find returns npos.
std::vector<std::string> event_ids() {
  std::vector<std::string> ids;
  for (auto const& line : sent_events())
    ids.push_back(line.substr(0, line.find(' ')) + (line.find("success=1") != std::string::npos ? " 1" : " 0"));
  return ids;
}

// One row of the reading table: the rule text to write, the exact error the whole read must raise,
// or, when the read succeeds, what the rule must read as.
struct read_case_t {
  char const* what;
  char const* group;        // the text of one rule group named "r"
  char const* error;        // null when it reads
  // The expressions after normalisation, in the order kept.
  std::vector<std::string> expressions;
  // Whether the rule is recognised as written in the old udev form.
  bool old_format;
  // Whether can_be_converted_to_new_format accepts the rule; when false, convert_to_new_format
  // must throw.
  bool convertible;
};

// The rows show the normalisation. Two ENV serial lines collapse into one "serial==0123". A bare
// udev attribute stays old-format but cannot be converted. A repeated new-format expression is
// kept once, in first-seen order. Quotes around a value with a blank are kept.
TEST_F(DevicesFile, ReadingNormalisesEachRule) {
  read_case_t const cases[] = {
      {"serial pair", "r : { expressions = (\"ENV{ID_SERIAL_SHORT}==\\\"0123\\\"\", \"ENV{ID_SERIAL}==\\\"0123\\\"\"); };",
       nullptr, {"serial==0123"}, true, true},
      {"udev attribute", "r : { expressions = (\"ATTRS{idVendor}==\\\"0781\\\"\"); };", nullptr,
       {"ATTRS{idVendor}==0781"}, true, false},
      {"new format", "r : { expressions = (\"type==storage\", \"type==storage\", \"bus==usb\"); };", nullptr,
       {"type==storage", "bus==usb"}, false, false},
      {"quoted blank survives", "r : { expressions = (\"ATTRS{product}==\\\"USB Flash\\\"\"); };", nullptr,
       {"ATTRS{product}==\"USB Flash\""}, true, false},
      {"empty expression", "r : { expressions = (\"serial==1\", \"\"); };", "Invalid expression format: ", {},
       false, false},
      {"bad mode", "r : { expressions = (\"a==1\"); mode = \"1000\"; };",
       "Unable to parse mode value: invalid value: 1000", {}, false, false},
      {"bad audit", "r : { expressions = (\"a==1\"); audit = \"5\"; };",
       "Unable to parse audit value: invalid format: 5", {}, false, false},
      {"bad label", "r : { expressions = (\"a==1\"); kmrl = \"abc\"; };", "kmrl_get_from_text() failed: abc", {},
       false, false},
      {"bad type", "r : { expressions = (\"a==1\"); type = \"deny\"; };", "Wrong action rule type: deny", {}, false,
       false},
      {"non-string type", "r : { expressions = (\"a==1\"); type = 1; };", "Required value not found: type", {},
       false, false},
  };
  // SCOPED_TRACE labels any failure with the row's name, because all rows share one devices file
  // written anew per row.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(devices_cfg, c.group);
    // An error row is checked through load_devices, so the exact message of the first bad rule
    // surfaces from a read of the whole file.
    if (c.error) {
      EXPECT_EQ(logic_error_text([] { load_devices(); }), c.error);
      continue;
    }
    // load_device reads the single rule named "r" from the file just written.
    device_t device = load_device("r");
    EXPECT_EQ(device.expressions, c.expressions);
    EXPECT_EQ(device.old_format, c.old_format);
    EXPECT_EQ(can_be_converted_to_new_format(device), c.convertible);
    // Conversion must fail with the rule's name for every row that is not convertible, including
    // the old-format udev attribute rows.
    if (!c.convertible) {
      EXPECT_EQ(logic_error_text([&] { convert_to_new_format(device); }),
                "rule cannot be converted to new format: r");
    }
  }
  // A group with only expressions and access_rules shows the defaults: by_rule type, disabled,
  // mode 0660, and access_rules read as given.
  write_text(devices_cfg, "r : { expressions = (\"a==1\"); access_rules = (\"x\"); };");
  device_t defaults = load_device("r");
  EXPECT_EQ(defaults.type, metadata::by_rule);
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.settings.mode, 0660u);
  EXPECT_EQ(defaults.access_rules, (std::vector<std::string>{"x"}));
  // Asking for a name the file lacks raises "rule not exists" with that name.
  EXPECT_EQ(logic_error_text([] { load_device("missing"); }), "rule not exists: missing");
}

// The consumer's return value decides whether reading goes on. Returning false at "b" means "c",
// whose empty expression would otherwise throw, is never parsed.
TEST_F(DevicesFile, ConsumerStopsTheReadingAndLongValuesRead) {
  write_text(devices_cfg, "a : { expressions = (\"a==1\"); }; b : { expressions = (\"b==1\"); };"
                          "c : { expressions = (\"\"); };");
  std::vector<std::string> seen;
  load_devices([&](device_t&& device) {
    seen.push_back(device.name);
    return device.name != "b";
  });
  // Only "a" and "b" reach the consumer; had "c" been read, the call would have thrown before this
  // check.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // A 100000-byte serial checks that a long quoted value reads back whole, with its quotes
  // stripped.
  std::string serial(100000, 'S');
  write_text(devices_cfg, "long : { expressions = (\"serial==\\\"" + serial + "\\\"\"); };");
  EXPECT_EQ(load_devices().at(0).expressions.at(0), "serial==" + serial);
}

// A large file is read in pieces where it can be cut for sure at its rules'
// boundaries: the rules are the same, in the same order, as read whole; a
// text that could hide a cut, or a name that comes twice, is read whole.
TEST_F(DevicesFile, ALargeFileReadsAsOneWhole) {
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("r" + std::to_string(i));
    text += names.back() + " :\n{\n  expressions = ( \"serial==" + std::to_string(i) + "\" );\n};\n";
  }
  auto read_names = [] {
    std::vector<std::string> read;
    for (auto const& device : load_devices())
      read.push_back(device.name);
    return read;
  };
  // The same names in the same order as written, whether the file was read in pieces or whole.
  write_text(devices_cfg, text);
  EXPECT_EQ(read_names(), names);
  // A description of several lines, one of them like a rule's start.
  std::string multi_line = text;
  // Rule "m" goes just before r70. Its description spans lines and holds a line that looks like
  // the start of a rule, so a cut there would split the string.
  multi_line.insert(multi_line.find("r70 :"), "m : { description = \"x\nr1000 : { a = 1; };\n\"; expressions = ( \"serial==m\" ); };\n");
  write_text(devices_cfg, multi_line);
  auto devices = load_devices();
  // 301 rules: the rule-like line inside the description is not a rule of its own.
  ASSERT_EQ(devices.size(), 301u);
  // m sits at index 70 with its description intact, newlines included.
  EXPECT_EQ(devices[70].description, "x\nr1000 : { a = 1; };\n");
  // A block comment across the rules.
  write_text(devices_cfg, "/* before\nr9999 : { };\n*/\n" + text);
  EXPECT_EQ(read_names(), names);
  // Refused as the whole file is, by the read and by a change (which leaves
  // the file): the same name far apart, a NUL byte (zeros a crash left) in
  // a piece, which would hide the rules after it in that piece.
  std::string zeroed = text;
  zeroed.insert(zeroed.find("r20 :"), std::string(8, '\0'));
  std::pair<std::string, char const*> const refusals[] = {
      {text + "r1 : { expressions = ( \"serial==x\" ); };\n", ": line 1201: duplicate setting name"},
      {zeroed, ": line 81: syntax error"}};
  for (auto const& [refused, where] : refusals) {
    write_text(devices_cfg, refused);
    // The expected text is the file path followed by the parser's line and message.
    std::string const failure = std::string("Can't parse file ") + devices_cfg + where;
    EXPECT_EQ(logic_error_text([] { load_devices(); }), failure);
    // A save is refused with the same message as the read, because it reads the file first.
    EXPECT_EQ(logic_error_text([] { save_device("n", rule("n", metadata::allow, {"serial==n"}), false); }), failure);
    // The refused file is left byte for byte as written.
    EXPECT_EQ(read_file(devices_cfg), refused);
  }
}

// Walks one rule through an add, a change in place and a rename, then checks the events and the
// exact text written.
TEST_F(DevicesFile, SavingWritesAndReportsEachChange) {
  device_t by_rule = rule("a", metadata::by_rule, {"serial==1", "ATTRS{product}==\"USB Flash\""});
  by_rule.settings.owner = "user";
  by_rule.settings.mode = 0600;
  by_rule.access_rules = {"x"};
  // An empty old name with false adds a new rule; the second call, with old name "a" and true,
  // changes it in place.
  save_device("", by_rule, false);
  save_device("a", by_rule, true);
  device_t renamed = rule("b", metadata::allow, {"serial==2"});
  renamed.settings.owner = "user";
  // Renaming "a" to "b" is reported as a delete followed by an add, not as a change.
  save_device("a", renamed, true);
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-device-added 1", "zolk-device-changed 1",
                                                    "zolk-device-deleted 1", "zolk-device-added 1"}));
  // An allow rule is written with type, enabled, description and expressions only. The owner
  // "user" set on it is not stored.
  EXPECT_EQ(read_file(devices_cfg),
            "b : \n{\n  type = \"allow\";\n  enabled = true;\n  description = \"\";\n  expressions = ( \"serial==2\" );\n};\n");
  // The owner reads back as the default "root", because an allow rule stores no settings.
  EXPECT_EQ(load_device("b").settings.owner, "root") << "an allow rule stores no settings";

  testing::clear_events();
  // With the events cleared, "a" is added again beside "b" to check that its settings round-trip.
  save_device("", by_rule, false);
  device_t reread = load_device("a");
  EXPECT_EQ(reread.expressions, by_rule.expressions) << "a quoted value with a blank survives a save";
  EXPECT_EQ(reread.settings.owner, "user");
  EXPECT_EQ(reread.settings.mode, 0600u);
  EXPECT_EQ(reread.access_rules, (std::vector<std::string>{"x"}));
  // Removing "a" reports zolk-device-deleted with success.
  remove_device("a");
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-device-added 1", "zolk-device-deleted 1"}));
}

// Collects the rule names of a list in its order, for comparing orders across reads.
std::vector<std::string> names_of(device_list_t const& devices) {
  std::vector<std::string> names;
  for (auto const& device : devices)
    names.push_back(device.name);
  return names;
}

// A change of a large file is written where it is: the rules it leaves keep
// their text, and the file reads back with every rule in its order. A file
// that could not be read in pieces is written whole.
TEST_F(DevicesFile, ASaveOfALargeFileRewritesOnlyWhatChanged) {
  // Each group is a single-line rule, so a piece's unchanged text can be found verbatim in the
  // rewritten file.
  std::string text;
  std::vector<std::string> names;
  auto group = [](int i) {
    return "r" + std::to_string(i) + " : { type = \"block\"; enabled = true; expressions = ( \"serial==" +
           std::to_string(i) + "\" ); };\n";
  };
  // r7 and r250 are left out of the expected order here. r7 is saved again, and a modified rule
  // moves to the end; r250 is removed.
  for (int i = 0; i < 300; ++i) {
    text += group(i);
    if (i != 7 && i != 250)
      names.push_back("r" + std::to_string(i));
  }
  write_text(devices_cfg, text);
  // Modifies r7, then removes r250, then adds a new rule. That touches the first piece, the piece
  // of r192 to r255, and the end of the file.
  save_device("r7", rule("r7", metadata::block, {"serial==7x"}), true);
  remove_device("r250");
  save_device("", rule("added", metadata::allow, {"serial==new"}), false);
  // The expected order ends with the moved r7 and then the newly added rule.
  names.insert(names.end(), {"r7", "added"});
  EXPECT_EQ(names_of(load_devices()), names);
  EXPECT_EQ(load_device("r7").expressions, (std::vector<std::string>{"serial==7x"}));
  std::string const after = read_file(devices_cfg);
  // Rules come in pieces of 64: those of r7, r250 and the end are written
  // anew, the others stand as they were.
  for (int untouched : {64, 100, 191})
    EXPECT_NE(after.find("\n" + group(untouched)), std::string::npos) << untouched;
  // r0 shares a piece with r7, r200 with r250, and r299 is in the last piece, where the new rule
  // goes. None of them keeps its original single-line text.
  for (int rewritten : {0, 200, 299})
    EXPECT_EQ(after.find(group(rewritten)), std::string::npos) << rewritten;

  // A rename onto a name that another piece holds is refused.
  EXPECT_EQ(logic_error_text([] { save_device("r1", rule("r200", metadata::block, {"serial==1"}), true); }),
            "invalid rule name: r200");
  // The refused rename onto r200, held by another piece, leaves the file exactly as after the
  // earlier changes.
  EXPECT_EQ(read_file(devices_cfg), after);

  // A comment ahead of the first rule means the file cannot be read in pieces. The save rewrites
  // it whole, so the comment's text is gone and all 300 rules plus the new one remain.
  write_text(devices_cfg, "/* kept from being cut */\n" + text);
  save_device("", rule("added", metadata::allow, {"serial==new"}), false);
  EXPECT_EQ(read_file(devices_cfg).find("kept"), std::string::npos);
  EXPECT_EQ(load_devices().size(), 301u);
}

// One read serves the checks and the changes: the store's rules are those of
// the file as it stands after each change, its changes are reported as
// save_device's and remove_device's, and a failed change leaves the file.
TEST_F(DevicesFile, StoreReadsOnceForTheChecksAndTheChanges) {
  // Written before the store exists, so the store's first read must already see "a". The clear
  // that follows keeps this add out of the expected events.
  save_device("", rule("a", metadata::block, {"serial==1"}), false);
  testing::clear_events();
  {
    // The store reads the file once when built and serves devices() and its changes from that
    // read.
    devices_store_t store;
    EXPECT_EQ(names_of(store.devices()), (std::vector<std::string>{"a"}));
    // The store's list follows its own save without a separate load.
    store.save_device("", rule("b", metadata::allow, {"serial==2"}), false);
    EXPECT_EQ(names_of(store.devices()), (std::vector<std::string>{"a", "b"}));
    std::string const saved = read_file(devices_cfg);
    // Renaming "a" onto the existing "b" is refused; the file is unchanged and the list is read
    // again to match it.
    EXPECT_EQ(logic_error_text([&] { store.save_device("a", rule("b", metadata::allow, {"serial==3"}), true); }),
              "invalid rule name: b");
    EXPECT_EQ(read_file(devices_cfg), saved);
    EXPECT_EQ(names_of(store.devices()), (std::vector<std::string>{"a", "b"})) << "read again after the failure";
    // Removal, an in-place change of b to block, and a second removal of the now-missing "a",
    // which fails.
    store.remove_device("a");
    store.save_device("b", rule("b", metadata::block, {"serial==2"}), true);
    EXPECT_EQ(logic_error_text([&] { store.remove_device("a"); }), "rule not exists: a");
  }
  // In order: b added; the failed rename as deleted 0 and added 0; a deleted; b changed; the
  // failed second removal as deleted 0.
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-device-added 1", "zolk-device-deleted 0",
                                                    "zolk-device-added 0", "zolk-device-deleted 1",
                                                    "zolk-device-changed 1", "zolk-device-deleted 0"}));
  // After the store is gone, a fresh read shows only b, with the block type from the store's last
  // change.
  device_list_t const saved = load_devices();
  EXPECT_EQ(names_of(saved), (std::vector<std::string>{"b"}));
  EXPECT_EQ(saved.at(0).type, metadata::block);
}

// One failing change: the call to make, its exact error, and the events it must report.
struct save_failure_t {
  char const* what;
  std::function<void()> change;
  std::string error;
  std::vector<std::string> events;
};

// Two rules are saved first; every case below must leave this text unchanged.
TEST_F(DevicesFile, FailedChangesLeaveTheFileAndReportFailure) {
  save_device("", rule("a", metadata::block, {"serial==1"}), false);
  save_device("", rule("b", metadata::block, {"serial==2"}), false);
  std::string const before = read_file(devices_cfg);
  // A failed rename reports both halves as failed. A serial is checked in the short form
  // generation writes, so "X_c\-0:0" is reported as "serial==c\". The 16400-byte value makes a
  // 16494-byte line against the 16383 limit.
  save_failure_t const cases[] = {
      {"empty expressions", [] { save_device("", rule("c", metadata::allow, {}), false); },
       "rule has an empty expression list: c", {"zolk-device-added 0"}},
      {"missing record", [] { save_device("x", rule("x", metadata::allow, {"a==1"}), true); },
       "Can't find device record: x", {"zolk-device-changed 0"}},
      {"rename onto an existing name", [] { save_device("a", rule("b", metadata::allow, {"a==1"}), true); },
       "invalid rule name: b", {"zolk-device-deleted 0", "zolk-device-added 0"}},
      {"invalid name", [] { save_device("", rule("a.b", metadata::allow, {"a==1"}), false); },
       "invalid rule name: a.b", {"zolk-device-added 0"}},
      {"remove missing", [] { remove_device("x"); }, "rule not exists: x", {"zolk-device-deleted 0"}},
      // Lines udev would drop never reach the file.
      {"value ending in a backslash", [] { save_device("", rule("c", metadata::block, {"serial==c\\"}), false); },
       "value udev cannot read back: c: serial==c\\", {"zolk-device-added 0"}},
      // What generation writes of a serial is its short form.
      {"short serial ending in a backslash",
       [] { save_device("", rule("c", metadata::block, {"serial==X_c\\-0:0"}), false); },
       "value udev cannot read back: c: serial==c\\", {"zolk-device-added 0"}},
      {"line too long for udev",
       [] { save_device("", rule("c", metadata::block, {"serial==" + std::string(16400, 'c')}), false); },
       "line too long for udev: c: 16494 bytes, at most 16383", {"zolk-device-added 0"}},
  };
  // Each case starts with no events, so the list compared holds only that change's reports.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    testing::clear_events();
    EXPECT_EQ(logic_error_text(c.change), c.error);
    EXPECT_EQ(event_ids(), c.events);
    EXPECT_EQ(read_file(devices_cfg), before);
  }
  // Without the devices file, both a read and a removal report that the file cannot be read.
  std::filesystem::remove(devices_cfg);
  EXPECT_EQ(logic_error_text([] { load_devices(); }), std::string("Can't read from file ") + devices_cfg);
  EXPECT_EQ(logic_error_text([] { remove_device("a"); }), std::string("Can't read from file ") + devices_cfg);
}

// One ordering case: the rule's expressions and action type, the order value the heuristics must
// give, and the rule's target as a word.
struct order_case_t {
  std::vector<std::string> expressions;
  metadata::rule_action_type_t type;
  std::uint64_t order;
  char const* target;
};

// The cases show the order values. Device-level rules get 0 or 2, type rules 10 or 12,
// type-with-bus rules 20 or 22, and bus rules 30 or 32. A block takes the lower value; allow and
// by_rule take the value two higher.
TEST_F(DevicesFile, HeuristicsOrderTheRules) {
  order_case_t const cases[] = {
      {{"serial==1", "vendor==2", "model==3"}, metadata::block, 0, "device"},
      {{"serial==1"}, metadata::allow, 2, "device"},
      {{"serial==1"}, metadata::by_rule, 2, "device"},
      {{"type==storage"}, metadata::block, 10, "type"},
      {{"type==storage"}, metadata::allow, 12, "type"},
      {{"type==usb_storage", "bus==usb"}, metadata::block, 20, "type"},
      {{"type==usb_storage", "bus==usb"}, metadata::by_rule, 22, "type"},
      {{"bus==usb"}, metadata::block, 30, "bus"},
      {{"bus==usb"}, metadata::allow, 32, "bus"},
  };
  for (auto const& c : cases) {
    device_heuristics_t h = device_heuristics(rule("r", c.type, c.expressions));
    EXPECT_EQ(h.order, c.order) << c.expressions.front();
  }
  // With two type expressions the later one, "hid", is the type kept. The bus is read alongside
  // it, and the rule is marked critical.
  device_heuristics_t h = device_heuristics(rule("r", metadata::block, {"type==a", "type==hid", "bus==pci"}));
  EXPECT_TRUE(h.has_type && h.has_bus && h.critical);
  EXPECT_EQ(h.type, "hid");
  EXPECT_EQ(h.bus, "pci");
}

// The legacy rules file holds an enabled rule "x" and a disabled rule "off", for the access_rules
// completion below.
TEST_F(DevicesFile, DevicesWithHeuristicsCompleteAndSortEnabledRules) {
  write_text(rules_cfg, "x : { enabled = true; expressions = (\"ATTRS{idVendor}==\\\"0781\\\"\"); };"
                        "off : { enabled = false; expressions = (\"never==1\"); };");
  device_t legacy_user = rule("legacy", metadata::allow, {"serial==Generic_Flash_Disk_0123ABC-0:0"});
  legacy_user.access_rules = {"x", "off", "absent"};
  device_list_t const devices{
      rule("bus", metadata::allow, {"bus==usb"}),
      rule("disabled", metadata::block, {"serial==9"}, false),
      legacy_user,
      rule("type1", metadata::allow, {"type==storage"}),
      rule("type2", metadata::block, {"type==storage"}),
      rule("dev", metadata::block, {"serial==1"}),
  };
  // The result is sorted by heuristic order, and the disabled rule is dropped.
  devices_with_heuristics_t result = devices_with_heuristics(devices);
  std::vector<std::string> names;
  for (auto const& [device, h] : result)
    names.push_back(device.name);
  // The order is dev (device block), legacy (device allow), type2 (type block), type1 (type
  // allow), then bus (bus allow), whatever the input order.
  EXPECT_EQ(names, (std::vector<std::string>{"dev", "legacy", "type2", "type1", "bus"}));
  // After sorting, index 1 is the legacy rule.
  device_t const& completed = std::get<0>(result[1]);
  // The long serial "Generic_Flash_Disk_0123ABC-0:0" is shortened to "0123ABC", and only the
  // enabled rule x adds its expression. "off" and "absent" add nothing, and access_rules is
  // emptied.
  EXPECT_EQ(completed.expressions, (std::vector<std::string>{"serial==0123ABC", "ATTRS{idVendor}==\"0781\""}));
  EXPECT_TRUE(completed.access_rules.empty());

  // A list of disabled rules only gives an empty result.
  EXPECT_TRUE(devices_with_heuristics({rule("d", metadata::block, {"a==1"}, false)}).empty());
}

// The legacy rules file is read only when an enabled rule is present.
TEST_F(DevicesFile, LegacyRulesFileIsNeededOnlyForEnabledRules) {
  // With the file gone, the disabled-only list still succeeds, while an enabled rule raises a read
  // error naming the rules file.
  std::filesystem::remove(rules_cfg);
  EXPECT_TRUE(devices_with_heuristics({rule("d", metadata::block, {"a==1"}, false)}).empty());
  EXPECT_EQ(logic_error_text([] { devices_with_heuristics({rule("e", metadata::block, {"a==1"})}); }),
            std::string("Can't read from file ") + rules_cfg);
  write_text(rules_cfg, "x : { enabled = true; expressions = (\"e==1\"); };");
  // Once the file exists again the next call loads it, so the earlier failure was not cached.
  EXPECT_EQ(relict_rules_expressions({"x"}), (std::vector<std::string>{"e==1"})) << "a failed load is retried";
  write_text(rules_cfg, "x : { enabled = true; expressions = (\"changed==1\"); };");
  // The rewritten file is not seen: the loaded rules stay for the process. A name given twice
  // yields its expressions twice.
  EXPECT_EQ(relict_rules_expressions({"x", "x"}), (std::vector<std::string>{"e==1", "e==1"}))
      << "loaded once per process";
}

// Turns key and value pairs into "==" expressions, the form of a device's own properties.
std::vector<expression_t> present(std::initializer_list<std::pair<char const*, char const*>> pairs) {
  std::vector<expression_t> expressions;
  for (auto const& [key, value] : pairs)
    expressions.push_back({key, "==", value});
  return expressions;
}

// Rules are listed with the type allow first, yet the decision follows heuristic order, not list
// order.
TEST_F(DevicesFile, TheFirstMatchingRuleDecides) {
  devices_with_heuristics_t const rules = devices_with_heuristics({
      rule("type allow", metadata::allow, {"type==storage"}),
      rule("device block", metadata::block, {"serial==1"}),
      rule("bus block", metadata::block, {"bus==pci"}),
      rule("product", metadata::allow, {"ATTRS{product}==\"USB Flash\""}),
      rule("usb type", metadata::by_rule, {"type==camera", "bus==usb"}),
  });
  struct decision_case_t {
    std::vector<expression_t> device;
    bool allowed;
    int kind;
    char const* rule;
  };
  // Serial 1 with type storage hits the device block (kind 3) before the type allow (kind 2). A
  // bus-only match gives kind 1. ATTRS{product} counts as device-level (kind 3). No match allows
  // with kind 0 and an empty rule name.
  decision_case_t const cases[] = {
      {present({{"serial", "1"}, {"type", "storage"}}), false, 3, "device block"},
      {present({{"serial", "2"}, {"type", "storage"}}), true, 2, "type allow"},
      {present({{"type", "camera"}, {"bus", "usb"}}), true, 2, "usb type"},
      {present({{"bus", "pci"}}), false, 1, "bus block"},
      {present({{"ATTRS{product}", "USB Flash"}}), true, 3, "product"},
      {present({{"serial", "7"}}), true, 0, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.rule);
    rule_applying_status_t status = rule_applying_status(c.device, rules);
    EXPECT_EQ(status.allowed, c.allowed);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.device.name, c.rule);
  }
}

// The metadata knows three types; only hid and hub come back as cut off by a block of bus usb, and
// storage never does.
TEST_F(DevicesFile, CriticalTypesCutOffByABusBlock) {
  metadata::metadata_t m;
  for (char const* name : {"hid", "hub", "storage"}) {
    metadata::classification_rule_t type;
    type.name = name;
    m.rules.push_back(type);
  }
  auto affected = [&](device_list_t const& devices) { return critical_devices_affected_by_bus_block(m, "usb", devices); };
  using V = std::vector<std::string>;
  // Even with no rules, both hid and hub are affected.
  EXPECT_EQ(affected({}), (V{"hid", "hub"}));
  // An enabled allow rule for hid on bus usb keeps hid reachable, leaving only hub.
  EXPECT_EQ(affected({rule("k", metadata::allow, {"type==hid", "bus==usb"})}), (V{"hub"}));
  // A by_rule rule for hid with no bus, plus an allow for hub, covers both.
  EXPECT_EQ(affected({rule("k", metadata::by_rule, {"type==hid"}), rule("h", metadata::allow, {"type==hub"})}), V{});
  // A rule on another bus does not count, nor does a disabled rule or a block rule.
  EXPECT_EQ(affected({rule("k", metadata::allow, {"type==hid", "bus==pci"})}), (V{"hid", "hub"}));
  EXPECT_EQ(affected({rule("k", metadata::allow, {"type==hid"}, false)}), (V{"hid", "hub"}));
  EXPECT_EQ(affected({rule("k", metadata::block, {"type==hid"})}), (V{"hid", "hub"}));
}

// Owner and group names are looked up on the system, and the same hex id rules apply to vendor and
// product.
TEST(ValueChecks, OwnersGroupsAndUsbIds) {
  EXPECT_NO_THROW(validate_owner("root"));
  EXPECT_NO_THROW(validate_group("root"));
  EXPECT_EQ(logic_error_text([] { validate_owner("no-such-user-x"); }), "User not found: no-such-user-x");
  EXPECT_EQ(logic_error_text([] { validate_group("no-such-group-x"); }), "Group not found: no-such-group-x");
  // "0x12", upper-case "FFFF" and "0781" pass. Five digits, a non-hex letter and an empty text are
  // refused, with the text echoed after "invalid format: ".
  std::pair<char const*, char const*> const ids[] = {
      {"0x12", nullptr},
      {"FFFF", nullptr},
      {"0781", nullptr},
      {"12345", "invalid format: 12345"},
      {"12G4", "invalid format: 12G4"},
      {"", "invalid format: "},
  };
  for (auto const& [text, error] : ids) {
    if (!error) {
      EXPECT_NO_THROW(validate_vendor_id(text)) << text;
      EXPECT_NO_THROW(validate_product_id(text)) << text;
      continue;
    }
    EXPECT_EQ(logic_error_text([&] { validate_vendor_id(text); }), std::string("Invalid Vendor ID value: ") + error);
    EXPECT_EQ(logic_error_text([&] { validate_product_id(text); }), std::string("Invalid Product ID value: ") + error);
  }
}

// The legacy store tests reuse the fixture, so both files start empty.
class LegacyStores : public DevicesFile {};

// The legacy rules file is loaded into items keyed by name; a group with no expressions loads as
// disabled although enabled is true.
TEST_F(LegacyStores, RulesFileLoadsCreatesUpdatesAndRemoves) {
  write_text(rules_cfg, "a : { enabled = true; description = \"d\"; expressions = (\"e==1\", \"f==2\"); };"
                        "noexpr : { enabled = true; };");
  // RulesFile is reached through instance(), so its items persist across calls and change only on
  // load.
  auto& store = ZOLK::RulesFile::instance();
  store.load();
  ASSERT_EQ(store.items.size(), 2u);
  EXPECT_TRUE(store.items.at("a")->isEnabled());
  EXPECT_EQ(static_cast<ZOLK::ItemConst const&>(*store.items.at("a")).expressions(), (ZOLK::string_list{"e==1", "f==2"}));
  EXPECT_FALSE(store.items.at("noexpr")->isEnabled()) << "no expressions means disabled";

  ZOLK::Rule rule;
  rule.setName("a");
  rule.setEnabled(true);
  rule.expressions() = {"g==3"};
  std::string before = read_file(rules_cfg);
  // Creating under an existing name is refused with the legacy error text, and the file is
  // unchanged.
  EXPECT_EQ(std::string(legacy_error_text([&] { store.create(rule); })), "Device access local rules not unique: a");
  EXPECT_EQ(read_file(rules_cfg), before);
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-rule-added 0"}));

  testing::clear_events();
  rule.setName("b");
  // Updating "a" under the new name "b" is reported as a delete followed by an add.
  store.update("a", rule);
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-rule-deleted 1", "zolk-rule-added 1"}));
  // Until load is called again, items still show the old names.
  EXPECT_EQ(store.items.count("b"), 0u) << "items change only on load";
  store.load();
  EXPECT_EQ(store.items.count("a"), 0u);
  EXPECT_EQ(store.items.count("b"), 1u);

  // A device rule that names "b" in access_rules blocks removal of "b".
  write_text(devices_cfg, "dev : { expressions = (\"serial==1\"); access_rules = (\"b\"); };");
  testing::clear_events();
  EXPECT_EQ(std::string(legacy_error_text([&] { store.remove("b"); })), "Access local rule is used: b");
  EXPECT_EQ(std::string(legacy_error_text([&] { store.remove("zz"); })), "Can't find device access local rule: zz");
  EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-rule-deleted 0", "zolk-rule-deleted 0"}));
  // Checking for use did not fill the devices adapter's items.
  EXPECT_TRUE(ZOLK::DevicesFile::instance().items.empty());
  // Once no device uses "b", removal succeeds.
  write_text(devices_cfg, "");
  store.remove("b");
  store.load();
  EXPECT_EQ(store.items.count("b"), 0u);
}

// The device record mixes new-format keys, a bare attribute, a quoted product value and settings,
// to see how the adapter presents them.
TEST_F(LegacyStores, DevicesAdapterRewritesKeysAndKeepsTheActionType) {
  write_text(rules_cfg, "x : { enabled = true; expressions = (\"ENV{ZOLK_BUS}==\\\"usb\\\"\"); };"
                        "off : { enabled = false; expressions = (\"ENV{ID_MODEL_ID}==\\\"m\\\"\"); };");
  write_text(devices_cfg,
             "d : { type = \"allow\"; enabled = true; expressions = (\"serial==V\", \"vendor==\\\"1\\\"\", "
             "\"ATTRS{x}==y\", \"bus==usb\", \"model==m\", \"ATTRS{product}==\\\"USB Flash\\\"\");"
             " access_rules = (\"x\", \"off\", \"absent\"); user = \"u\"; mode = \"600\"; kmrl = \"1:0:0x0:0x0!\"; };");
  auto& store = ZOLK::DevicesFile::instance();
  store.load();
  // Through the adapter, serial, vendor and model become their ENV keys, and every value is
  // quoted. The list holds five entries: bus==usb is not among them.
  ZOLK::Dev const& dev = *store.items.at("d");
  EXPECT_EQ(static_cast<ZOLK::ItemConst const&>(dev).expressions(),
            (ZOLK::string_list{"ENV{ID_SERIAL_SHORT}==\"V\"", "ENV{ID_VENDOR_ID}==\"1\"", "ATTRS{x}==\"y\"",
                               "ENV{ID_MODEL_ID}==\"m\"", "ATTRS{product}==\"USB Flash\""}));
  // access_rules are passed through as written, including the disabled and absent names. mode
  // "600" reads as octal 0600, and the label yields level 1.
  EXPECT_EQ(dev.rules(), (ZOLK::string_list{"x", "off", "absent"}));
  EXPECT_EQ(dev.user(), "u");
  EXPECT_EQ(dev.mode(), 0600);
  EXPECT_EQ(dev.getLev(), 1);

  // Writing the unchanged adapter item back keeps the allow type and stores the serial in the new
  // form again.
  store.update("d", dev);
  device_t record = load_device("d");
  EXPECT_EQ(record.type, metadata::allow) << "update keeps the action type";
  EXPECT_EQ(record.expressions.front(), "serial==V");

  // A rule created through the adapter gets the by_rule type, whatever the copied item held.
  ZOLK::Dev created(dev);
  created.setName("new");
  store.create(created);
  EXPECT_EQ(load_device("new").type, metadata::by_rule);
}

// Owner and group become quoted udev values: a name that is not plain is
// refused before anything is saved, directly and through the adapter.
TEST_F(LegacyStores, OwnerAndGroupInjectionIsRefused) {
  // The single saved rule gives the text every refusal below must leave untouched.
  save_device("", rule("a", metadata::block, {"serial==1"}), false);
  std::string const before = read_file(devices_cfg);
  // A quote with a second assignment, a newline, a blank and a leading dash are each refused by
  // name, for the owner or for the group.
  struct account_case_t {
    char const* owner;
    char const* group;
    std::string error;
  } const cases[] = {
      {"root\", RUN+=\"/bin/evil", "root", "Invalid user name: root\", RUN+=\"/bin/evil"},
      {"root", "disk\"\nRUN+=\"/bin/evil\"", "Invalid group name: disk\"\nRUN+=\"/bin/evil\""},
      {"a b", "disk", "Invalid user name: a b"},
      {"-x", "disk", "Invalid user name: -x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.error);
    device_t device = rule("r", metadata::by_rule, {"serial==2"});
    device.settings.owner = c.owner;
    device.settings.group = c.group;
    testing::clear_events();
    // The direct save fails with an add event marked as failed, and the file is unchanged.
    EXPECT_EQ(logic_error_text([&] { save_device("", device, false); }), c.error);
    EXPECT_EQ(event_ids(), (std::vector<std::string>{"zolk-device-added 0"}));
    EXPECT_EQ(read_file(devices_cfg), before);

    ZOLK::Dev dev;
    dev.setName("legacy");
    dev.expressions() = {"serial==3"};
    dev.setUser(c.owner);
    dev.setGroup(c.group);
    // The legacy adapter's create gives the same message and also writes nothing.
    EXPECT_EQ(logic_error_text([&] { ZOLK::DevicesFile::instance().create(dev); }), c.error);
    EXPECT_EQ(read_file(devices_cfg), before);
  }
  // Only a rule by settings stores its owner and group.
  device_t allowed = rule("ok", metadata::allow, {"serial==4"});
  // A bad owner on an allow rule is accepted because it is never written.
  allowed.settings.owner = "not written\"";
  save_device("", allowed, false);
  device_t plain = rule("plain", metadata::by_rule, {"serial==5"});
  // Names with "-", "$" and "@" pass and are stored for a by_rule rule.
  plain.settings.owner = "svc-x$";
  plain.settings.group = "u@dom";
  save_device("", plain, false);
  EXPECT_EQ(load_device("plain").settings.owner, "svc-x$");
}

// Files hard to cut in pieces (CRLF, no final newline, comments and strings
// holding braces, quotes and lines that begin like a rule): after each
// change the file reads back, in pieces and whole, as the changes made to
// what it held.
TEST_F(DevicesFile, FilesHardToCutReadBackAsChangedAfterEachSave) {
  // Builds a four-line rule with the given line ending; extra text goes after the expressions,
  // inside the braces.
  auto rule_text = [](int i, std::string const& eol, std::string const& extra) {
    return "r" + std::to_string(i) + " :" + eol + "{" + eol + "  expressions = ( \"serial==" + std::to_string(i) +
           "\" );" + extra + eol + "};" + eol;
  };
  // One hard-to-cut layout: how rule i is written and whether the file ends with a newline.
  struct variant_t {
    char const* what;
    std::function<std::string(int)> rule;
    bool final_newline;
  };
  std::vector<variant_t> variants = {
      {"crlf", [&](int i) { return rule_text(i, "\r\n", ""); }, true},
      {"no final newline", [&](int i) { return rule_text(i, "\n", ""); }, false},
      {"comments with braces and quotes",
       [&](int i) { return "# r" + std::to_string(i) + " : { \"x\n// } \" '\n" + rule_text(i, "\n", ""); }, true},
      {"strings with braces, escaped quotes and name lines",
       [&](int i) {
         // Every third rule (i % 3 == 0) gets a multi-line description holding a line like a
         // rule's start; the rest get braces and an escaped quote in one line.
         return rule_text(i, "\n", i % 3 ? " description = \"a { \\\" } b\";"
                                          : " description = \"a\nn" + std::to_string(i) + " : { x = \\\"1\\\"; };\nb\";");
       },
       true},
  };
  // Each layout is written as 200 rules, then changed four times.
  for (auto const& v : variants) {
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += v.rule(i);
    // Drops only the final "\n", so the last rule ends at "};".
    if (!v.final_newline)
      text.pop_back();
    write_text(devices_cfg, text);
    // The first read gives the expected rules; every later read is compared with this list as
    // changed.
    auto expected = load_devices();
    ASSERT_EQ(expected.size(), 200u) << v.what;
    // Checks the names in order, the expressions and descriptions, and that libconfig parsing the
    // file whole counts the same number of root settings.
    auto check = [&](char const* step) {
      auto const got = load_devices();
      ASSERT_EQ(names_of(got), names_of(expected)) << v.what << ", " << step;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].expressions, expected[i].expressions) << v.what << ", " << step << " " << got[i].name;
        EXPECT_EQ(got[i].description, expected[i].description) << v.what << ", " << step << " " << got[i].name;
      }
      libconfig::Config whole;
      try {
        whole.readFile(devices_cfg);
        EXPECT_EQ(whole.getRoot().getLength(), static_cast<int>(expected.size())) << v.what << ", " << step;
      } catch (libconfig::ParseException const& e) {
        ADD_FAILURE() << v.what << ", " << step << ": whole read fails at line " << e.getLine() << ": " << e.getError();
      }
    };
    // An added rule goes to the end, so its read-back form is appended to the expected list.
    save_device("", rule("added", metadata::allow, {"serial==new"}), false);
    expected.push_back(load_device("added"));
    check("add");
    // Index 100 is r100. Its modified form leaves that place and goes to the end.
    device_t modified = expected[100];
    modified.expressions = {"serial==mod"};
    save_device("r100", modified, true);
    expected.erase(expected.begin() + 100);
    expected.push_back(modified);
    check("modify");
    // r3 is still at index 3, since the earlier moves happened after it.
    remove_device("r3");
    expected.erase(expected.begin() + 3);
    check("remove");
    // r199 is found by name, because the earlier erases shifted the indexes.
    remove_device("r199");
    expected.erase(std::find_if(expected.begin(), expected.end(), [](device_t const& d) { return d.name == "r199"; }));
    check("remove last");
  }
}

}  // namespace
}  // namespace zolk
