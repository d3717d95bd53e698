// A rule's target from its properties: expressions, identification sets,
// default names, and which values are one device's identity.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <zolk/devices_file.h>

#include "expression.h"
#include "raised_text.h"
#include "rule_arguments.h"
#include "rule_properties.h"
#include "rule_target.h"

namespace {

TEST(RuleTarget, ExpressionsAndSets) {
  property_map_t const device{{"serial", "a b"}, {"vendor", "1f2e"}, {"model", "3d4c"}};
  // When a serial is present, only the serial becomes an expression and vendor and model are
  // dropped. Here its value is quoted because it holds a blank.
  EXPECT_EQ(rule_expressions(device, target_device), (std::vector<std::string>{"serial==\"a b\""}));
  // Without a serial, vendor and model each become an expression of their own.
  EXPECT_EQ(rule_expressions({{"vendor", "1f2e"}, {"model", "3d4c"}}, target_device),
            (std::vector<std::string>{"vendor==1f2e", "model==3d4c"}));
  // bus comes first, whatever the order of the properties.
  EXPECT_EQ(rule_expressions({{"type", "hid"}, {"bus", "usb"}}, target_type_on_bus),
            (std::vector<std::string>{"bus==usb", "type==hid"}));
  EXPECT_EQ(rule_expressions({{"serial", "a\\b"}}, target_device), (std::vector<std::string>{"serial==a\\b"}));

  // For a device, the first set is the serial and the second is model and vendor, written as
  // name=value without quotes.
  EXPECT_EQ(identification_sets(target_device, device),
            (identification_sets_t{{"serial=a b"}, {"model=3d4c", "vendor=1f2e"}}));
  // With no serial the first set stays, empty, so the sets keep their places.
  EXPECT_EQ(identification_sets(target_device, {{"model", "3d4c"}}), (identification_sets_t{{}, {"model=3d4c"}}));
  EXPECT_EQ(identification_sets(target_type_on_bus, {{"type", "hid"}, {"bus", "usb"}}),
            (identification_sets_t{{"bus=usb", "type=hid"}}));
  // target_none has no identification and is refused.
  EXPECT_EQ(raised([] { identification_sets(target_none, {{"bus", "usb"}}); }), "invalid argument");
}

// What the tool saves must read back and name one device: udev compares
// match values as patterns.
TEST(RuleTarget, IdentificationValues) {
  struct case_t {
    property_map_t properties;
    rule_target_kind_t kind;
    std::string error;
  };
  // The rejected values are control characters (newline, CR, tab, C0, ESC, DEL), the pattern
  // characters * ? [ ] |, double quotes, empty values and a trailing backslash. Blanks,
  // backslashes inside a value, commas, equals signs and bytes above 0x7f are accepted, even when
  // they are not valid UTF-8. When two values are bad, only one is named: for type_on_bus the bus
  // is reported, not the type.
  case_t const cases[] = {
      {{{"serial", "a\nb"}}, target_device, "invalid property value: serial=a\nb"},
      {{{"serial", "a\rb"}}, target_device, "invalid property value: serial=a\rb"},
      {{{"serial", "a\tb"}}, target_device, "invalid property value: serial=a\tb"},
      {{{"serial", "\x01"}}, target_device, "invalid property value: serial=\x01"},
      {{{"serial", "\x1b[0m"}}, target_device, "invalid property value: serial=\x1b[0m"},
      {{{"serial", "a\x7f"}}, target_device, "invalid property value: serial=a\x7f"},
      {{{"serial", "a b\t*"}}, target_device, "invalid property value: serial=a b\t*"},
      {{{"serial", "*"}}, target_device, "invalid property value: serial=*"},
      {{{"serial", ""}}, target_device, "invalid property value: serial="},
      {{{"vendor", "1f2e"}, {"model", "a\"b"}}, target_device, "invalid property value: model=a\"b"},
      {{{"vendor", "1f?e"}, {"model", "3d4c"}}, target_device, "invalid property value: vendor=1f?e"},
      {{{"bus", "u\"sb"}, {"type", "h\nid"}}, target_type_on_bus, "invalid property value: bus=u\"sb"},
      {{{"type", "h[i]d"}}, target_type, "invalid property value: type=h[i]d"},
      {{{"bus", "usb|pci"}}, target_bus, "invalid property value: bus=usb|pci"},
      // udev would read the backslash and the closing quote as an escaped quote.
      {{{"serial", "SER\\"}}, target_device, "invalid property value: serial=SER\\"},
      // Commit writes the short serial: it must be one device's identity too.
      {{{"serial", "X_SER\\-0:0"}}, target_device, "invalid property value: serial=X_SER\\-0:0"},
      {{{"serial", "Kestrel_-0:0"}}, target_device, "invalid property value: serial=Kestrel_-0:0"},
      {{{"serial", "Kestrel_A\\B-0:0"}}, target_device, ""},
      // A serial target writes only the serial.
      {{{"serial", "1"}, {"model", "a\"b"}}, target_device, ""},
      {{{"serial", "a b"}}, target_device, ""},
      {{{"serial", "a\\b,c=d"}}, target_device, ""},
      {{{"serial", "\xff\xfe\xc3"}}, target_device, ""},
      {{{"serial", "\u00e9+{}$"}}, target_device, ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(raised([&] { check_identification_values(c.properties, c.kind); }), c.error);
}

TEST(RuleTarget, SavedIdentificationValues) {
  struct case_t {
    std::vector<std::string> expressions;
    std::string error;
  };
  case_t const cases[] = {
      {{"type==storage", "serial==*"}, "invalid property value: serial=*"},
      {{"type==h?d"}, "invalid property value: type=h?d"},
      {{"vendor==1f2e", "model==[3]"}, "invalid property value: model=[3]"},
      {{"serial==a\\b\\"}, "invalid property value: serial=a\\b\\"},
      {{"serial==X_SER\\-0:0"}, "invalid property value: serial=X_SER\\-0:0"},
      // Other udev keys and operators are patterns on purpose; an empty
      // saved value (or short serial) reads as before.
      {{"ATTRS{name}==k*", "serial!=*", "serial==", "serial==Kestrel_-0:0"}, ""},
      {{"serial==\"a b\""}, ""},
  };
  for (auto const& c : cases) {
    zolk::device_t rule;
    // Only the expressions are set; no other field of the rule is needed for the check.
    rule.expressions = c.expressions;
    EXPECT_EQ(raised([&] { check_saved_identification_values(rule); }), c.error);
  }
}

TEST(RuleTarget, DefaultNames) {
  using zolk::metadata::allow;
  using zolk::metadata::block;
  using zolk::metadata::by_rule;
  // The "." in the serial becomes "-". The serial alone names the device, and the action comes
  // last.
  EXPECT_EQ(default_rule_name(target_device, allow, {{"serial", "0123.AB"}, {"vendor", "1f2e"}}),
            "device_0123-AB_allow");
  EXPECT_EQ(default_rule_name(target_device, block, {{"vendor", "1f2e"}, {"model", "3d4c"}}),
            "device_1f2e_3d4c_block");
  // by_rule is named as allow.
  EXPECT_EQ(default_rule_name(target_device, by_rule, {{"vendor", "1f2e"}}), "device_1f2e_allow");
  // The bus comes before the type, the opposite order to the one in which the properties are
  // given.
  EXPECT_EQ(default_rule_name(target_type_on_bus, allow, {{"type", "hid"}, {"bus", "usb"}}), "usb_hid_allow");
  // An empty identifying value falls back to the generic name, as target_none does.
  EXPECT_EQ(default_rule_name(target_bus, block, {{"bus", ""}}), "new_rule_name_block");
  EXPECT_EQ(default_rule_name(target_none, allow, {}), "new_rule_name_allow");
  // Each byte outside letters, digits, "_" and "-" becomes "-". So "é", two bytes in UTF-8,
  // becomes "--", and with the "-" before it the result ends in three hyphens.
  EXPECT_EQ(sanitize_name_part("a b/c_d-é"), "a-b-c_d---");
}

// Seeded hostile lists: parsing and everything built from the result end in
// a rule or a clean error, never a crash or a hang; every rule accepted reads
// back through the library with the values it was made of.
TEST(RuleTarget, HostileArgumentTexts) {
  // A fixed seed makes every run build the same lists, so a failure can be repeated.
  std::mt19937 random(7341);
  // The characters mix the letters of the key names, separators, a quote, a backslash, whitespace,
  // control bytes, DEL, a byte that is not UTF-8 and a pattern star.
  std::string const alphabet = "serialvndomtypbu=,\"\\ \t\n\x01\x7f\xff*.";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  // Three lists of 1 << 20 = 1048576 characters: a bare run of letters, a serial of control bytes,
  // and a quoted serial of blanks.
  std::vector<std::string> lists{std::string(1 << 20, 's'), "serial=" + std::string(1 << 20, '\x01'),
                                 "serial=\"" + std::string(1 << 20, ' ') + "\""};
  for (int i = 0; i < 10000; ++i) {
    // Odd and even rounds alternate the prefix, so half the lists start as a serial and half as a
    // type.
    std::string list = i % 2 ? "serial=" : "type=";
    for (int n = length(random); n > 0; --n)
      list += alphabet[pick(random)];
    lists.push_back(std::move(list));
  }
  int rules = 0;
  for (auto const& list : lists) {
    property_map_t properties;
    try {
      // A list that does not parse must fail with a logic_error; any other exception ends the
      // test.
      properties = parse_property_list(list);
    } catch (std::logic_error const&) {
      continue;
    }
    for (auto kind : {target_device, target_type, target_bus, target_type_on_bus}) {
      try {
        identification_sets(kind, properties);
        default_rule_name(kind, zolk::metadata::allow, properties);
        check_identification_values(properties, kind);
      } catch (std::logic_error const&) {
        continue;
      }
      zolk::device_t rule;
      rule.expressions = rule_expressions(properties, kind);
      // A kind whose properties give no expression makes no rule and is not counted.
      if (rule.expressions.empty())
        continue;
      ++rules;
      // As a saved rule is read, then parsed once more by the heuristics.
      std::string const error = raised([&] {
        zolk::normalize_device(rule);
        for (auto const& text : rule.expressions) {
          zolk::expression_t const e = zolk::parse_expression(text);
          // Each expression must read back with == and exactly the value it was made from; a value
          // missing from the properties compares as empty.
          if (e.op != "==" || property_or_empty(properties, e.key) != e.value)
            throw std::logic_error("read back as " + text);
        }
      });
      // Output is cut to 100 characters because the lists and the values built from them can be a
      // megabyte long.
      EXPECT_EQ(error.substr(0, 100), "") << list.substr(0, 100);
    }
  }
  // Makes sure enough lists produced rules, so the read-back checks above were really made.
  EXPECT_GT(rules, 100);
}

}  // namespace
