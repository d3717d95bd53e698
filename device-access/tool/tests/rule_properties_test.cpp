// Sorting properties into classes, the checks of what remains, applying
// values to a rule and the text builders.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <zolk/records.h>

#include "raised_text.h"
#include "rule_properties.h"

namespace {

TEST(RuleProperties, ClassesLeaveTheMap) {
  property_map_t properties{{"allow", ""},   {"active", "no"}, {"desc", "d"},   {"kmrl", "k"},
                            {"mode", "0600"}, {"dev", "/dev/x"}, {"serial", "1"}, {"color", "red"}};
  // The action keyword is found by name and carries an empty value; taking it removes it from the
  // map.
  EXPECT_EQ(take_action_keyword(properties), "allow");
  EXPECT_EQ(take_state_properties(properties), (property_map_t{{"active", "no"}, {"desc", "d"}}));
  EXPECT_EQ(take_assignment_properties(properties), (property_map_t{{"kmrl", "k"}, {"mode", "0600"}}));
  EXPECT_EQ(take_optional_property(properties, "dev"), "/dev/x");
  // The first take removed dev, so the second gives an empty string instead of throwing.
  EXPECT_EQ(take_optional_property(properties, "dev"), "");
  EXPECT_EQ(property_or_empty(properties, "serial"), "1");
  EXPECT_EQ(required_property(properties, "serial"), "1");
  EXPECT_EQ(raised([&] { required_property(properties, "bus"); }), "property not found: bus");
  EXPECT_EQ(raised([&] { take_property(properties, "bus"); }), "property not found: bus");
  // By this point color is the only key not yet taken, so it is the one named.
  EXPECT_EQ(raised([&] { check_known_properties(properties); }), "unknown property name: color");
  EXPECT_EQ(take_property(properties, "color"), "red");
  // raised gives an empty string when the call throws nothing, so this means every remaining name
  // is known.
  EXPECT_EQ(raised([&] { check_known_properties(properties); }), "");
  EXPECT_EQ(properties, (property_map_t{{"serial", "1"}}));

  property_map_t both{{"allow", ""}, {"block", ""}};
  // With two action keywords the error names allow, the one already taken, and block stays behind.
  EXPECT_EQ(raised([&] { take_action_keyword(both); }), "rule action type already specified: allow");
  property_map_t none{{"bus", "usb"}};
  // A map without any action keyword is not an error; the result is an empty string.
  EXPECT_EQ(take_action_keyword(none), "");
  // Both serial and type are empty, but the message names only serial.
  EXPECT_EQ(raised([] { check_no_empty_values({{"bus", "usb"}, {"serial", ""}, {"type", ""}}); }),
            "empty value not allowed: serial");
}

TEST(RuleProperties, StateValues) {
  struct state_case_t {
    property_map_t state;
    bool clear;
    bool enabled;
    std::string description;
    std::string error;
  };
  // From these cases: active is read without regard to case ("YES", "False"), and "n" counts as
  // no. A bad value throws before enabled changes, so it stays true. An empty value is an error
  // unless clear is set, and then it gives false. An empty desc always empties the description,
  // and an absent active leaves enabled as it was.
  state_case_t const cases[] = {
      {{{"active", "YES"}}, false, true, "old", ""},
      {{{"active", "n"}}, false, false, "old", ""},
      {{{"active", "False"}, {"desc", ""}}, false, false, "", ""},
      {{{"active", "maybe"}}, false, true, "old", "invalid property value: active=maybe"},
      {{{"active", ""}}, false, true, "old", "invalid property value: active="},
      {{{"active", ""}, {"desc", ""}}, true, false, "", ""},
      {{{"desc", "a, b"}}, true, true, "a, b", ""},
  };
  for (auto const& c : cases) {
    // Each case starts from enabled true and description "old", so only the changes that case
    // applies show.
    bool enabled = true;
    std::string description = "old";
    EXPECT_EQ(raised([&] { apply_state_properties(c.state, c.clear, enabled, description); }), c.error);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(description, c.description);
  }
}

TEST(RuleProperties, AssignmentValues) {
  zolk::torvik_settings_t settings;
  property_map_t const good{{"kmrl", "2:0:0x1:0x0!"}, {"audit", "0x1:0x2"}, {"owner", "root"},
                            {"group", "root"},         {"mode", "0640"}};
  apply_assignment_properties(good, false, settings);
  EXPECT_EQ(zolk::device_kmrl_to_string(settings.label()), "2:0:0x1:0x0!");
  EXPECT_EQ(settings.audit, (torvik_audit_t{1, 2}));
  // "0640" is read as octal, giving 0640.
  EXPECT_EQ(settings.mode, 0640u);

  // The steps before the failing one stay applied; the library's text is hidden.
  zolk::torvik_settings_t partly;
  EXPECT_EQ(raised([&] {
              apply_assignment_properties({{"kmrl", "3:0:0x0:0x0!"}, {"audit", "0x4:0x0"}, {"mode", "999"}}, false,
                                          partly);
            }),
            "invalid property value: mode=999");
  EXPECT_EQ(zolk::device_kmrl_to_string(partly.label()), "3:0:0x0:0x0!");
  EXPECT_EQ(partly.audit.success, 4u);
  // mode keeps 0660, the value a freshly built settings object holds.
  EXPECT_EQ(partly.mode, 0660u);

  struct failure_t {
    property_map_t assignments;
    std::string error;
  };
  // Each message quotes name=value exactly as given. This includes the trailing blank in "root ",
  // users and groups that cannot be resolved, and an empty owner without the clear flag.
  failure_t const failures[] = {
      {{{"kmrl", "nonsense"}}, "invalid property value: kmrl=nonsense"},
      {{{"audit", "1"}}, "invalid property value: audit=1"},
      {{{"owner", "root "}}, "invalid property value: owner=root "},
      {{{"owner", "no-such-user-here"}}, "invalid property value: owner=no-such-user-here"},
      {{{"group", "no-such-group-here"}}, "invalid property value: group=no-such-group-here"},
      {{{"owner", ""}}, "invalid property value: owner="},
  };
  for (auto const& f : failures) {
    // A fresh target for each case, so a step applied in one case cannot hide a failure in the
    // next.
    zolk::torvik_settings_t target;
    EXPECT_EQ(raised([&] { apply_assignment_properties(f.assignments, false, target); }), f.error);
  }

  // With the clear flag, empty values restore the defaults.
  zolk::torvik_settings_t changed = settings;
  // The owner is changed so that restoring the defaults has something to undo.
  changed.owner = "nobody";
  apply_assignment_properties({{"kmrl", ""}, {"audit", ""}, {"owner", ""}, {"group", ""}, {"mode", ""}}, true,
                              changed);
  EXPECT_TRUE(changed.compare(zolk::torvik_settings_t{}));
  // The default owner is root, so an empty owner under the clear flag gives root, not an empty
  // name.
  EXPECT_EQ(changed.owner, "root");
}

TEST(RuleProperties, TextBuilders) {
  // Entries are joined with ", ". The action keyword shows as its bare name and other entries as
  // name=value.
  EXPECT_EQ(build_prop_list_string({{"bus", "usb"}, {"allow", ""}}), "allow, bus=usb");
  EXPECT_EQ(build_prop_list_string({}), "");
  // An action keyword drops its value even when one is given.
  EXPECT_EQ(build_prop_string("block", "x"), "block");
  // Any other name keeps the "=" even with an empty value.
  EXPECT_EQ(build_prop_string("desc", ""), "desc=");
  // The value is written as it is, with no quoting, even when it holds a blank.
  EXPECT_EQ(build_expression_string("serial", "a b"), "serial==a b");
}

}  // namespace
