// The rule argument syntax: names, the property list grammar and its escapes.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "argument_vector.h"
#include "raised_text.h"
#include "rule_arguments.h"
#include "rule_properties.h"

namespace {

// The outcome of parsing as one text: "name|second|k=v, k2" or "error: <what>".
std::string parsed(std::vector<std::string> words, bool single_name) {
  // Parsing starts at argument index 1.
  arguments_t args(std::move(words));
  std::string name;
  std::string second_name;
  try {
    property_map_t const properties =
        single_name ? parse_rule_arguments_single_name(args.argc(), args.argv(), 1, name)
                    : parse_rule_arguments(args.argc(), args.argv(), 1, name, second_name);
    // Properties print in the map's iteration order, which the cases show is by key: group comes
    // before owner.
    std::string text = name + "|" + second_name + "|";
    for (auto const& [key, value] : properties)
      text += "[" + key + "=" + value + "]";
    return text;
  } catch (std::logic_error const& e) {
    return std::string("error: ") + e.what();
  }
}

struct arguments_case_t {
  std::vector<std::string> words;
  std::string single;  // parse_rule_arguments_single_name
  // Most cases leave this empty, because the two parsers agree.
  std::string modify{};  // parse_rule_arguments; "" when the same as single
};

TEST(RuleArguments, ArgumentsBecomeNameAndProperties) {
  std::string const quote_error = "error: invalid property format: ";
  // A bare keyword becomes a key with an empty value. Unquoted values keep trailing spaces
  // ("owner=root "), while a newline after a comma counts as whitespace but a newline inside an
  // unquoted value fails. A second name word is an error for the single-name parser, but the other
  // parser takes it as the second name.
  arguments_case_t const cases[] = {
      {{"allow"}, "||[allow=]"},
      {{"block"}, "||[block=]"},
      {{"flash", "allow"}, "flash||[allow=]"},
      {{"my.rule", "allow"}, "error: invalid argument: allow"},
      {{"allow dev=/dev/sdb1"}, "||[allow=dev=/dev/sdb1]"},
      {{"allow,dev=/dev/sdb1,owner=root"}, "||[allow=][dev=/dev/sdb1][owner=root]"},
      {{"desc=,owner=root"}, "||[desc=][owner=root]"},
      {{"allow,desc="}, "||[allow=][desc=]"},
      {{"desc=\"a, b\",owner=root"}, "||[desc=a, b][owner=root]"},
      {{"desc=\"a, b\"owner=root"}, "||[desc=a, b][owner=root]"},
      {{"desc = \"a\" , owner = root"}, "||[desc=a][owner=root]"},
      {{"owner=root , group=root"}, "||[group=root][owner=root ]"},
      {{"desc=a\"b"}, quote_error + "a\"b"},
      {{"desc=\"a\\\"b\""}, "||[desc=a\"b]"},
      {{"desc=a\\\\b"}, "||[desc=a\\b]"},
      {{"desc=a\\nb"}, "error: invalid escape sequence: \\n"},
      {{"desc=ab\\"}, "error: unfinished escape sequence: ab\\"},
      {{"desc=\"ab\\x\""}, quote_error + "ab\\x\""},
      {{"desc=\"open"}, quote_error + "open"},
      {{"desc=a b c"}, "||[desc=a b c]"},
      {{"allow,allow"}, "error: the property value can only be set once: allow"},
      {{"allow=1,allow"}, "error: the property value can only be set once: allow"},
      {{",allow"}, quote_error + ",allow"},
      {{"=allow"}, quote_error + "=allow"},
      {{"allow,desc=a\nb"}, quote_error + "allow,desc=a\nb"},
      {{"allow,\ndesc=x"}, "||[allow=][desc=x]"},
      {{"a", "name=b"}, "error: rule name already specified: a", "a|b|"},
      {{"name=b,allow"}, "b||[allow=]"},
      {{"name="}, "error: empty value not allowed: name"},
      {{"name=a.b"}, "error: invalid rule name: a.b"},
      {{"name=allow"}, "error: invalid rule name: allow"},
      {{"name=x", "extra"}, "error: invalid argument: extra"},
      {{}, "||"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.front());
    EXPECT_EQ(parsed(c.words, true), c.single);
    // Every case runs through both parsers.
    EXPECT_EQ(parsed(c.words, false), c.modify.empty() ? c.single : c.modify);
  }
}

TEST(RuleArguments, RuleNames) {
  // Letters, digits, "_" and "-" are accepted. The lowercase keywords are reserved, but "Allow" is
  // not, and non-ASCII names are rejected.
  EXPECT_TRUE(validate_rule_name("usb_hid-allow0"));
  for (char const* no : {"", "allow", "block", "a.b", "a b", "имя", "a\n"})
    EXPECT_FALSE(validate_rule_name(no)) << no;
  EXPECT_TRUE(validate_rule_name("Allow"));
}

TEST(RuleArguments, Unescaping) {
  // Only backslash-backslash and backslash-quote are recognized escapes; a bare quote, any other
  // escape and a trailing backslash each throw.
  EXPECT_EQ(unescape_property_value("a\\\\b\\\"c"), "a\\b\"c");
  auto error = [](std::string const& raw) { return raised([&] { unescape_property_value(raw); }); };
  EXPECT_EQ(error("\""), "unescaped quote symbol");
  EXPECT_EQ(error("a\\t"), "invalid escape sequence: \\t");
  EXPECT_EQ(error("a\\"), "unfinished escape sequence: a\\");
}

TEST(RuleArguments, LongValuesParse) {
  std::string const long_desc(100000, 'x');
  // 100000-character values must parse both plain and quoted.
  property_map_t const plain = parse_property_list("allow,desc=" + long_desc);
  EXPECT_EQ(plain.at("desc"), long_desc);
  property_map_t const quoted = parse_property_list("desc=\"" + long_desc + "\",allow");
  EXPECT_EQ(quoted.at("desc"), long_desc);
}

// The three patterns through std::regex, for texts short enough for it.
property_map_t parsed_by_patterns(std::string const& list) {
  // A key is made of word characters and "-". It is followed by an optional "=" or "," and then
  // the rest of the list.
  static std::regex const key_pattern(R"(^\s*([\w-]+)\s*([=,]?)\s*(.*)$)");
  static std::regex const quoted_pattern(R"-(^((?:\\\\|\\"|[^"\\])*)"\s*([,]?)\s*(.*)$)-");
  static std::regex const unquoted_pattern(R"(^\s*([^,"]*)\s*([,]?)\s*(.*)$)");
  property_map_t properties;
  std::string rest = list;
  std::string after;
  std::smatch m;
  while (!rest.empty()) {
    if (!std::regex_match(rest, m, key_pattern))
      throw std::logic_error("format");
    std::string const key = m[1];
    std::string const separator = m[2];
    rest = m[3];
    // A key may appear only once, even when its earlier value was empty.
    if (properties.count(key))
      throw std::logic_error("once");
    // A comma after the key, or the end of the text, gives the key an empty value.
    if (separator == "," || rest.empty()) {
      properties[key] = "";
      continue;
    }
    // A quoted value runs to the first unescaped quote and may be followed directly by the next
    // key, as in desc="a, b"owner=root.
    if (rest[0] == '"') {
      after = rest.substr(1);
      if (!std::regex_match(after, m, quoted_pattern))
        throw std::logic_error("format");
    } else if (!std::regex_match(rest, m, unquoted_pattern) || (m[2].length() == 0 && m[3].length() != 0)) {
      throw std::logic_error("format");
    }
    // The captured value is unescaped, and parsing continues after the separator.
    properties[key] = unescape_property_value(m[1].str());
    rest = m[3];
  }
  return properties;
}

