// Loading the classification metadata and querying it.
#include <clocale>

#include "test_support.h"
#include "zolk/metadata.h"

namespace zolk::metadata {
namespace {

using testing::logic_error_text;
using testing::temp_dir_t;

// One rejected metadata text: a trace label, the whole file content, and the exact message that
// load's logic error must carry.
struct load_error_case_t {
  char const* what;
  char const* text;
  char const* error;
};

// Section names take the form kind-name, where dac stands alone and command-rule-action splits the
// part after command at its first dash, so command-usb-storage-by_rule names rule usb with action
// storage-by_rule. A command naming an unknown rule fails even when the rule section follows it. A
// rule's expressions are demanded before its priority, and the priority must be an integer: a
// quoted "1" counts as missing.
TEST(MetadataLoad, ReportsEachFormatError) {
  load_error_case_t const cases[] = {
      {"no dash", "bus = { };", "Wrong metadata name format: bus"},
      {"nothing after dash", "type- = { };", "Wrong metadata name format: type-"},
      {"unknown kind", "types-x = { };", "Wrong metadata type: types"},
      {"dac with a name", "dac-x = { };", "Wrong metadata type: dac"},
      {"command without action", "command-usb = { command = (); };", "Wrong metadata name format: usb"},
      {"command with empty action", "command-usb- = { command = (); };", "Wrong metadata name format: usb-"},
      {"unknown action", "bus-usb = { expressions = (); priority = 1; }; command-usb-deny = { command = (); };",
       "Wrong action rule type: deny"},
      {"action split at the first dash",
       "type-usb = { expressions = (); priority = 1; }; command-usb-storage-by_rule = { command = (); };",
       "Wrong action rule type: storage-by_rule"},
      {"undefined rule, command first",
       "command-nope-allow = { command = (); }; bus-usb = { expressions = (); priority = 1; };",
       "Undefined device type: nope"},
      {"command list missing", "bus-usb = { expressions = (); priority = 1; }; command-usb-allow = { };",
       "Required value not found: command"},
      {"expressions before priority", "type-a = { };", "Required value not found: expressions"},
      {"priority", "type-a = { expressions = (); };", "Required value not found: priority"},
      {"priority of the wrong type", "type-a = { expressions = (); priority = \"1\"; };",
       "Required value not found: priority"},
  };
  // One directory serves every case, and each write replaces metadata.conf, so a case sees only
  // its own text.
  temp_dir_t dir;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("metadata.conf", c.text);
    EXPECT_EQ(logic_error_text([&] { load(path.c_str()); }), c.error);
  }
  // An expression that is not a string fails the load with a message naming the file rather than a
  // setting.
  std::string path = dir.write("metadata.conf", "type-a = { expressions = (\"x\", 1); priority = 1; };");
  EXPECT_EQ(logic_error_text([&] { load(path.c_str()); }), "Bad format of file " + path);
  // A path that does not exist is reported as unreadable.
  std::string missing = dir / "missing.conf";
  EXPECT_EQ(logic_error_text([&] { load(missing.c_str()); }), "Can't read from file " + missing);
  // Translation texts are read from locales/metadata.conf.en beside the metadata file. path still
  // holds the bad-format text from above, yet the translation's syntax error is what gets
  // reported, so the translation is parsed before the rules are interpreted.
  std::string translation = dir.write("locales/metadata.conf.en", "text = ");
  EXPECT_EQ(logic_error_text([&] { load(path.c_str()); }), "Can't parse file " + translation + ": line 1: syntax error");
}

// Each test gets its own temporary directory, so translation and metadata files do not carry over
// between tests.
class MetadataFixture : public ::testing::Test {
 protected:
  // Writes the text as metadata.conf in the test directory and loads it, letting any error of load
  // propagate.
  metadata_t load_text(std::string const& text) {
    return load(dir_.write("metadata.conf", text).c_str());
  }
  temp_dir_t dir_;
};

TEST_F(MetadataFixture, ReadsRulesGenerationDataAndDefaults) {
  // The test sets the C locale before loading, and under it the .en translation written next
  // supplies the storage description.
  std::setlocale(LC_ALL, "C");
  dir_.write("locales/metadata.conf.en", "text = { storage = \"Storage devices\"; };");
  metadata_t m = load_text(R"(
    type-usb-storage = { description = "@storage"; expressions = ("A", "B"); forced = ("F");
                         priority = 5; tunable = true; buses = ("usb"); };
    bus-usb = { expressions = ("SUBSYSTEMS==\"usb\""); priority = 1; buses = ("ignored"); };
    type-hid = { description = "@unknown"; expressions = (); priority = 0; };
    dac = { header = ("h1", "h2"); footer = ("f"); audit = ("a"); };
  )");
  // Rules come out sorted by name, not in file order: usb-storage is written first yet comes last,
  // after hid and usb.
  ASSERT_EQ(m.rules.size(), 3u);
  EXPECT_EQ(m.rules[0].name, "hid");
  EXPECT_EQ(m.rules[1].name, "usb");
  EXPECT_EQ(m.rules[2].name, "usb-storage");
  auto const& storage = m.rules[2];
  EXPECT_EQ(storage.group, device_group_t::type);
  // A description beginning with @ is a key into the translation's text group, so @storage
  // resolves to its translated text.
  EXPECT_EQ(storage.description, "Storage devices");
  EXPECT_EQ(storage.expressions, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(storage.forced, (std::vector<std::string>{"F"}));
  EXPECT_EQ(storage.priority, 5u);
  EXPECT_TRUE(storage.tunable);
  EXPECT_EQ(storage.buses, (std::vector<std::string>{"usb"}));
  // A key missing from the translations comes back wrapped in question marks rather than failing
  // the load.
  EXPECT_EQ(m.rules[0].description, "?@unknown?");
  auto const& usb = m.rules[1];
  EXPECT_EQ(usb.group, device_group_t::bus);
  EXPECT_EQ(usb.description, "usb") << "the name stands in for a missing description";
  EXPECT_TRUE(usb.buses.empty()) << "a bus section's buses are not read";
  EXPECT_FALSE(usb.tunable);
  // The dac section makes no rule. Its header, footer and audit lists become the generation data,
  // each in file order.
  EXPECT_EQ(m.generation.header, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(m.generation.footer, (std::vector<std::string>{"f"}));
  EXPECT_EQ(m.generation.audit, (std::vector<std::string>{"a"}));

  // Without a dac section the generation lists stay empty, and a dac section alone yields no
  // rules.
  metadata_t bare = load_text("bus-x = { expressions = (); priority = 0; };");
  EXPECT_TRUE(bare.generation.header.empty() && bare.generation.footer.empty() && bare.generation.audit.empty());
  EXPECT_TRUE(load_text("dac = { };").rules.empty());
}

// The wildcard binding at the top reaches all three rules, even those defined after it, so
// bindings apply once every rule is known. Commands of one action accumulate in file order, which
// gives rule b c1, c2 and then c3.
TEST_F(MetadataFixture, CommandBindingsApplyAfterAllRulesInOrder) {
  metadata_t m = load_text(R"(
    command-*-allow = { command = ("c1", "c2"); };
    type-b = { expressions = (); priority = 1; };
    bus-a = { expressions = (); priority = 1; };
    type-c = { expressions = (); priority = 1; };
    command-b-allow = { command = ("c3"); };
    command-c-block = { command = ("k"); };
  )");
  ASSERT_EQ(m.rules.size(), 3u);
  for (auto const& rule : m.rules) {
    SCOPED_TRACE(rule.name);
    std::vector<std::string> expected{"c1", "c2"};
    if (rule.name == "b")
      expected.push_back("c3");
    // at throws when the allow list is absent, so each rule must have one here.
    EXPECT_EQ(rule.actions.at(allow), expected);
    // An action appears in the map only when some binding names it: block exists only for c, and
    // by_rule exists for none.
    EXPECT_EQ(rule.actions.count(block), rule.name == "c" ? 1u : 0u);
    EXPECT_EQ(rule.actions.count(by_rule), 0u);
  }
}

// Names are unique across kinds: the type section named usb, coming after the bus section of that
// name, is dropped, not merged.
TEST_F(MetadataFixture, DuplicateNamesKeepTheFirstRule) {
  metadata_t m = load_text(R"(
    bus-usb = { expressions = ("bus"); priority = 1; };
    type-usb = { expressions = ("type"); priority = 0; };
  )");
  ASSERT_EQ(m.rules.size(), 1u);
  ASSERT_NE(m.find("usb"), nullptr);
  EXPECT_EQ(m.find("usb")->group, device_group_t::bus);
  // find returns a pointer into rules, so it stays valid only while m and its rules vector are
  // unchanged; the lookup is case-sensitive.
  EXPECT_EQ(m.find("usb"), &m.rules[0]) << "find points into the metadata";
  EXPECT_EQ(m.find("USB"), nullptr);
}

// devices_by_priority and buses_by_priority sort the type and the bus rules by priority, keeping
// name order among equal priorities.
TEST_F(MetadataFixture, PriorityOrderIsStableInNameOrder) {
  metadata_t m = load_text(R"(
    type-d = { expressions = (); priority = 2; };
    type-c = { expressions = (); priority = 1; };
    type-b = { expressions = (); priority = 2; };
    bus-z = { expressions = (); priority = 0; };
    bus-y = { expressions = (); priority = 0; };
    type-a = { expressions = (); priority = 2; };
  )");
  auto names = [](std::vector<classification_rule_t const*> const& rules) {
    std::string joined;
    for (auto const* rule : rules)
      joined += rule->name;
    return joined;
  };
  // Type priorities are d 2, c 1, b 2 and a 2, so c comes first and then a, b, d in name order.
  EXPECT_EQ(names(devices_by_priority(m)), "cabd");
  EXPECT_EQ(names(buses_by_priority(m)), "yz");

  std::string visited;
  // With a priority comparator over all rules, the bus rules y and z at 0 lead, then c at 1, then
  // a, b, d at 2.
  m.enumerate([&](classification_rule_t const& rule) { visited += rule.name; return true; },
              [](classification_rule_t const& a, classification_rule_t const& b) { return a.priority < b.priority; });
  EXPECT_EQ(visited, "yzcabd");
  visited.clear();
  // A comparator that never says less leaves the name order a, b, c, d, y, z. The visitor returns
  // false once two names are visited, so enumeration stops after b.
  m.enumerate([&](classification_rule_t const& rule) { visited += rule.name; return visited.size() < 2; },
              [](classification_rule_t const&, classification_rule_t const&) { return false; });
  EXPECT_EQ(visited, "ab") << "no order keeps rules order; false stops";
  visited.clear();
  // devices visits only type rules in name order and stops at b, where the visitor returns false.
  m.devices([&](classification_rule_t const& rule) { visited += rule.name; return rule.name != "b"; });
  EXPECT_EQ(visited, "ab");
  visited.clear();
  m.buses([&](classification_rule_t const& rule) { visited += rule.name; return true; });
  EXPECT_EQ(visited, "yz");
}

// Action texts map exactly to the three enumerators. Other case, surrounding blanks and empty text
// all fail with the text quoted, while an out-of-range enumerator fails without any text.
TEST(MetadataActions, TextsAndEnumeratorsConvertBothWays) {
  EXPECT_EQ(rule_action_type("block"), block);
  EXPECT_EQ(rule_action_type("allow"), allow);
  EXPECT_EQ(rule_action_type("by_rule"), by_rule);
  EXPECT_EQ(action_rule_type(block), "block");
  EXPECT_EQ(action_rule_type(allow), "allow");
  EXPECT_EQ(action_rule_type(by_rule), "by_rule");
  for (char const* text : {"deny", "Block", "", "allow "})
    EXPECT_EQ(logic_error_text([&] { rule_action_type(text); }), std::string("Wrong action rule type: ") + text);
  EXPECT_EQ(logic_error_text([] { action_rule_type(static_cast<rule_action_type_t>(3)); }),
            "Wrong action rule type");
  // The numeric values of the group enumerators are fixed: type is 0 and bus is 1.
  EXPECT_EQ(static_cast<int>(device_group_t::type), 0);
  EXPECT_EQ(static_cast<int>(device_group_t::bus), 1);
}

// action_binding appends to the list of its action. It copies an lvalue and leaves the caller's
// string intact.
TEST(MetadataActions, BindingCopiesOrMovesIntoTheActionList) {
  classification_rule_t rule;
  std::string command = "RUN+=\"x\"";
  rule.action_binding(allow, command);
  rule.action_binding(allow, std::string("second"));
  EXPECT_EQ(command, "RUN+=\"x\"");
  EXPECT_EQ(rule.actions.at(allow), (std::vector<std::string>{"RUN+=\"x\"", "second"}));
  // A rule with no bus list allows any bus, even the empty name; once buses is set, only the
  // listed names pass.
  EXPECT_TRUE(rule.bus_binding_allowed(""));
  rule.buses = {"usb"};
  EXPECT_TRUE(rule.bus_binding_allowed("usb"));
  EXPECT_FALSE(rule.bus_binding_allowed("pci"));
  EXPECT_FALSE(rule.bus_binding_allowed(""));
}

// Only the exact names hid and hub are critical to blocking.
TEST_F(MetadataFixture, CriticalTypesAreHidAndHubOnAllowedBuses) {
  EXPECT_TRUE(device_type_critical_to_blocking("hid"));
  EXPECT_TRUE(device_type_critical_to_blocking("hub"));
  for (char const* other : {"HID", "hid ", "storage", ""})
    EXPECT_FALSE(device_type_critical_to_blocking(other)) << other;
  metadata_t m = load_text(R"(
    type-hid = { expressions = (); priority = 1; buses = ("usb"); };
    type-hub = { expressions = (); priority = 1; };
    type-storage = { expressions = (); priority = 1; };
    bus-usb = { expressions = (); priority = 1; };
  )");
  // For a given bus, the set holds the critical rule names whose bus binding allows that bus. hid
  // is limited to usb, hub lists no buses and so matches every bus, and storage is never critical.
  EXPECT_EQ(device_types_critical_to_blocking(m, "usb"), (std::set<std::string>{"hid", "hub"}));
  EXPECT_EQ(device_types_critical_to_blocking(m, "pci"), (std::set<std::string>{"hub"}));
}

}  // namespace
}  // namespace zolk::metadata
