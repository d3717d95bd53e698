// The expression grammar, the short serial and rule lookup by name.
#include <string>

#include "expression.h"
#include "test_support.h"
#include "zolk/records.h"

namespace zolk {
namespace {

using testing::logic_error_text;

// One input with either its expected key, operator and value, or valid false when it must be
// refused.
struct grammar_case_t {
  std::string text;
  bool valid;
  char const* key;
  char const* op;
  char const* value;
};

TEST(ExpressionGrammar, SplitsKeyOperatorAndValue) {
  // Blanks around the parts are dropped and one pair of quotes around the value is removed. The
  // longest operator wins, so "a===b" gives "==" with value "=b". Unbalanced quotes, an empty key,
  // a blank inside the key, empty braces, text after the value and unknown operators such as "<"
  // are refused.
  grammar_case_t const cases[] = {
      {"ENV{ID_SERIAL}==\"0123\"", true, "ENV{ID_SERIAL}", "==", "0123"},
      {"serial == 0123 ", true, "serial", "==", "0123"},
      {"\t serial\t==\t\"a b\"\t", true, "serial", "==", "a b"},
      {"a==", true, "a", "==", ""},
      {"a==\"\"", true, "a", "==", ""},
      {"a=\"=\"", true, "a", "=", "="},
      {"a===b", true, "a", "==", "=b"},
      {"a:=1", true, "a", ":=", "1"},
      {"a!=1", true, "a", "!=", "1"},
      {"a+=1", true, "a", "+=", "1"},
      {"a-=1", true, "a", "-=", "1"},
      {"a=1", true, "a", "=", "1"},
      {"ENV{$x_1}=v", true, "ENV{$x_1}", "=", "v"},
      {"a==\"", false, nullptr, nullptr, nullptr},
      {"a==\"x", false, nullptr, nullptr, nullptr},
      {"", false, nullptr, nullptr, nullptr},
      {"   ", false, nullptr, nullptr, nullptr},
      {"==1", false, nullptr, nullptr, nullptr},
      {"a b==1", false, nullptr, nullptr, nullptr},
      {"a{}==1", false, nullptr, nullptr, nullptr},
      {"a{b==1", false, nullptr, nullptr, nullptr},
      {"a==1 2", false, nullptr, nullptr, nullptr},
      {"a==\"1\"x", false, nullptr, nullptr, nullptr},
      {"a==x\"", false, nullptr, nullptr, nullptr},
      {"a<1", false, nullptr, nullptr, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.valid) {
      // The error message carries the whole input, unchanged.
      EXPECT_EQ(logic_error_text([&] { parse_expression(c.text); }), "Invalid expression format: " + c.text);
      continue;
    }
    expression_t e = parse_expression(c.text);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.op, c.op);
    EXPECT_EQ(e.value, c.value);
  }
}

// A control character in a value would break the quoted value or the line
// of a generated rule; blanks around the parts stay allowed.
TEST(ExpressionGrammar, ControlCharactersInValuesAreRefused) {
  // NUL too, though the error text ends at it.
  EXPECT_EQ(logic_error_text([] { parse_expression(std::string("a==\"x\0y\"", 7)); }),
            "Invalid expression format: a==\"x");
  // Tries every control code 1 to 31, inside quotes and at the unquoted end. Tab, newline,
  // vertical tab, form feed and carriage return at the unquoted end are trimmed as blanks, so
  // "a==x\t" gives "x"; every other form is refused.
  for (int c = 1; c < 0x20; ++c) {
    for (std::string const& text : {"a==\"x" + std::string(1, static_cast<char>(c)) + "y\"",
                                    "a==x" + std::string(1, static_cast<char>(c))}) {
      if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        if (text.back() != '"') {
          EXPECT_EQ(parse_expression(text).value, "x") << c << ": trailing blank";
          continue;
        }
      }
      EXPECT_EQ(logic_error_text([&] { parse_expression(text); }), "Invalid expression format: " + text) << c;
    }
  }
  // DEL is refused as well, while newline and carriage return between the parts are blanks and
  // UTF-8 bytes stay in the value.
  EXPECT_EQ(logic_error_text([] { parse_expression("a==\"x\x7f\""); }), "Invalid expression format: a==\"x\x7f\"");
  EXPECT_EQ(parse_expression("\ta\n==\r\"x y\"\n").value, "x y");
  EXPECT_EQ(parse_expression("a==\"\xd0\x9a\"").value, "\xd0\x9a") << "UTF-8 stays";
}

// A 100000-character value parses quoted and unquoted, and a missing closing quote is still
// refused.
TEST(ExpressionGrammar, VeryLongValuesParse) {
  std::string value(100000, 'x');
  EXPECT_EQ(parse_expression("serial==\"" + value + "\"").value, value);
  EXPECT_EQ(parse_expression("serial==" + value).value, value);
  std::string unterminated = "serial==\"" + value;
  EXPECT_EQ(logic_error_text([&] { parse_expression(unterminated); }),
            "Invalid expression format: " + unterminated);
}

// Takes the text after the last underscore up to the next dash. "X_Y-Z" gives "Y" and "X_-Z" gives
// an empty text; when no dash follows the last underscore, as in "X_Y-Z_W", "X_" or "XYZ", the
// input comes back whole.
TEST(ShortSerial, TakesTheTextBetweenTheLastUnderscoreAndTheNextDash) {
  std::pair<char const*, char const*> const cases[] = {
      {"Generic_Flash_Disk_0123ABC-0:0", "0123ABC"},
      {"XYZ", "XYZ"},
      {"X_Y", "X_Y"},
      {"X_", "X_"},
      {"X_Y-Z_W", "X_Y-Z_W"},
      {"X_Y-Z", "Y"},
      {"X_-Z", ""},
  };
  for (auto const& [serial, shortened] : cases)
    EXPECT_EQ(udev_short_serial_from_serial(serial), shortened) << serial;
}

// Builds a device with only a name and a description, so that rules sharing a name can be told
// apart.
device_t rule(std::string name, std::string description) {
  device_t device;
  device.name = std::move(name);
  device.description = std::move(description);
  return device;
}

// lookup_device throws "rule not exists: <name>" where lookup_optional_device returns nullptr.
// Among duplicates the first is found and returned as a pointer into the list, and names compare
// exactly: no case folding and no trimming.
TEST(RuleLookup, FindsTheFirstRuleOfAName) {
  device_list_t const none;
  EXPECT_EQ(logic_error_text([&] { lookup_device(none, "x"); }), "rule not exists: x");
  EXPECT_EQ(lookup_optional_device(none, "x"), nullptr);

  device_list_t const two{rule("a", "first"), rule("b", ""), rule("a", "second")};
  EXPECT_EQ(lookup_device(two, "a").description, "first");
  EXPECT_EQ(lookup_optional_device(two, "a"), &two[0]);
  EXPECT_EQ(lookup_optional_device(two, "A"), nullptr);
  EXPECT_EQ(lookup_optional_device(two, "a "), nullptr);
}

}  // namespace
}  // namespace zolk