std::string outcome(property_map_t (*parse)(std::string const&), std::string const& list) {
  try {
    // Every logic_error collapses into "error", because the scanner and the reference word their
    // messages differently.
    property_map_t const properties = parse(list);
    std::string text;
    for (auto const& [key, value] : properties)
      text += "[" + key + "=" + value + "]";
    return text;
  } catch (std::logic_error const&) {
    return "error";
  }
}

// Seeded: lists built from the characters that matter to the grammar give
// the patterns' results, and every answer is a map or a clean error.
TEST(RuleArguments, ScannerAgreesWithThePatterns) {
  // The fixed seed makes any failing list reproducible from its trace. The alphabet mixes grammar
  // characters, several kinds of whitespace and bytes outside printable ASCII.
  std::mt19937 random(20240611);
  std::string const alphabet = "ab-_=,\" \\\t\n\r.\x01\xc3";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Lists of 0 to 24 characters stay within what std::regex handles.
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 8000; ++i) {
    std::string list;
    for (int n = length(random); n > 0; --n)
      list += alphabet[pick(random)];
    SCOPED_TRACE(list);
    // ASSERT stops at the first disagreement, leaving only that list in the trace.
    ASSERT_EQ(outcome([](std::string const& l) { return parse_property_list(l); }, list),
              outcome(parsed_by_patterns, list));
  }
}

TEST(RuleArguments, HugeHostileListsEndCleanly) {
  // Each input only has to finish, whether it returns or throws logic_error; the parsed result is
  // ignored.
  std::string const megabyte(1 << 20, 'a');
  std::vector<std::string> const lists{
      megabyte,
      "desc=\"" + megabyte,
      "desc=" + megabyte + "\"",
      std::string(1 << 20, ','),
      std::string(1 << 20, '\\'),
      "desc=" + std::string(1 << 20, '\n'),
  };
  for (auto const& list : lists) {
    try {
      parse_property_list(list);
    } catch (std::logic_error const&) {
    }
  }
  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += "k" + std::to_string(i) + "=v,";
  // A trailing comma is accepted, so all 100000 distinct keys are kept.
  EXPECT_EQ(parse_property_list(many).size(), 100000u);
}

}  // namespace
