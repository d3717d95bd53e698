// Protection of the critical types hid and hub (both on usb only in the
// fixture metadata; storage on usb and pci) against block rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <zolk/devices_file.h>
#include <zolk/metadata.h>
#include <zolk/records.h>

#include "critical_devices.h"
#include "raised_text.h"
#include "runner_guard.h"
#include "test_support.h"

namespace {

using zolk::metadata::allow;
using zolk::metadata::block;
using zolk::metadata::by_rule;

// Builds a saved rule record from its name, action, enabled flag and expressions.
zolk::device_t rule(std::string name, zolk::metadata::rule_action_type_t type, bool enabled,
                    std::vector<std::string> expressions) {
  zolk::device_t device;
  device.name = std::move(name);
  device.type = type;
  device.enabled = enabled;
  device.expressions = std::move(expressions);
  return device;
}

class CriticalDevices : public ::testing::Test {
 protected:
  // Requires the runner for the one fixed path /etc/torvik, then writes empty rules.cfg and
  // devices.cfg so each test starts with no saved rules, and loads the fixture metadata.
  void SetUp() override {
    char const* const fixed[] = {"/etc/torvik"};
    zolk_test_require_runner(fixed, std::size(fixed));
    std::filesystem::create_directories("/etc/torvik/ZOLK");
    velto_test::write_file("/etc/torvik/ZOLK/rules.cfg", "");
    velto_test::write_file("/etc/torvik/ZOLK/devices.cfg", "");
    metadata = zolk::metadata::load(ZOLK_ADM_TEST_DATA "/metadata.conf");
  }

