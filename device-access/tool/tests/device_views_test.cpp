// Device view records on in-process testbeds: the displayed flag, the display
// order, metadata lookups and the access status with its inherited codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_views.h"
#include "raised_text.h"
#include "umockdev_testbed.h"

namespace {

using zolk::metadata::classification_rule_t;
using zolk::metadata::device_group_t;

// Fills only the group, name, priority and buses of a classification rule; bus rules leave the bus
// list empty, and type rules list the buses they belong to.
classification_rule_t rule(device_group_t group, std::string const& name, std::uint64_t priority,
                           std::vector<std::string> buses = {}) {
  classification_rule_t r;
  r.group = group;
  r.name = name;
  r.priority = priority;
  r.buses = std::move(buses);
  return r;
}

// Buses usb and pci of equal priority, types hid, hub and storage.
zolk::metadata::metadata_t sample_metadata() {
  zolk::metadata::metadata_t metadata;
  // The usb and pci buses tie at priority 10, so their order must come from something other than
  // priority. Storage is listed under both buses, so a type can serve more than one bus.
  metadata.rules = {
      rule(device_group_t::type, "hid", 5, {"usb"}),
      rule(device_group_t::type, "hub", 6, {"usb"}),
      rule(device_group_t::bus, "pci", 10),
      rule(device_group_t::type, "storage", 100, {"usb", "pci"}),
      rule(device_group_t::bus, "usb", 10),
  };
  return metadata;
}

// Each record is a P line followed by E property lines. The extra lines come before the final
// newline, so every record ends in a blank line that separates it from the next.
std::string device(std::string const& path, std::string const& bus, std::string const& type,
                   std::string const& extra = "") {
  return "P: /devices/" + path + "\nE: SUBSYSTEM=platform\nE: ZOLK_BUS=" + bus + "\nE: ZOLK_TYPE=" + type + "\n" +
         extra + "\n";
}

// Classifies whatever the testbed holds against the bus and type metadata split out of one
// metadata set. The result is a list of (view, udev device) pairs in display order.
out::collected_devices_t collected(zolk::metadata::metadata_t const& metadata) {
  return out::classified_devices(out::bus_types_metadata(metadata), out::device_types_metadata(metadata));
}

// Keeps the collection's order, so comparing these paths checks the display order as well as
// membership.
std::vector<std::string> syspaths(out::collected_devices_t const& devices) {
  std::vector<std::string> paths;
  for (auto const& [view, udev_device] : devices)
    paths.push_back(view.syspath);
  return paths;
}

// The rule is always enabled; only its name, action and match expressions vary.
zolk::device_t saved_rule(std::string const& name, zolk::metadata::rule_action_type_t action,
                          std::vector<std::string> expressions) {
  zolk::device_t r;
  r.name = name;
  r.enabled = true;
  r.type = action;
  r.expressions = std::move(expressions);
  return r;
}

// The rules in evaluation order, without the legacy rules file of a real system.
zolk::devices_with_heuristics_t rule_list(std::vector<zolk::device_t> const& rules) {
  zolk::devices_with_heuristics_t list;
  for (auto const& r : rules)
    list.emplace_back(r, zolk::device_heuristics(r));
  // A stable sort keeps rules that the comparator treats as equal in the order they were given.
  // The first of two equal rules is therefore evaluated first.
  std::stable_sort(list.begin(), list.end(), zolk::device_with_heuristics_order_less);
  return list;
}

TEST_F(Testbed, DisplayedFlagIgnoresCaseAndHidesEverythingElse) {
  struct case_t {
    char const* value;  // nullptr: no property
    bool displayed;
  };
  // Only the first four values count as displayed. A missing property (nullptr) is hidden like any
  // other value.
  case_t const cases[] = {{"Yes", true}, {"TRUE", true}, {"y", true}, {"1", true},  {"2", false},
                          {"on", false}, {"", false},    {"N", false}, {nullptr, false}};
  std::string description;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    description += device("platform/d" + std::to_string(i), "usb", "hid",
                          cases[i].value ? std::string("E: ZOLK_DISPLAY=") + cases[i].value + "\n" : "");
  // All devices share bus usb and type hid, so their display order is a full tie. The loop below
  // must not rely on it.
  load(description);
  auto const devices = collected(sample_metadata());
  ASSERT_EQ(devices.size(), std::size(cases));
  for (auto const& [view, udev_device] : devices) {
    // Reads the case index back from the syspath, because the collection may reorder devices. For
    // example, "/sys/devices/platform/d7" ends in "/d7", and rfind finds that last "/d" rather
    // than the one in "/devices", giving 7.
    std::size_t const i = std::stoul(view.syspath.substr(view.syspath.rfind("/d") + 2));
    EXPECT_EQ(view.displayed, cases[i].displayed) << (cases[i].value ? cases[i].value : "missing");
  }
}

TEST_F(UsbDevices, ViewsCarryPrioritiesNamesAndClassifiedParents) {
  auto const devices = collected(sample_metadata());
  std::string const usb1 = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
  std::string const stick = usb1 + "/1-1";
  std::string const disk = stick + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  std::string const keyboard = usb1 + "/1-2/1-2:1.0/0003:2B3A:7A01.0001/input/input5/event5";
  ASSERT_EQ(devices.size(), 4u);
  // hid, hub, then the two storage devices in the walk's order.
  EXPECT_EQ(syspaths(devices)[0], keyboard);
  EXPECT_EQ(syspaths(devices)[1], usb1);
  // The stick and the disk are both usb storage with equal priorities, so either may come first;
  // the test picks whichever slot holds the stick.
  out::device_view_t const& stick_view =
      devices[2].first.syspath == stick ? devices[2].first : devices[3].first;
  EXPECT_EQ(stick_view.bus, "usb");
  EXPECT_EQ(stick_view.bus_priority, 10u);
  EXPECT_EQ(stick_view.type, "storage");
  EXPECT_EQ(stick_view.type_priority, 100u);
  EXPECT_EQ(stick_view.display_name, "Flash Drive 16G (Kestrel Devices)");
  // The parent is the usb1 hub, not the sysfs directory above the stick, according to this
  // expectation.
  EXPECT_EQ(stick_view.parent, usb1);
  EXPECT_TRUE(stick_view.displayed);
  // The hub's sysfs ancestors are not among the four collected devices, so it has no parent.
  EXPECT_EQ(devices[1].first.parent, "");
  EXPECT_FALSE(devices[1].first.displayed);
  // The disk's parent is the stick, even though several uncollected sysfs nodes lie between them.
  EXPECT_EQ((devices[2].first.syspath == disk ? devices[2] : devices[3]).first.parent, stick);
}

TEST_F(Testbed, DisplayOrderByBusPriorityBusTypePriorityAndType) {
  load(device("platform/a", "usb", "storage") + device("platform/b", "usb", "hid") +
       device("platform/c", "pci", "storage") + device("platform/d", "usb", "storage") +
       device("platform/e", "usb", "hub") + device("platform/f", "usb", "storage"));
  auto const metadata = sample_metadata();
  std::vector<std::string> walk;
  // Records the walk's own order for usb storage devices; returning true for every device lets the
  // walk visit them all.
  ud::enumerate_classified_devices([&](ud::device_t&& d) {
    if (d.property("ZOLK_TYPE") == "storage" && d.property("ZOLK_BUS") == "usb")
      walk.push_back(d.syspath);
    return true;
  });
  std::string const root = "/sys/devices/platform/";
  // pci comes first because it ties with usb at priority 10 and the test expects it before usb.
  // Within usb, hid (5) precedes hub (6), which precedes the storage devices (100). Storage
  // devices a, d and f tie on every key, so they follow in walk order.
  std::vector<std::string> expected{root + "c", root + "b", root + "e"};
  expected.insert(expected.end(), walk.begin(), walk.end());  // full ties: the walk's order
  EXPECT_EQ(syspaths(collected(metadata)), expected);
}

TEST_F(Testbed, UnknownBusOrTypeHasNoMetadata) {
  auto const metadata = sample_metadata();
  auto const buses = out::bus_types_metadata(metadata);
  auto const types = out::device_types_metadata(metadata);
  EXPECT_EQ(rule_by_name(buses, "pci").name, "pci");
  // Lookups stay within one group: hid exists only as a type, and usb only as a bus. Both failures
  // report the same "no metadata for type" text.
  EXPECT_EQ(raised([&] { rule_by_name(buses, "hid"); }), "no metadata for type: hid");
  EXPECT_EQ(raised([&] { rule_by_name(types, "usb"); }), "no metadata for type: usb");

  load(device("platform/a", "usb", "storage") + device("platform/b", "isa", "storage"));
  // One device with an unknown bus makes the whole collection throw, even when a valid device sits
  // beside it.
  EXPECT_EQ(raised([&] { collected(metadata); }), "no metadata for type: isa");
}

TEST_F(Testbed, UnknownTypeHasNoMetadataEvenWhenHidden) {
  load(device("platform/a", "usb", "camera", "E: ZOLK_DISPLAY=false\n"));
  // Setting the displayed flag to false does not skip the metadata lookup, so a hidden device of
  // unknown type still throws.
  EXPECT_EQ(raised([&] { collected(sample_metadata()); }), "no metadata for type: camera");
}

TEST(DeviceViews, TypesOfABusInPriorityOrder) {
  auto const metadata = sample_metadata();
  // Lists the type rules whose buses include the given bus, in ascending priority: usb gives hid
  // (5), hub (6), storage (100), and pci gives only storage.
  EXPECT_EQ(bus_device_types(metadata, "usb"), (std::vector<std::string>{"hid", "hub", "storage"}));
  EXPECT_EQ(bus_device_types(metadata, "pci"), (std::vector<std::string>{"storage"}));
}

TEST(DeviceStatus, ForceDenyAddsTheBlockOfAnyOtherType) {
  // ZOLK_TYPES names hid besides the own type storage. That is what lets a hid rule reach this
  // stick under force-deny.
  ud::device_t const stick{"/sys/devices/platform/s",
                           {{"ID_SERIAL_SHORT", "0123"}, {"ZOLK_BUS", "usb"}, {"ZOLK_TYPE", "storage"},
                            {"ZOLK_TYPES", ":usb::storage:hid"}}};
  out::device_view_t view;
  view.bus = "usb";
  view.type = "storage";
  auto const hid_blocked = rule_list({saved_rule("no_hid", zolk::metadata::block, {"type==hid"}),
                                      saved_rule("sticks", zolk::metadata::allow, {"type==storage"})});

  // Without force-deny, only the stick's own type is considered, so the storage allow rule decides
  // at kind 2.
  zolk::rule_applying_status_t const own = device_status(false, hid_blocked, view, "storage", stick);
  EXPECT_TRUE(own.allowed);
  EXPECT_EQ(own.kind, 2);
  EXPECT_EQ(own.device.name, "sticks");

  // With force-deny, the block on hid, one of the device's other types, overrides the allow on its
  // own type. For a device, kind 2 maps to "by type".
  zolk::rule_applying_status_t const forced = device_status(true, hid_blocked, view, "storage", stick);
  EXPECT_FALSE(forced.allowed);
  EXPECT_EQ(inherited_code(status_object_t::device, forced.kind), inherited_by_type);
  EXPECT_EQ(forced.device.name, "no_hid");

  // The own type is never looked at twice: its block decides without force-deny too.
  auto const storage_blocked = rule_list({saved_rule("no_sticks", zolk::metadata::block, {"type==storage"})});
  EXPECT_FALSE(device_status(false, storage_blocked, view, "storage", stick).allowed);
  // A rule about the device itself.
  auto const by_serial = rule_list({saved_rule("mine", zolk::metadata::allow, {"serial==0123"}),
                                    saved_rule("usb_off", zolk::metadata::block, {"bus==usb"})});
  // A rule that matches the device's serial decides at kind 3. It beats the usb bus block even
  // under force-deny, while the bus alone stays blocked and the type inherits the bus's decision
  // at kind 1.
  zolk::rule_applying_status_t const device_rule = device_status(true, by_serial, view, "storage", stick);
  EXPECT_TRUE(device_rule.allowed);
  EXPECT_EQ(device_rule.kind, 3);
  EXPECT_FALSE(bus_status("usb", by_serial).allowed);
  EXPECT_EQ(type_status("usb", "storage", by_serial).kind, 1);
  // With no rules at all, the device is allowed.
  EXPECT_TRUE(device_status(true, {}, view, "storage", stick).allowed);
}

TEST(DeviceStatus, InheritedCodesByObjectAndDecidingKind) {
  struct case_t {
    status_object_t object;
    std::array<inherited_t, 4> by_kind;
  };
  // Kind 1 is the bus level, kind 2 the type level and kind 3 the device level. A deciding kind
  // that matches the object's own level reads "by rule", a lower level reads as inherited, and
  // kinds the object cannot have, such as 2 or 3 for a bus, give none.
  case_t const cases[] = {
      {status_object_t::bus, {inherited_none, inherited_by_rule, inherited_none, inherited_none}},
      {status_object_t::type, {inherited_none, inherited_by_bus, inherited_by_rule, inherited_none}},
      {status_object_t::device, {inherited_none, inherited_by_bus, inherited_by_type, inherited_by_rule}},
  };
  for (auto const& c : cases)
    for (std::int32_t kind = 0; kind < 4; ++kind)
      EXPECT_EQ(inherited_code(c.object, kind), c.by_kind[kind]) << static_cast<int>(c.object) << " " << kind;

  EXPECT_EQ(inherited_text(inherited_none), "");
  EXPECT_EQ(inherited_text(inherited_by_rule), "by rule");
  EXPECT_EQ(inherited_text(inherited_by_type), "by type");
  EXPECT_EQ(inherited_text(inherited_by_bus), "by bus");
  EXPECT_EQ(status_text(true), "allowed");
  EXPECT_EQ(status_text(false), "blocked");
}

}  // namespace