  zolk::metadata::metadata_t metadata;
  // Fixture rules: blocks on the buses usb and pci, an allow for the type hid, and a by_rule allow
  // for hub restricted to usb.
  zolk::device_t const usb_block = rule("no-usb", block, true, {"bus==usb"});
  zolk::device_t const pci_block = rule("no-pci", block, true, {"bus==pci"});
  zolk::device_t const hid_allow = rule("keyboards", allow, true, {"type==hid"});
  zolk::device_t const hub_allow_on_usb = rule("hubs", by_rule, true, {"type==hub", "bus==usb"});
};

TEST_F(CriticalDevices, TypeAndBusQueries) {
  // With protection on, an empty type and storage may be blocked but hid may not; with protection
  // off, hid may be blocked too.
  EXPECT_TRUE(type_may_be_blocked(true, ""));
  EXPECT_FALSE(type_may_be_blocked(true, "hid"));
  EXPECT_TRUE(type_may_be_blocked(true, "storage"));
  EXPECT_TRUE(type_may_be_blocked(false, "hid"));

  std::vector<std::string> affected{"untouched"};
  // With protection off or an empty bus, the answer is true and affected keeps "untouched"; only
  // the later calls rewrite it.
  EXPECT_TRUE(bus_may_be_blocked(false, metadata, "usb", {}, affected));
  EXPECT_TRUE(bus_may_be_blocked(true, metadata, "", {}, affected));
  EXPECT_EQ(affected, std::vector<std::string>{"untouched"});
  // An enabled hid allow leaves hub as the one unprotected critical type on usb, so usb may not be
  // blocked and affected is {"hub"}.
  EXPECT_FALSE(bus_may_be_blocked(true, metadata, "usb", {hid_allow}, affected));
  EXPECT_EQ(affected, std::vector<std::string>{"hub"});
  // No critical type sits on pci in the fixture, so pci may be blocked and affected is emptied.
  EXPECT_TRUE(bus_may_be_blocked(true, metadata, "pci", {}, affected));
  EXPECT_TRUE(affected.empty());
}

TEST_F(CriticalDevices, EnabledRuleBlocking) {
  zolk::device_t disabled_hid_allow = hid_allow;
  disabled_hid_allow.enabled = false;
  struct case_t {
    char const* what;
    bool protect;
    zolk::metadata::rule_action_type_t action;
    char const* bus;
    char const* type;
    zolk::device_list_t saved;
    char const* text;
  };
  // A usb block names every critical type on usb that lacks an enabled allow rule, so a disabled
  // hid allow still names hid; a block by type is refused for hid or hub even with no bus, while
  // storage passes.
  case_t const cases[] = {
      {"usb block, no allows", true, block, "usb", "", {}, "bus blockage can lead to complete inoperability of "
                                                          "critical devices: hid, hub"},
      {"usb block, switch off", false, block, "usb", "", {}, ""},
      {"usb block, both allowed", true, block, "usb", "", {hid_allow, hub_allow_on_usb}, ""},
      {"usb block, hid allow disabled", true, block, "usb", "", {disabled_hid_allow, hub_allow_on_usb},
       "bus blockage can lead to complete inoperability of critical devices: hid"},
      {"usb allow", true, allow, "usb", "", {}, ""},
      {"pci block", true, block, "pci", "", {}, ""},
      {"hid block on usb", true, block, "usb", "hid", {}, "devices of this type cannot be blocked: hid"},
      {"hub block, no bus", true, block, "", "hub", {}, "devices of this type cannot be blocked: hub"},
      {"hid block, switch off", false, block, "usb", "hid", {}, ""},
      {"storage block", true, block, "usb", "storage", {}, ""},
      {"hid allow", true, allow, "", "hid", {}, ""},
  };
  for (auto const& c : cases) {
    // Compares the text each call raises with the case's expected text; an empty expected text
    // goes with the calls that are allowed.
    EXPECT_EQ(raised([&] { check_enabled_rule_blocking(c.protect, c.action, metadata, c.bus, c.type, c.saved); }),
              c.text)
        << c.what;
  }
  // check_bus_blockage raises nothing when a type is given, even with usb blocked and no allow
  // rules.
  EXPECT_EQ(raised([&] { check_bus_blockage(true, block, metadata, "usb", "hid", {}); }), "");
}

TEST_F(CriticalDevices, AllowRuleDeactivation) {
  zolk::device_t disabled_usb_block = usb_block;
  disabled_usb_block.enabled = false;
  zolk::device_t const usb_allow = rule("usb-ok", allow, true, {"bus==usb"});
  zolk::device_t const hid_allow_on_pci = rule("pci-keyboards", allow, true, {"type==hid", "bus==pci"});
  zolk::device_t const hid_block = rule("hid-off", block, true, {"type==hid"});
  zolk::device_t const storage_allow = rule("disks", allow, true, {"type==storage"});
  // Each refusal ends with the name of the blocked bus appended to this prefix.
  std::string const refused =
      "rule deletion or deactivation may cause a critical device's blockage because there is a bus blocking rule: ";
  struct case_t {
    char const* what;
    bool protect;
    zolk::device_t const& rule;
    zolk::device_list_t saved;
    std::string text;
  };
  // Only the saved block on a bus the critical type lives on is named, so pci_block is passed over
  // for hid; a rule carrying its own bus expression is checked against that bus, and disabled
  // blocks, allow rules, block rules and non-critical types are never refused.
  case_t const cases[] = {
      {"hid allow, usb block", true, hid_allow, {pci_block, usb_block}, refused + "usb"},
      {"by_rule hub, usb block", true, hub_allow_on_usb, {usb_block}, refused + "usb"},
      {"usb block disabled", true, hid_allow, {disabled_usb_block}, ""},
      {"usb rule allows", true, hid_allow, {usb_allow}, ""},
      {"switch off", false, hid_allow, {usb_block}, ""},
      {"hid allow on pci, usb block", true, hid_allow_on_pci, {usb_block}, ""},
      {"hid allow on pci, pci block", true, hid_allow_on_pci, {pci_block}, refused + "pci"},
      {"block rule", true, hid_block, {usb_block}, ""},
      {"storage allow", true, storage_allow, {usb_block}, ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(raised([&] { check_type_allow_rule_deactivation(c.protect, metadata, c.rule, c.saved); }), c.text)
        << c.what;
}

TEST_F(CriticalDevices, AllowRuleDeactivationWithoutBusesOrMetadata) {
  // Edits the loaded metadata: hid with no buses leaves no bus to block, and with the hid entry
  // removed the error names the missing metadata.
  auto hid = std::find_if(metadata.rules.begin(), metadata.rules.end(), [](auto const& r) { return r.name == "hid"; });
  ASSERT_NE(hid, metadata.rules.end());
  hid->buses.clear();
  EXPECT_EQ(raised([&] { check_type_allow_rule_deactivation(true, metadata, hid_allow, {usb_block, pci_block}); }),
            "");
  metadata.rules.erase(hid);
  EXPECT_EQ(raised([&] { check_type_allow_rule_deactivation(true, metadata, hid_allow, {usb_block}); }),
            "no metadata for: hid (zolk-adm classification types lists the known types)");
}

TEST_F(CriticalDevices, BlockingRulesForCriticalTypesListsSavedRules) {
  // The empty devices.cfg written in SetUp gives an empty list.
  EXPECT_TRUE(blocking_rules_for_critical_types().empty());
  zolk::device_t disabled_hid_block = rule("hid-off", block, false, {"type==hid"});
  // Of five saved rules, only the blocks on a critical type are listed, the disabled one included,
  // in the order they were saved; the storage block, the hid allow and the bus-only block are left
  // out.
  for (auto const& saved : {rule("usb-hubs-off", block, true, {"type==hub", "bus==usb"}), disabled_hid_block,
                            rule("disks-off", block, true, {"type==storage"}), hid_allow, usb_block})
    zolk::save_device(saved.name, saved, false);
  EXPECT_EQ(blocking_rules_for_critical_types(), (std::vector<std::string>{"usb-hubs-off", "hid-off"}));
}

}  // namespace
